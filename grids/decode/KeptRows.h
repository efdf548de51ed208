// The loop over the kept rows of a binary grid, which every binary format shares: each kept
// row read through a small window, the rows between passed over without a read, and the
// host asked for cancellation at the format's own interval.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/decode/Sampling.h"
#include "grids/input/RowReader.h"
#include "grids/input/Stream.h"

struct KeptRows {
    std::int64_t rows;           // of the file
    std::int32_t step;           // rows 0, step, 2 * step, ... below `rows` are kept
    std::uint64_t rowBytes;      // the bytes of a row that are read
    std::uint64_t sampleStride;  // from one kept sample of a row to the next
    std::int64_t gap;            // from the end of one kept row to the start of the next
    std::int32_t pollInterval;   // the host is asked before every row whose index is a multiple of this (0: never)
    std::int64_t before = 0;     // from the stream's position to the first row

    // The plan of a grid whose rows of `columns` samples, `sampleBytes` each, follow one
    // another from the stream's position: every step-th sample of every step-th row. At
    // most 2^31 rows of 2^31 samples of 8 bytes: well inside 64 bits.
    static KeptRows consecutive(std::int32_t columns, std::int64_t rows, std::int32_t step, std::uint32_t sampleBytes,
                                std::int32_t pollInterval) {
        const std::uint64_t rowBytes = std::uint64_t{sampleBytes} * static_cast<std::uint32_t>(columns);
        return {rows,
                step,
                rowBytes,
                std::uint64_t{sampleBytes} * static_cast<std::uint32_t>(step),
                static_cast<std::int64_t>(rowBytes * static_cast<std::uint32_t>(step - 1)),
                pollInterval};
    }
    static KeptRows consecutive(const SamplingFrame &frame, std::uint32_t sampleBytes, std::int32_t pollInterval) {
        return consecutive(frame.columns, frame.rows, frame.step, sampleBytes, pollInterval);
    }
};

// Reads the kept rows from the stream's position. Before each: the poll, when its index
// is a multiple of the interval; then `startRow(index)`, which may refuse the row. Then
// each kept sample of the row, in order, goes to `take`. False when a request was
// cancelled, startRow refused, the window could not be had, a row could not be read
// whole, or a pass would lead before the file's start. The stream is left where reading
// stopped.
template <typename StartRow, typename Take>
bool readKeptRows(Stream &stream, const KeptRows &plan, const DecodeRequest &request, StartRow startRow, Take take) {
    RowReader reader(stream, plan.rowBytes, plan.sampleStride, plan.gap);
    if (!reader || !reader.skip(plan.before)) return false;
    for (std::int64_t r = 0; r < plan.rows; r += plan.step) {
        if (plan.pollInterval > 0 && r % plan.pollInterval == 0 && request.cancelled()) return false;
        if (!startRow(r) || !reader.read(take, (plan.rows - 1 - r) / plan.step + 1) || !reader.skip(plan.gap))
            return false;
    }
    return true;
}

template <typename Take>
bool readKeptRows(Stream &stream, const KeptRows &plan, const DecodeRequest &request, Take take) {
    return readKeptRows(
        stream, plan, request, [](std::int64_t) { return true; }, take);
}
