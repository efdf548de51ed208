// Text from outside (a file's name, a reason a decoder sent) made safe for one line of a
// terminal or a log.
#pragma once

#include <string>
#include <string_view>

// `text` with every byte that could act on a terminal or break the line escaped as \xHH:
// control characters (C0, DEL, and C1 in UTF-8), and bytes that are no valid UTF-8. A
// backslash becomes \\, so that an escape is never ambiguous. Valid UTF-8 text is kept.
std::string printable(std::string_view text);
