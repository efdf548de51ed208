#include "grids/formats/E00Fields.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "grids/input/NumberBlocks.h"

namespace {

constexpr int kWidth = 14;  // "%14.7E"
constexpr int kFields = 5;
constexpr int kWindow = 32;  // bytes classified at once
constexpr int kMaxWindows = 3;

// Where each kind of character stands in a line of so many fields, " d.dddddddE+dd" each
// with white space or a sign first: a bit for each byte of a window of 32 bytes. A line
// longer than a window is covered by windows inside it (the last one ends with the line),
// so that nothing beyond the line is read; a shorter one is copied into a window first.
struct Window {
    int offset = 0;
    std::uint32_t line = 0;  // the bytes that belong to the line
    std::uint32_t lead = 0;
    std::uint32_t digit = 0;
    std::uint32_t dot = 0;
    std::uint32_t exponent = 0;
    std::uint32_t sign = 0;  // the exponent's
};

struct Layout {
    int windows = 0;
    Window window[kMaxWindows];
};

constexpr Window windowAt(int offset, int length) {
    Window window;
    window.offset = offset;
    for (int bit = 0; bit < kWindow && offset + bit < length; ++bit) {
        const std::uint32_t mask = std::uint32_t{1} << bit;
        window.line |= mask;
        switch ((offset + bit) % kWidth) {
        case 0:
            window.lead |= mask;
            break;
        case 2:
            window.dot |= mask;
            break;
        case 10:
            window.exponent |= mask;
            break;
        case 11:
            window.sign |= mask;
            break;
        default:
            window.digit |= mask;
            break;
        }
    }
    return window;
}

constexpr Layout layoutOf(int fields) {
    const int length = fields * kWidth;
    Layout layout;
    layout.window[layout.windows++] = windowAt(0, length);
    if (length > 2 * kWindow) layout.window[layout.windows++] = windowAt(kWindow, length);
    if (length > kWindow) layout.window[layout.windows++] = windowAt(length - kWindow, length);
    return layout;
}

constexpr std::array<Layout, kFields + 1> kLayouts = {layoutOf(0), layoutOf(1), layoutOf(2),
                                                      layoutOf(3), layoutOf(4), layoutOf(5)};

bool matches(const unsigned char *bytes, const Layout &layout) {
    bool match = true;
    for (int i = 0; i < layout.windows; ++i) {
        const Window &w = layout.window[i];
        const number_blocks::Classes32 c = number_blocks::classify32(bytes + w.offset);
        match &= (c.digit & w.line) == w.digit;
        match &= (c.dot & w.line) == w.dot;
        match &= (c.exponent & w.line) == w.exponent;
        match &= (c.sign & w.sign) == w.sign;
        match &= ((c.space | c.sign) & w.lead) == w.lead;
    }
    return match;
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The bits that a double has beyond a float's 24 (for a value in a float's normal range),
// and their pattern when the double lies exactly halfway between two floats.
constexpr std::uint64_t kBeyondFloat = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t kHalfway = std::uint64_t{1} << 28;

int digit(unsigned char c) { return c - '0'; }

// The value of the field at `field`, as strtof gives it; false where it gives none (out
// of the float's range).
bool convert(const unsigned char *field, float &value) {
    std::int64_t mantissa = digit(field[1]);
    for (int i = 3; i < 10; ++i) mantissa = mantissa * 10 + digit(field[i]);
    const int exponent = (field[11] == '-' ? -1 : 1) * (digit(field[12]) * 10 + digit(field[13]));
    const bool negative = field[0] == '-';
    if (mantissa == 0) {
        value = negative ? -0.0f : 0.0f;
        return true;
    }
    const int power = exponent - 7;
    if (power >= -22 && power <= 22) {
        // Both operands are exact doubles, so the quotient or product is the value rounded
        // once. Rounding that to a float gives the correctly rounded float unless the double
        // fell exactly halfway between two floats, or outside their normal range.
        const double scale = kExactPowers[power < 0 ? -power : power];
        const double exact = static_cast<double>(mantissa);
        const double result = power < 0 ? exact / scale : exact * scale;
        if (result >= 0x1p-126 && result < 0x1p127 &&
            (std::bit_cast<std::uint64_t>(result) & kBeyondFloat) != kHalfway) {
            const auto rounded = static_cast<float>(result);
            value = negative ? -rounded : rounded;
            return true;
        }
    }
    const char *first = reinterpret_cast<const char *>(field) + (negative ? 0 : 1);
    const char *end = reinterpret_cast<const char *>(field) + kWidth;
    const auto [stop, error] = std::from_chars(first, end, value);
    return error == std::errc{} && stop == end;
}

}  // namespace

int readE00Fields(std::string_view line, std::uint32_t kept, float (&values)[5]) {
    if (line.empty() || line.size() % kWidth != 0 || line.size() > kWidth * kFields) return -1;
    const auto fields = static_cast<int>(line.size() / kWidth);
    const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
    unsigned char copy[kWindow] = {};
    if (line.size() < kWindow) bytes = static_cast<unsigned char *>(std::memcpy(copy, bytes, line.size()));
    if (!matches(bytes, kLayouts[static_cast<std::size_t>(fields)])) return -1;
    for (int i = 0; i < fields; ++i) {
        if ((kept >> i & 1u) != 0 && !convert(bytes + i * kWidth, values[i])) return -1;
    }
    return fields;
}
