// The USGS DEM probe and decoder on arbitrary text. Seeds are best taken from the
// examples and test fixtures: a type A record is long before anything is accepted.
#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    probeAndDecode(kUSGSDEM, "input.dem", std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
