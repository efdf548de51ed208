// The sampling rule: a grid larger than an image may be is read at every step-th row and
// column, so that no side of the image exceeds the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The longest side of a decoded image (a thumbnail may ask for less).
constexpr double MAX_GRID_SIZE = 2500.0;

// The step for a grid under the limit `maxSide`: 1, or the larger of ceil(columns /
// maxSide) and ceil(rows / maxSide) when either side exceeds it.
std::int32_t sampleDist(std::int32_t columns, std::int32_t rows, double maxSide = MAX_GRID_SIZE);
// The number of kept columns, and of kept rows: count / step, rounded up.
std::int32_t resampledWidth(std::int32_t columns, std::int32_t rows, double maxSide = MAX_GRID_SIZE);
std::int32_t resampledHeight(std::int32_t columns, std::int32_t rows, double maxSide = MAX_GRID_SIZE);

// The rule applied to one grid. A decoder keeps the cells whose row and column are both
// multiples of the step and puts the cell of row r and column k at output row r / step,
// column k / step (or the bottom row first, for formats that store it first).
struct SamplingFrame {
    std::int32_t columns;  // the grid's
    std::int32_t rows;
    std::int32_t step;
    std::int32_t width;  // the image's
    std::int32_t height;
    std::size_t count;  // width * height cells

    // The frame of a grid of at least one column and one row; nothing for any other size.
    static std::optional<SamplingFrame> of(std::int32_t columns, std::int32_t rows, double maxSide = MAX_GRID_SIZE);

    // The last kept column of a row.
    std::int32_t lastKeptColumn() const { return (columns - 1) / step * step; }
};
