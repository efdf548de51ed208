// The free-order ESRI ASCII header and the cells after it, on arbitrary bytes.
#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    probeAndDecode(kFreeOrderESRIASCIIGrid, "input.asc", std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
