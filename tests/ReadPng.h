// A PNG file's pixels as libpng reads them (it checks every chunk's CRC and the zlib
// stream's checksum); an empty image when it cannot.
#pragma once

#include <png.h>

#include <cstring>
#include <string>

#include "tests/TestSupport.h"

inline Pixels readPng(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_GRAY;
    Pixels pixels{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), {}};
    pixels.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr) == 0) return {};
    return pixels;
}
