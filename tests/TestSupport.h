// Fixtures made in the test: temporary folders, files and in-memory streams.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "grids/Formats.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // Writes `bytes` to `name` inside the folder and returns its full path.
    std::string write(const std::string &name, std::string_view bytes) const;

private:
    std::string path_;
};

// The whole file at `path` (empty when it cannot be read).
std::string contentsOf(const std::string &path);

// Makes a folder below `base` whose own path is `length` bytes long, out of nested folders
// of at most 250 characters each (a name may have 255), and returns its path: a place
// where a file's whole path reaches the system's limit.
std::string deepFolder(const std::string &base, std::size_t length);

// The paths of the sample grids in `folder` (EXAMPLES_DIR by default), without their
// companion .hdr files.
std::vector<std::string> examplePaths(const std::string &folder = EXAMPLES_DIR);
// The paths of the files in FIXTURES_DIR that are grids: all but their headers (.hdr in
// either case, scene.hdr and scene.img.hdr alike), .prj files and world files.
std::vector<std::string> fixturePaths();
// Copies every file of the examples (companions included) into a deep folder below `base`
// and returns that folder: the longest of the copies' paths is PATH_MAX - 1 bytes long,
// the longest path the system opens.
std::string examplesAtThePathLimit(const std::string &base);

// What this process has read from files so far, in bytes (the kernel's count).
std::uint64_t bytesReadSoFar();
// The read calls this process has made so far.
std::uint64_t readCallsSoFar();
// `text` with its first `from` replaced by `to`; throws std::invalid_argument when `from`
// is not in it, so that a fixture that changed fails the test instead of going unpatched.
std::string replacedOnce(std::string text, const std::string &from, const std::string &to);

// A number as text that tells every double apart ("nan" for all NaNs).
std::string show(double value);
// A Scan as the C library gives the result of one conversion: 1, 0 or EOF; a result that
// is one already (TextInput's) as it is.
int code(Scan result);
inline int code(int result) { return result; }

// A stream over `bytes`, read through an ordinary (temporary) file.
Stream streamOf(std::string_view bytes);
// A stream over `bytes` (less than a pipe holds, 64 KiB) read through a pipe: it cannot
// seek, and its position is unknown.
Stream pipeStreamOf(std::string_view bytes);

// Asks `probe` about the file at `path` as the importer does: with the file's stream (one
// that tests false when there is no such file) and its path.
bool probeFile(SizeProbe probe, const std::string &path, std::int32_t *columns, std::int32_t *rows);

// The image's pixels, or an empty vector for a null image; releases the image.
struct Pixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Pixels &) const = default;
};
Pixels takePixels(GrayImageRef image);
// How a failed comparison shows an image: its size and a digest of its bytes.
void PrintTo(const Pixels &pixels, std::ostream *out);
// The image a decoder makes of these gray bytes: the tone curve applied to each.
Pixels curved(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t> &gray);

// Runs `program` with `arguments` and collects what it printed.
struct ToolRun {
    int exitCode = -1;  // -1 when it could not be started or did not exit normally
    std::string output;
    std::string errors;
};
ToolRun runTool(const std::string &program, const std::vector<std::string> &arguments);

// What the tone curve gives for a gray byte, computed the long way.
std::uint8_t toneCurved(double gray);
