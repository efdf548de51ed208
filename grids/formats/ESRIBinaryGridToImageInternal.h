// The header reader and the scaler of the ESRI float grid decoder, for its tests.
#pragma once

#include <cstdint>

#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"

// Reads the header's keywords: ncols, nrows, nodata_value (or NODATA, as GDAL and R write
// it) and byteorder. True when both counts were read; a value that does not parse ends the
// header there. The counts are stored as they are read; `nodata` ends as NaN and
// `msbFirst` as 0 when the header gives none. A null stream gives false.
bool readHeader(Stream *stream, std::int32_t *ncols, std::int32_t *nrows, float *nodata, std::uint8_t *msbFirst);

// `count` floats in file byte order to gray: each is first put in host order in place
// (reversed when `swap`), then (v - min) * 255 / (max - min) in float, truncated, low 8
// bits; 255 for the nodata value (for NaN cells, when `nanIsNoData`: the header declared
// NaN as its nodata value); all 0 when the range is not positive. Null when a request is
// cancelled.
GrayBuffer scaleESRIBinaryToByte(float *values, float nodata, bool nanIsNoData, std::uint8_t swap, std::size_t count,
                                 const DecodeRequest &request);
