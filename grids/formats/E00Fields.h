// The lines of an E00 grid as ARC's EXPORT writes them, read where they lie.
//
// A single-precision grid is written five values a line, each in a field of "%14.7E":
// " 1.5713198E+03" or "-2.1474836E+09", fields touching. Such a line is checked and its
// wanted fields converted in a few instructions, with the values that "%f" gives.
#pragma once

#include <cstdint>
#include <string_view>

// Reads `line` (without its line end) when it holds one to five such fields and nothing
// else: converts field i into values[i] when bit i of `kept` is set, and returns the
// number of fields, which is what "%f%f%f%f%f" would read. -1 for any other line, whose
// numbers must then be read by the full rules.
int readE00Fields(std::string_view line, std::uint32_t kept, float (&values)[5]);
