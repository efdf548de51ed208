// The USGS DEM probe and decoder on arbitrary text. Seeds are best taken from the
// examples and test fixtures: a type A record is long before anything is accepted.
#include "fuzz/FuzzInput.h"
#include "grids/USGSDEMToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    probeAndDecode(std::string(reinterpret_cast<const char *>(data), size), readUSGSDEMSize, readUSGSDEMImage);
    return 0;
}
