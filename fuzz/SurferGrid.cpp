// The Surfer probe and decoder, all three variants, on arbitrary bytes behind one of the
// three magics (or none).
#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    probeAndDecode(kSurferGrid, "input.grd", withPrefix(provider, {"DSAA", "DSBB", "DSRB", ""}));
    return 0;
}
