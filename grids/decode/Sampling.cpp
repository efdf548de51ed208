/*
 * Works out one step for both rows and columns, and from it the size of the image. The side that
 * needs the coarser step decides for both, so width and height each take the whole grid's size and
 * not just their own side.
 */
#include "grids/decode/Sampling.h"

#include <algorithm>
#include <cmath>

std::int32_t sampleDist(std::int32_t columns, std::int32_t rows, double maxSide) {
    const double width = columns;
    const double height = rows;
    if (width > maxSide || height > maxSide) {
        // 6000 by 2000 under 2500: ceil(2.4) = 3 and ceil(0.8) = 1, so the step is 3 and the image
        // 2000 by 667.
        const auto a = static_cast<std::int32_t>(std::ceil(width / maxSide));
        const auto b = static_cast<std::int32_t>(std::ceil(height / maxSide));
        return std::max(a, b);
    }
    return 1;
}

std::int32_t resampledWidth(std::int32_t columns, std::int32_t rows, double maxSide) {
    const std::int32_t step = sampleDist(columns, rows, maxSide);
    // Column 0 is kept, so a remainder means one more: 10 columns at step 3 keep 0, 3, 6 and 9.
    return columns / step + (columns % step > 0 ? 1 : 0);
}

std::int32_t resampledHeight(std::int32_t columns, std::int32_t rows, double maxSide) {
    const std::int32_t step = sampleDist(columns, rows, maxSide);
    return rows / step + (rows % step > 0 ? 1 : 0);
}

std::optional<SamplingFrame> SamplingFrame::of(std::int32_t columns, std::int32_t rows, double maxSide) {
    // Past this check both sides of the image are at least 1.
    if (columns < 1 || rows < 1) return std::nullopt;
    const std::int32_t width = resampledWidth(columns, rows, maxSide);
    const std::int32_t height = resampledHeight(columns, rows, maxSide);
    // Both sides are at most maxSide: the product fits whatever the grid's size.
    return SamplingFrame{columns, rows,   sampleDist(columns, rows, maxSide),
                         width,   height, static_cast<std::size_t>(width) * static_cast<std::size_t>(height)};
}
