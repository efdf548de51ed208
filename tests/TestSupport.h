// Fixtures made in the test: temporary folders, files and in-memory streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grids/Stream.h"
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
// `text` with its first `from` replaced by `to`; throws std::invalid_argument when `from`
// is not in it, so that a fixture that changed fails the test instead of going unpatched.
std::string replacedOnce(std::string text, const std::string &from, const std::string &to);

// A stream over `bytes`, read through an ordinary (temporary) file.
Stream streamOf(std::string_view bytes);
// A stream over `bytes` (less than a pipe holds, 64 KiB) read through a pipe: it cannot
// seek, and its position is unknown.
Stream pipeStreamOf(std::string_view bytes);

// The image's pixels, or an empty vector for a null image; releases the image.
struct Pixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Pixels &) const = default;
};
Pixels takePixels(GrayImageRef image);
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
