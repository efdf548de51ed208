// ESRI ASCII grid: a keyword header (ncols, nrows, three georeferencing lines, an optional
// nodata line) followed by the cell values as decimal text, top row first.
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe. Reads from the stream's position; true once both keywords matched, each
// followed by a count of at least 1. Leaves the stream after the three header lines that
// follow.
bool readESRIASCIIGridSize(Stream &stream, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the first byte of the file.
GrayImageRef readESRIASCIIGridImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest);

// Reads rows x columns values from the stream's position, keeps those of the sampling
// rule and scales them; null on short or malformed data, or cancellation.
GrayBuffer readESRIASCIIGrid(Stream &stream, std::int32_t columns, std::int32_t rows, RequestRef previewRequest,
                             RequestRef thumbnailRequest, float nodata);

// width * height values to gray: (v - minimum) * 255 / (maximum - minimum) in float,
// truncated, low 8 bits; 255 for the nodata value; all 0 when the range is not positive.
GrayBuffer scaleFloatToByte(const float *values, float minimum, float maximum, std::int32_t width, std::int32_t height,
                            float nodata);
