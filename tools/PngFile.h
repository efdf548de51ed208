// Writing an 8-bit gray PNG so that readers never see a partial file.
#pragma once

#include <cstdint>
#include <string>

// Writes `pixels` (width * height bytes, rows top first) as an 8-bit grayscale PNG to a
// temporary file beside `path`, then renames it into place. On failure `path` is left as
// it was and `error` says why.
bool writeGrayPng(const std::string &path, const std::uint8_t *pixels, std::int32_t width, std::int32_t height,
                  std::string &error);
