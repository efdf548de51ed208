// Characters classified and case-mapped as the C locale has them, whatever locale the
// host process set: grid files are written in no user's language, and a host's locale
// must not change how one is read (in a Turkish locale, tolower('I') is not 'i').
#pragma once

namespace ascii {

// Each takes a character as getc gives it (an unsigned char value, or EOF).
constexpr bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(int c) { return isUpper(c) || isLower(c); }
constexpr int toLower(int c) { return isUpper(c) ? c + ('a' - 'A') : c; }
constexpr int toUpper(int c) { return isLower(c) ? c - ('a' - 'A') : c; }

}  // namespace ascii
