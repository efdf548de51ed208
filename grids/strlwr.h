#pragma once

// Lower-cases the zero-terminated `text` in place (bytes that isupper accepts) and
// returns it.
char *strlwr(char *text);
