/*
 * Folds each byte in place through ascii::toLower, up to the terminator.
 */
#include "grids/input/strlwr.h"

#include "grids/input/CharClass.h"

char *strlwr(char *text) {
    for (char *p = text; *p != '\0'; ++p) *p = static_cast<char>(ascii::toLower(static_cast<unsigned char>(*p)));
    return text;
}
