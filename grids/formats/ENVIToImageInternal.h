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
    // 1: bytes; 2 and 12: signed and unsigned 16 bits; 3 and 13: signed and unsigned 32 bits;
    // 4 and 5: 32- and 64-bit floats.
    std::int32_t dataType = 0;
    ENVIInterleave interleave = ENVIInterleave::bsq;
    bool msbFirst = false;  // byte order 1
    float ignoreValue;      // NaN, which no sample equals, without a data ignore value
    bool ignoresNaN = false;  // the data ignore value is NaN: NaN samples have no data

    // The bytes of one sample.
    std::int32_t sampleBytes() const {
        switch (dataType) {
        case 1:
            return 1;
        case 2:
        case 12:
            return 2;
        case 5:
            return 8;
        default:
            return 4;
        }
    }
};

// Reads a header from the stream's position: the word ENVI first (any case), then
// "key = value" lines, keys in any case and spacing, values in braces that may span lines;
// lines starting with ";" are comments, and a key given twice keeps its last value. Only
// the values of the keys used are kept, so memory does not grow with the header. Nothing
// unless samples, lines and data type are given and every value read is one this reader
// draws: at least one sample, line and band, a header offset of 0 or more, data type 1, 2,
// 3, 4, 5, 12 or 13, interleave bsq, bil or bip, byte order 0 or 1.
std::optional<ENVIHeader> readENVIHeader(Stream &stream);
