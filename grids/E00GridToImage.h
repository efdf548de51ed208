// E00, ARC/INFO's export format, plain or compressed: the grid section (from a line that
// starts with "GRD") is read through the e00compr library, which hands the file over as
// plain text lines.
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

struct _E00ReadInfo;
using E00Reader = _E00ReadInfo *;

// The image decoder: e00compr reads `stream` from its first byte, through callbacks, and
// the file is never opened again; `path` is not used.
GrayImageRef readE00GridToImage(Stream &stream, const char *path, RequestRef previewRequest,
                                RequestRef thumbnailRequest);

// The size probe: the first two numbers of the grid header line (columns, rows), as they
// stand, from the file at `path`. The importer does not ask it: E00 files get no pixel size.
bool readE00GridSize(const char *path, std::int32_t *columns, std::int32_t *rows);

// Reads lines until one starts with "GRD"; false when the lines run out first.
bool searchGRD(E00Reader reader);

// width * height values to gray: ((v - minimum) * 255) / (maximum - minimum) in float,
// truncated, low 8 bits; 255 for the nodata value; all 0 when the range is not positive.
GrayBuffer scaleE00FloatToByte(const float *values, float minimum, float maximum, std::int32_t width,
                               std::int32_t height, float nodata);

// A value is valid when it lies above the nodata value and above -1e36.
bool isValidE00GridValue(float value, float nodata);

// Receives e00compr's errors, which a library must not print, and drops them.
void e00GridErrorHandler(int errorClass, int errorNumber, const char *message);
