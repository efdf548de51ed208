// The E00 grid probe and decoder on arbitrary bytes, written to a file for e00compr to
// read. One byte of the input picks what to put in front: an export header, the start of
// a grid section too, or nothing, so that the grid reader is reached from any seed.
#include "fuzz/FuzzInput.h"
#include "grids/E00GridToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string bytes = withPrefix(provider, {"EXP  0 /A\n", "EXP  0 /A\nGRD  2\n", ""});
    const std::string path =
        writeInputFile("input.e00", reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readE00GridSize(path.c_str(), &columns, &rows);
    Stream stream = Stream::open(path.c_str());
    GrayImageRelease(readE00GridToImage(stream, path.c_str(), nullptr, nullptr));
    return 0;
}
