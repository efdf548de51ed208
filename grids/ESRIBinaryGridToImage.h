// ESRI binary float grid: 32-bit float cells without a header, top row first, described by
// a short keyword file beside them (grid.flt by grid.hdr).
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// Reads the header's keywords: ncols, nrows, nodata_value (or NODATA, as GDAL and R write
// it) and byteorder. True when both counts were read; a value that does not parse ends the
// header there. The counts are stored as they are read; `nodata` ends as NaN and
// `msbFirst` as 0 when the header gives none. A null stream gives false.
bool readHeader(Stream *stream, std::int32_t *ncols, std::int32_t *nrows, float *nodata, std::uint8_t *msbFirst);

// Passes over the rest of the line: through the next line feed or carriage return.
void overreadLine(Stream &stream);

// The size probe: the counts of the header beside `path`, when both are at least 1.
bool readESRIBinaryGridSize(const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the data file at its first byte, `path` its path. A
// header that states samples other than one band of 32 bits describes a band raster, and
// is left to that decoder.
GrayImageRef readESRIBinaryGridImage(Stream &stream, const char *path, RequestRef previewRequest,
                                     RequestRef thumbnailRequest);

// `count` floats in file byte order to gray: each is first put in host order in place
// (reversed when `swap`), then (v - min) * 255 / (max - min) in float, truncated, low 8
// bits; 255 for the nodata value; all 0 when the range is not positive. Null when a
// request is cancelled.
GrayBuffer scaleESRIBinaryToByte(float *values, float nodata, std::uint8_t swap, std::int32_t count,
                                 RequestRef previewRequest, RequestRef thumbnailRequest);
