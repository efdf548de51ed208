// The steps of the ESRI ASCII grid decoder, for its tests.
#pragma once

#include <cstdint>

#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"

// The nodata value of a grid without a NODATA_value line: the format's own default, as
// ArcGIS reads such files (landlab writes them so, with -9999 on closed boundaries).
constexpr float kDefaultNodataValue = -9999.0f;

// Why a header is no grid when the first cell is no number.
constexpr const char *kFirstCellNoNumber =
    "its header is followed by no cell that reads as a number (1,5 with a decimal comma does not)";

// Reads rows x columns values from the stream's position, keeps those of the sampling
// rule and scales them; null on short or malformed data, or cancellation.
GrayBuffer readESRIASCIIGrid(Stream &stream, std::int32_t columns, std::int32_t rows, const DecodeRequest &request,
                             float nodata);

// width * height values to gray: (v - minimum) * 255 / (maximum - minimum) in float,
// truncated, low 8 bits; 255 for the nodata value; all 0 when the range is not positive.
GrayBuffer scaleFloatToByte(const float *values, float minimum, float maximum, std::int32_t width, std::int32_t height,
                            float nodata);
