// The Netpbm PGM probe and decoder on arbitrary bytes, behind a magic of either raster
// kind and a comment (or none).
#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    probeAndDecode(kNetpbmPGM, "input.pgm", withPrefix(provider, {"P2\n#\n#\n", "P5\n#\n#\n", "P5 ", ""}));
    return 0;
}
