// PGM as Netpbm defines it, where the classic reader stops short: comments wherever the
// header allows white space, any number of them, and byte rasters of two bytes a sample
// (maxval 256 to 65535). It sees the files of the PGM content type that the classic PGM
// reader refused, and gray Netpbm files under any other name (.pnm), which that reader is
// not offered.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe. From the file's first byte: the magic ("P2" or "P5"), then the width,
// the height and the maxval, each after white space and comments. True when the width and
// height are at least 1 and the maxval is 1 to 65535. The path is not used.
bool readNetpbmPGMSize(Stream &stream, const char *path, std::int32_t *width, std::int32_t *height);

// The image decoder. Text rasters and byte rasters of one byte a sample are drawn as the
// classic reader draws them; two-byte samples (most significant byte first) are stretched
// between the smallest and largest kept sample, as text rasters are.
GrayImageRef readNetpbmPGMImage(Stream &stream, const char *path, const DecodeRequest &request);
