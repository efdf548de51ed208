// The ENVI header, for its tests.
#pragma once

#include <cstdint>
#include <optional>

#include "grids/input/Stream.h"

enum class ENVIInterleave { bsq, bil, bip };

struct ENVIHeader {
    std::int32_t samples = 0;  // columns
    std::int32_t lines = 0;    // rows
    std::int32_t bands = 1;
    std::int64_t headerOffset = 0;  // bytes before the first sample
    std::int32_t dataType = 0;      // 1: bytes, 2: signed 16 bits, 12: unsigned 16 bits, 4: 32-bit floats
    ENVIInterleave interleave = ENVIInterleave::bsq;
    bool msbFirst = false;  // byte order 1
    float ignoreValue;      // NaN, which no sample equals, without a data ignore value

    // The bytes of one sample.
    std::int32_t sampleBytes() const { return dataType == 1 ? 1 : dataType == 4 ? 4 : 2; }
};

// Reads a header from the stream's position: the word ENVI first (any case), then
// "key = value" lines, keys in any case and spacing, values in braces that may span lines;
// lines starting with ";" are comments, and a key given twice keeps its last value. Only
// the values of the keys used are kept, so memory does not grow with the header. Nothing
// unless samples, lines and data type are given and every value read is one this reader
// draws: at least one sample, line and band, a header offset of 0 or more, data type 1, 2,
// 4 or 12, interleave bsq, bil or bip, byte order 0 or 1.
std::optional<ENVIHeader> readENVIHeader(Stream &stream);
