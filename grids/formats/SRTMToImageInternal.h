// The scaler of the SRTM decoder, for its tests and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"

// Puts `count` big-endian samples into host order in place and maps them to gray:
// (v - min) * 255 / (max - min) in integers, 255 for voids, all 0 when the valid heights
// span no range. Null when a request is cancelled.
GrayBuffer scaleSRTMToByte(std::int16_t *samples, std::size_t count, const DecodeRequest &request);

// False for the two void markers, -32768 and -9999.
constexpr bool isValidSRTMValue(std::int16_t sample) { return sample != -32768 && sample != -9999; }
