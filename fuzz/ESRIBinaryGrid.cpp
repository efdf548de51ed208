// The float grid's header reader on arbitrary text, and its probe and decoder on a header
// and data file made of the input: a header of random length first, the data after it.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzInput.h"
#include "grids/ESRIBinaryGridToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string header = provider.ConsumeRandomLengthString(4096);
    const std::vector<std::uint8_t> cells = provider.ConsumeRemainingBytes<std::uint8_t>();

    writeInputFile("input.hdr", reinterpret_cast<const std::uint8_t *>(header.data()), header.size());
    const std::string path = writeInputFile("input.flt", cells.data(), cells.size());
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readESRIBinaryGridSize(path.c_str(), &columns, &rows);
    Stream stream = Stream::open(path.c_str());
    if (stream) GrayImageRelease(readESRIBinaryGridImage(stream, path.c_str(), nullptr, nullptr));
    return 0;
}
