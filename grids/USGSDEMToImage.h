// USGS Digital Elevation Models: a type A record (the model's header) and one type B
// record per profile, a column of elevations from south to north, all in fixed-width
// text with FORTRAN reals ('D' exponents).
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe: the header's columns (profiles) and rows, when both are at least 1.
bool readUSGSDEMSize(Stream &stream, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the file's first character.
GrayImageRef readUSGSDEMImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest);

// Reads the type A record. True when its codes lie in their ranges and every field it
// needs was read; the out-parameters then hold the grid's columns and rows, the header's
// minimum and maximum elevation, the offset after the rows and columns fields, the
// elevation units code, the south edge, the row spacing and the elevation resolution.
bool readUSGSDEMHeader(Stream &stream, std::int32_t *columns, std::int32_t *rows, double *minimum, double *maximum,
                       long *dataPosition, std::int32_t *elevationUnits, std::int32_t *southEdge, double *rowSpacing,
                       double *elevationResolution);

// The four integer fields that open a type B record; a field that cannot be read leaves
// its variable as it was. False when any could not be read.
bool readProfileHeader(Stream &stream, std::int32_t *rowId, std::int32_t *columnId, std::int32_t *count,
                       std::int32_t *profileColumns);

// One FORTRAN real field: 24 characters, whose 'D' or 'd' is the exponent letter wherever
// it stands. False, leaving `target` as it was, at the end of input or when the field
// holds no number.
bool read_dem_double(Stream &stream, double *target);

// Reads every profile into `values` (the sampling rule's width x height, top row first),
// NaN marking cells without data. False on cancellation.
bool readUSGSDEM(Stream &stream, float *values, std::int32_t columns, std::int32_t rows, long dataPosition,
                 double unitFactor, std::int32_t southEdge, double rowSpacing, double elevationResolution,
                 RequestRef previewRequest, RequestRef thumbnailRequest);

// `count` values to gray between the header's minimum and maximum: ((v - minimum) * 255) /
// (maximum - minimum) in float, truncated and held to 0..255; 255 for values that are not
// finite; all 0 when the range is not positive.
GrayBuffer scaleUSGSDEMToByte(const float *values, std::int32_t count, float minimum, float maximum);
