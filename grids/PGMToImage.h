// PGM, the portable gray map: a short text header, then gray values as decimal text
// ("P2") or as bytes ("P5").
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe. From the file's first byte: two characters (the magic, not looked at),
// the width and the height, each after a separator. True when both were read and are at
// least 1, and something follows the height.
bool readPGMSize(Stream &stream, std::int32_t *width, std::int32_t *height);

// The image decoder; checks the magic. Text rasters are stretched between their smallest
// and largest values; byte rasters (maxval up to 255) are drawn as they are.
GrayImageRef readPGMImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest);

// The rasters, from the position after the maxval.
GrayBuffer readPGMASCII(Stream &stream, std::int32_t width, std::int32_t height, RequestRef previewRequest,
                        RequestRef thumbnailRequest);
GrayBuffer readPGMBinary8Bit(Stream &stream, std::int32_t width, std::int32_t height, RequestRef previewRequest,
                             RequestRef thumbnailRequest);

// Skips white space and at most one comment (from "#" through the line end). False at the
// end of input before anything else.
bool overreadWhiteCharsAndComments(Stream &stream);

// width * height values to gray: (u - min) * 255 / (max - min), truncated, low 8 bits; all
// 0 when max is not above min.
GrayBuffer scaleToByte(const std::uint16_t *values, std::int32_t min, std::int32_t max, std::int32_t width,
                       std::int32_t height);
