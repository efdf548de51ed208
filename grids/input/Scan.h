// What one formatted read of a stream found, in place of the C library's 1, 0 and EOF.
#pragma once

#include <cstdio>

enum class Scan {
    value,    // a value was read (for reads of many, every one was)
    noValue,  // the text there is no value of the form: nothing stored, and what the
              // read took on its way stays taken
    end,      // the input ended, or could not be read, before anything was found
};

// The result of a one-item conversion of the C library as a Scan.
constexpr Scan scanOf(int result) { return result == EOF ? Scan::end : result == 1 ? Scan::value : Scan::noValue; }
