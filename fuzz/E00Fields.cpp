// The reader of ARC's fixed fields against the C library: for every line it reads, the
// same count and the same values, bit for bit, as "%f%f%f%f%f" (in the C locale). Which
// fields are converted is chosen by the first byte.
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "grids/formats/E00Fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    uselocale(c);
    const std::uint32_t kept = data[0] & 0x1fu;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        float values[5];
        const int fields = readE00Fields(line, kept, values);
        if (fields < 0) continue;
        const std::string copy(line);
        float expected[5];
        const int count = std::sscanf(copy.c_str(), "%f%f%f%f%f", &expected[0], &expected[1], &expected[2],
                                      &expected[3], &expected[4]);
        if (fields != count) std::abort();
        for (int i = 0; i < fields; ++i) {
            if ((kept >> i & 1u) != 0 && std::memcmp(&values[i], &expected[i], sizeof(float)) != 0) std::abort();
        }
    }
    return 0;
}
