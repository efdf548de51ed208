// Characters classified and case-mapped as the C locale has them, whatever locale the
// host process set: grid files are written in no user's language, and a host's locale
// must not change how one is read (in a Turkish locale, tolower('I') is not 'i').
#pragma once

#include <algorithm>
#include <string_view>

namespace ascii {

// Each takes a character as getc gives it (an unsigned char value, or EOF).
constexpr bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(int c) { return isUpper(c) || isLower(c); }
constexpr int toLower(int c) { return isUpper(c) ? c + ('a' - 'A') : c; }
constexpr int toUpper(int c) { return isLower(c) ? c - ('a' - 'A') : c; }

// Whether two texts are the same but for the case of their letters.
constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return toLower(static_cast<unsigned char>(x)) == toLower(static_cast<unsigned char>(y));
           });
}
constexpr bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace ascii
