// SRTM height tiles: big-endian signed 16-bit heights, row-major, top row first, with
// nothing in the file but the samples. A tile is known by its exact length alone.
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe: 4800 x 6000, 1201 x 1201 or 3601 x 3601 for a file of 57600000,
// 2884802 or 25934402 bytes; false for any other length. Reads nothing of the file.
bool readSRTMSize(const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the file at its first byte, `path` its path. The large
// tile keeps every second row and column (2400 x 3000); the others are decoded whole.
GrayImageRef readSRTMImage(Stream &stream, const char *path, RequestRef previewRequest, RequestRef thumbnailRequest);

// Puts `count` big-endian samples into host order in place and maps them to gray:
// (v - min) * 255 / (max - min) in integers, 255 for voids, all 0 when the valid heights
// span no range. Null when a request is cancelled.
GrayBuffer scaleSRTMToByte(std::int16_t *samples, std::int32_t count, RequestRef previewRequest,
                           RequestRef thumbnailRequest);

// False for the two void markers, -32768 and -9999.
constexpr bool isValidSRTMValue(std::int16_t sample) { return sample != -32768 && sample != -9999; }
