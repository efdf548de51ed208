// The linear mapping of integer samples to gray, (v - minimum) * 255 / range in 32-bit
// integers, truncated, low 8 bits: worked out once for each sample value the type can hold
// rather than once for each cell, which a division per cell would make the slowest step
// of a decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "grids/Buffer.h"

// Maps `count` samples into `gray` (which may be `samples` itself for bytes); samples for
// which `noData` holds give 255. `range` is positive. False when the table cannot be had.
template <typename Sample, typename NoData>
bool mapSamplesToGray(const Sample *samples, std::size_t count, std::int32_t minimum, std::int32_t range, NoData noData,
                      std::uint8_t *gray) {
    static_assert(sizeof(Sample) <= 2, "one table entry for each value the sample type holds");
    using Limits = std::numeric_limits<Sample>;
    constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(Sample));
    HeapArray<std::uint8_t> table = allocateArray<std::uint8_t>(kValues);
    if (!table) return false;
    // A value below the minimum belongs to no cell with data; its entry is still defined.
    for (std::int32_t value = Limits::min(); value <= Limits::max(); ++value) {
        const auto sample = static_cast<Sample>(value);
        table[static_cast<std::size_t>(value - Limits::min())] =
            noData(sample) ? std::uint8_t{255} : static_cast<std::uint8_t>((value - minimum) * 255 / range);
    }
    for (std::size_t i = 0; i < count; ++i) {
        gray[i] = table[static_cast<std::size_t>(std::int32_t{samples[i]} - Limits::min())];
    }
    return true;
}
