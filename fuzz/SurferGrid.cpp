// The Surfer probe and decoder, all three variants, on arbitrary bytes behind one of the
// three magics (or none).
#include "fuzz/FuzzInput.h"
#include "grids/SurferGridToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    probeAndDecode(withPrefix(provider, {"DSAA", "DSBB", "DSRB", ""}), readSurferGridSize, readSurferGridImage);
    return 0;
}
