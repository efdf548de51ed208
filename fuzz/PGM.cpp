// The PGM probe and decoder on arbitrary bytes, behind a magic of either raster kind (or
// none).
#include "fuzz/FuzzInput.h"
#include "grids/PGMToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    probeAndDecode(withPrefix(provider, {"P2", "P5", ""}), readPGMSize, readPGMImage);
    return 0;
}
