// The E00 grid probe and decoder on arbitrary bytes. One byte of the input picks what to
// put in front: an export header, the start of a grid section too, or nothing, so that
// the grid reader is reached from any seed.
#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string bytes = withPrefix(provider, {"EXP  0 /A\n", "EXP  0 /A\nGRD  2\n", ""});
    probeAndDecode(kE00Grid, "input.e00", bytes);
    return 0;
}
