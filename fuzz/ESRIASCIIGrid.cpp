// The ESRI ASCII grid probe and decoder on arbitrary bytes.
#include "fuzz/FuzzInput.h"
#include "grids/ESRIASCIIGridToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Stream stream = streamOver(data, size);
    if (!stream) return 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readESRIASCIIGridSize(stream, &columns, &rows);
    stream.rewind();
    GrayImageRelease(readESRIASCIIGridImage(stream, nullptr, nullptr));
    return 0;
}
