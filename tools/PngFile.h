// Writing an 8-bit gray PNG so that readers never see a partial file.
#pragma once

#include <cstdint>
#include <string>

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
