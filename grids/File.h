// File, path and text helpers shared by the readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"

// Paths handed to the readers fit this many bytes, terminator included.
constexpr std::size_t kPathBufferSize = 10240;

// A zero-terminated string from the C heap.
using CString = HeapArray<char>;

// Turns `url` into a file-system path in `path` (`size` bytes). `url` is either a plain
// path or a file URL ("file:///a/b%20c.asc", "file://localhost/a"): the host part must be
// empty or localhost, percent-escapes are decoded, and a query or fragment is dropped.
// False when the URL is of another form, an escape is malformed or decodes to a zero
// byte, or the path does not fit with its terminator.
bool fileSystemRepresentation(const char *url, char *path, std::size_t size);

// Opens the file that `url` names for reading and leaves its path in `path`. The result
// tests false when the URL gives no path that fits or the file cannot be opened.
Stream openFile(const char *url, char (&path)[kPathBufferSize]);

// The file's size in bytes; 0 when it cannot be examined.
std::int64_t getFileLength(const char *path);

// Skips white space (as isspace has it in the C locale) and leaves the stream at the next
// character. False at end of input.
bool overreadWhiteChars(Stream &stream);

// Reads and drops characters up to and including the next line feed or carriage return,
// or to the end of input.
void discardLine(Stream &stream);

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

// `path` with its three-letter extension replaced by `extension` (three characters, no
// dot): grid.bil with "hdr" gives grid.hdr. Null unless the path has at least one
// character, a dot and three characters, or when memory runs out.
CString changeExtension(const char *path, const char *extension);

// A companion header is a few kilobytes (a few hundred bytes a band where a header lists
// many); a larger file beside a grid is not one.
constexpr std::int64_t kMaxCompanionSize = std::int64_t{1} << 20;

// Opens the file beside `path` whose three-letter extension is `extension` (lower case,
// no dot), as the band raster and float grid readers find their .hdr. Such files come
// from file systems that ignore case: the extension is tried in the case of the path's
// own (GRID.BIL gives GRID.HDR), then in the other case. The result tests false when
// neither opens, or when the one that opens is larger than kMaxCompanionSize, which is
// then refused from its size, unread.
Stream openCompanionFile(const char *path, const char *extension);

// Everything up to and including the last slash of `path`; null when there is none.
CString getParentDirectory(const char *path);

// Makes the directory that holds `path` the process's working directory. True when that
// succeeded.
bool setDefaultPathToParentDirectory(const char *path);
