// What the text readers share: white space and lines passed over, numbers passed over
// many at a time, and counts read into 32 bits.
#pragma once

#include <cstdint>

#include "grids/input/Scan.h"
#include "grids/input/Stream.h"

// Skips white space (as isspace has it in the C locale) and leaves the stream at the next
// character. False at end of input.
bool overreadWhiteChars(Stream &stream);

// Reads and drops characters up to and including the next line feed or carriage return,
// or to the end of input; returns the character that ended the line (EOF at the end).
int discardLine(Stream &stream);

// Whether the word at the stream's position (after white space) is a decimal number as a
// whole, as a cell of a text grid is: "1.5", "-2e3", "nan"; not "1,5", whose decimal comma
// ends the number a reader takes at the 1. Leaves the stream where it was; false at the
// end of input or when the position cannot be known and restored.
bool atWholeNumber(Stream &stream);

// Tells a read that found no number and left the stream where the last such read did
// (every later read there will fail the same way) from one that took something on its
// way. A reader that meets the first kind can stop reading instead of running through
// the rest of a grid that may claim billions of cells.
class FailureWatch {
public:
    // Call after a read that found no number. A position that cannot be known counts as
    // stuck: the grid may end early, never hang.
    bool stuck(Stream &stream);

private:
    std::int64_t lastFailure_ = -1;
};

// Passes over the numbers of a text grid that are not kept, as "%*f" (or "%*Nd") would one
// at a time, many in one call. Text that is no number is left for the next read; where a
// number was expected but some text was taken, that place counts as passed over.
class NumberSkipper {
public:
    enum class Kind { real, integer };
    enum class Result { passed, stuck, end, missing };

    // Integers are fields of `width` characters at most (0: any length).
    explicit NumberSkipper(Kind kind = Kind::real, int width = 0) : kind_(kind), width_(width) {}

    // Passes over `count` places: `passed` when all were, `end` when the input ended
    // before, `stuck` when a read found text that no read will ever take.
    Result skip(Stream &stream, std::uint64_t count);
    // Reads the places `from` .. `to` - 1 of a run, keeping every `stride`-th in
    // kept[place / stride] and passing over the others as skip does. Floats: `missing`
    // when a kept one cannot be read. Integers (fields of the skipper's width): a kept
    // place that cannot be read is passed over like the others, its value left as it was.
    Result read(Stream &stream, std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept);
    Result read(Stream &stream, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept);

private:
    template <typename Read>
    Result readEvery(Stream &stream, std::uint64_t from, std::uint64_t to, std::uint64_t stride, bool keptMayFail,
                     Read read);

    Kind kind_;
    int width_;
    FailureWatch failures_;
};

// A count as "%ld" reads it, held to 32 bits as strtol holds a value beyond them.
Scan readCount(Stream &stream, std::int32_t &count);
// A count as "%ld" reads it, refused (noValue) beyond 32 bits: for the readers of files
// that other software writes, where a larger count is a damaged header, not a size.
Scan readStrictCount(Stream &stream, std::int32_t &count);
// A count as "%lu" reads it, in 32 bits as a 32-bit unsigned long holds it: a negative
// number wraps around, and one beyond 32 bits stops at the largest.
Scan readUnsignedCount(Stream &stream, std::uint32_t &count);
