// Writing an 8-bit gray PNG so that readers never see a partial file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `pixels` (width * height bytes, rows top first) encoded as an 8-bit grayscale PNG of one
// image data chunk, into `png`. On failure `error` says why.
bool encodeGrayPng(const std::uint8_t *pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t> &png,
                   std::string &error);

// Writes `pixels` (width * height bytes, rows top first) as an 8-bit grayscale PNG. The
// image is encoded first; an empty file at `path` (as a thumbnail daemon creates it and
// then reads through its own descriptor) is filled in place, and emptied again should the
// write fail; otherwise a temporary file beside `path` is renamed into place. On failure
// `path` is left as it was (an empty file empty) and `error` says why.
bool writeGrayPng(const std::string &path, const std::uint8_t *pixels, std::int32_t width, std::int32_t height,
                  std::string &error);

// The folder in which writeGrayPng creates, writes and renames its files for `path`: the
// output's own.
std::string outputFolder(const std::string &path);

// Where a PNG goes: a regular file, named through any symbolic links as their target (so
// the link stays and the file it leads to is written), or a stream that is no regular file
// (standard output, a pipe, a terminal). Nothing that is not a regular file is replaced.
struct PngDestination {
    std::string path;     // the file to write, links followed; empty for a stream
    int descriptor = -1;  // the stream's, open for writing
};

// Resolves `output` ("-" for standard output), before anything is read or confined. False,
// with `error` saying what is wrong, for a folder, a folder that does not exist or cannot
// be written in, or a stream that cannot be opened.
bool resolvePngDestination(const std::string &output, PngDestination &destination, std::string &error);

// Writes the PNG to `destination`: writeGrayPng for a file, the bytes down the stream for
// a stream. On failure `error` says why.
bool writeGrayPngTo(const PngDestination &destination, const std::uint8_t *pixels, std::int32_t width,
                    std::int32_t height, std::string &error);
