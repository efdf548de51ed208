/*
 * Takes the text from its front, one byte or one whole UTF-8 sequence a turn, so that every turn
 * shortens it and the loop ends. Bytes below 0x80 are judged by their value alone; the others pass
 * only when sequenceLength accepts what starts there. A rejected byte is escaped by itself and the
 * scan resumes at the next one, so a valid character after a broken sequence survives.
 */
#include "grids/base/Printable.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (at most 4), or 0.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    std::uint32_t code = 0;
    // 0x80 to 0xbf can only continue a sequence, and 0xc0 and 0xc1 could begin only overlong
    // forms.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, smallest = 0x80, code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, smallest = 0x800, code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, smallest = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the bytes up to length - 1.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80) return 0;
        // For c3 a9, 0x03 moves up six bits and 0x29 fills them, giving 0xe9.
        code = code << 6 | (byte(i) & 0x3fu);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no UTF-8; C1 controls are
    // control characters.
    if (code < smallest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || (code >= 0x80 && code <= 0x9f)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<std::uint8_t>(text.front());
        std::size_t taken = 1;
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? sequenceLength(text) : 0; length > 0) {
            out.append(text.substr(0, length));
            taken = length;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xfu];
        }
        text.remove_prefix(taken);
    }
    return out;
}
