#pragma once

// Lower-cases the zero-terminated `text` in place (A to Z, whatever the locale) and
// returns it.
char *strlwr(char *text);
