/*
 * Rewrites in place the bytes isupper accepts, so the result follows the C locale.
 */
#include "grids/strlwr.h"

#include <cctype>

char *strlwr(char *text) {
    for (char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
    }
    return text;
}
