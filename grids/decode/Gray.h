// Values to gray, and gray to the image the host receives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "grids/base/Arithmetic.h"
#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"
#include "platform/GrayImage.h"

// The square-root tone curve: entry i is the integer part of sqrt(i / 255) * 255.
std::uint8_t toneCurve(std::uint8_t gray);

// Applies the tone curve to `buffer` (width * height bytes, 255 marking cells without
// data) in place and wraps it, without copying, in an image. Takes the buffer over in
// every case: on failure (null buffer, a side not positive, no memory) it is freed.
GrayImageRef createGrayScaleImage(GrayBuffer buffer, std::int32_t width, std::int32_t height);

// --- Floats -------------------------------------------------------------------------------

// The linear mapping of a float onto 0..255: ((value - minimum) * 255) / range, in float
// arithmetic and in that order. Formats differ in what becomes of a level outside 0..255.
inline float grayLevel(float value, float minimum, float range) { return (value - minimum) * 255.0f / range; }
// Truncated toward zero to 32 bits (0 where that is undefined), then its low 8 bits.
inline std::uint8_t wrappedGray(float level) { return static_cast<std::uint8_t>(truncToInt32(level)); }
// Held to 0..255 (NaN to 0). Written as selects, which a loop over many values vectorises.
inline float heldLevel(float level) {
    const float low = level > 0.0f ? level : 0.0f;
    return low < 255.0f ? low : 255.0f;
}
// Held to 0..255, then truncated.
inline std::uint8_t clampedGray(float level) { return static_cast<std::uint8_t>(static_cast<int>(heldLevel(level))); }

// `count` floats to gray: 255 where `noData(value)`, else `toByte(grayLevel(value, minimum,
// range))`. Null when memory runs out. Inline, so that the compiler sees the whole loop.
template <typename NoData, typename ToByte>
GrayBuffer mapFloatsToGray(const float *values, std::size_t count, float minimum, float range, NoData noData,
                           ToByte toByte) {
    GrayBuffer gray = allocateArray<std::uint8_t>(count);
    if (!gray) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = values[i];
        // Every cell is mapped, then the gray chosen: a loop without branches, which the
        // compiler turns into vector instructions (a nodata cell's level, whatever it is,
        // is not kept).
        const std::uint8_t level = toByte(grayLevel(value, minimum, range));
        gray[i] = noData(value) ? std::uint8_t{255} : level;
    }
    return gray;
}

// Floats whose cells with data hold one value (or none): those 0, and 255 where
// `noData(value)`, so that a mask keeps its shape.
template <typename NoData>
GrayBuffer mapFlatFloatsToGray(const float *values, std::size_t count, NoData noData) {
    return mapFloatsToGray(values, count, 0.0f, 1.0f, noData, [](float) { return std::uint8_t{0}; });
}

// Floats drawn between the smallest and largest of those with data: (v - min) * 255 /
// (max - min) in float, truncated, low 8 bits, and 255 where `noData(value)`. When the
// cells with data hold one value (or none), they are 0 and those without stay white; a
// range that is not a number (cells of one infinity) still maps. The extremes are noted in
// `request`, which is asked between the two passes whether the work is still wanted; null
// when it is not or memory runs out.
template <typename NoData>
GrayBuffer mapFloatsBetweenExtremes(const float *values, std::size_t count, NoData noData,
                                    const DecodeRequest &request) {
    float minimum = std::numeric_limits<float>::max();
    float maximum = -std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < count; ++i) {
        const float value = values[i];
        if (noData(value)) continue;
        if (value > maximum) maximum = value;
        if (value < minimum) minimum = value;
    }
    request.noteValueRange(minimum, maximum);
    if (request.cancelled()) return nullptr;
    const float range = maximum - minimum;
    if (!(range > 0.0f || std::isnan(range))) return mapFlatFloatsToGray(values, count, noData);
    return mapFloatsToGray(values, count, minimum, range, noData, wrappedGray);
}

// The mapping of grids whose cells without data hold one nodata value: 255 for cells
// equal to `nodata`, the others wrapped; when maximum - minimum is not positive the
// others are 0.
GrayBuffer mapFloatsWithNodata(const float *values, std::size_t count, float minimum, float maximum, float nodata);

// --- Integer samples ----------------------------------------------------------------------

// The linear mapping of integer samples to gray, (v - minimum) * 255 / range in 32-bit
// integers, truncated, low 8 bits: worked out once for each sample value the type can hold
// rather than once for each cell, which a division per cell would make the slowest step
// of a decode; unless there are fewer cells than values (a thumbnail's), when a division
// for each cell is the less work.
// Maps `count` samples into `gray` (which may be `samples` itself for bytes); samples for
// which `noData` holds give 255. `range` is positive. False when the table cannot be had.
template <typename Sample, typename NoData>
bool mapSamplesToGray(const Sample *samples, std::size_t count, std::int32_t minimum, std::int32_t range, NoData noData,
                      std::uint8_t *gray) {
    static_assert(sizeof(Sample) <= 2, "one table entry for each value the sample type holds");
    using Limits = std::numeric_limits<Sample>;
    constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(Sample));
    // A value below the minimum belongs to no cell with data; its level is still defined.
    const auto level = [&](Sample sample) {
        return noData(sample) ? std::uint8_t{255}
                              : static_cast<std::uint8_t>((std::int32_t{sample} - minimum) * 255 / range);
    };
    if (count < kValues) {
        for (std::size_t i = 0; i < count; ++i) gray[i] = level(samples[i]);
        return true;
    }
    HeapArray<std::uint8_t> table = allocateArray<std::uint8_t>(kValues);
    if (!table) return false;
    for (std::int32_t value = Limits::min(); value <= Limits::max(); ++value) {
        table[static_cast<std::size_t>(value - Limits::min())] = level(static_cast<Sample>(value));
    }
    for (std::size_t i = 0; i < count; ++i) {
        gray[i] = table[static_cast<std::size_t>(std::int32_t{samples[i]} - Limits::min())];
    }
    return true;
}

// One-byte samples drawn as the band rasters draw them: each kept sample goes into the gray
// buffer as it is (255 for a cell without data); then those with data are stretched between
// the smallest and largest of them, (v - min) * 255 / (max - min), truncated, unless those
// are equal (or no cell has data), when the samples stay as they are.
class ByteStretch {
public:
    explicit ByteStretch(std::uint8_t *gray) : gray_(gray) {}

    void add(std::uint8_t value, bool noData) {
        if (noData) {
            gray_[count_++] = 255;
            return;
        }
        gray_[count_++] = value;
        if (value > maximum_) maximum_ = value;
        if (value < minimum_) minimum_ = value;
    }

    // The smallest and largest samples with data added (the smallest above the largest when
    // none had data).
    std::int32_t minimum() const { return minimum_; }
    std::int32_t maximum() const { return maximum_; }

    // Stretches the samples added; false when the mapping's table cannot be had.
    bool finish() {
        if (maximum_ <= minimum_) return true;
        const auto isNoData = [](std::uint8_t value) { return value == 255; };
        return mapSamplesToGray(gray_, count_, minimum_, maximum_ - minimum_, isNoData, gray_);
    }

private:
    std::uint8_t *gray_;
    std::size_t count_ = 0;
    std::uint8_t minimum_ = 255;
    std::uint8_t maximum_ = 0;
};

// Two-byte samples drawn as the band rasters draw them: each kept sample is held; then
// every one is stretched between the smallest and largest of those with data, (v - min) *
// 255 / (max - min), truncated, with 255 where the held value is one without data. When
// the smallest and largest are equal (or no cell has data) the cells with data are 0 and
// those without stay white, so that a mask keeps its shape.
template <typename Sample>
class WordStretch {
public:
    explicit WordStretch(std::size_t count) : count_(count), values_(allocateArray<Sample>(count)) {}
    explicit operator bool() const { return values_ != nullptr; }

    // Holds `value` (at most `count` of them); it counts toward the range unless `noData`.
    void add(Sample value, bool noData) {
        values_[held_++] = value;
        if (noData) return;
        maximum_ = std::max<std::int32_t>(maximum_, value);
        minimum_ = std::min<std::int32_t>(minimum_, value);
    }

    // The smallest and largest samples with data added (the smallest above the largest when
    // none had data).
    std::int32_t minimum() const { return minimum_; }
    std::int32_t maximum() const { return maximum_; }

    // The gray of the `count` samples added, those for which `isNoData` holds 255; null
    // when memory runs out.
    template <typename NoData>
    GrayBuffer finish(NoData isNoData) const {
        GrayBuffer gray = allocateArray<std::uint8_t>(count_);
        if (!gray) return nullptr;
        if (maximum_ <= minimum_) {
            for (std::size_t i = 0; i < count_; ++i)
                gray[i] = isNoData(values_[i]) ? std::uint8_t{255} : std::uint8_t{0};
            return gray;
        }
        if (!mapSamplesToGray(values_.get(), count_, minimum_, maximum_ - minimum_, isNoData, gray.get())) {
            return nullptr;
        }
        return gray;
    }

private:
    std::size_t count_;
    HeapArray<Sample> values_;
    std::size_t held_ = 0;
    std::int32_t minimum_ = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum_ = std::numeric_limits<std::int32_t>::min();
};
