// The USGS DEM probe and decoder on arbitrary text. Seeds are best taken from the
// examples and test fixtures: a type A record is long before anything is accepted.
#include "fuzz/FuzzInput.h"
#include "grids/USGSDEMToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Stream stream = streamOver(data, size);
    if (!stream) return 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readUSGSDEMSize(stream, &columns, &rows);
    stream.rewind();
    GrayImageRelease(readUSGSDEMImage(stream, nullptr, nullptr));
    return 0;
}
