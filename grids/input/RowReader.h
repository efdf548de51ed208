// The kept samples of the rows of a binary grid. Each row is read with one positioned read
// through a small window, so that a decode holds its output, not a row of the file,
// whatever width the header claims; rows that are not kept cost nothing to pass over.
// Short rows close together are read many at a time: one read of the window holds the
// rows and the gaps between them, when each gap is shorter than a page. No page then lies
// wholly in a gap, so the file's pages read are those the kept rows need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "grids/base/Buffer.h"
#include "grids/input/Stream.h"

class RowReader {
public:
    // Rows of `rowBytes` bytes, from the stream's position on, whose kept samples start at
    // every `sampleStride`-th byte from the row's start. Both are multiples of the sample
    // size, so no sample straddles two fillings of the window. `gap`: the bytes a reader
    // usually passes over from one row to the next.
    RowReader(Stream &stream, std::uint64_t rowBytes, std::uint64_t sampleStride, std::int64_t gap = 0)
        : stream_(stream),
          position_(stream.tell()),
          rowBytes_(rowBytes),
          sampleStride_(sampleStride),
          gap_(gap),
          readAhead_(rowBytes <= kWindowBytes / 2 && gap >= 0 && gap < kPageBytes),
          windowBytes_(static_cast<std::size_t>(readAhead_ ? kWindowBytes : std::min(rowBytes, kWindowBytes))),
          window_(allocateArray<std::uint8_t>(windowBytes_)) {}
    // Leaves the stream where reading stopped.
    ~RowReader() {
        if (position_ >= 0) stream_.seek(position_, SEEK_SET);
    }
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // False when the window could not be allocated or the stream cannot seek.
    explicit operator bool() const { return window_ != nullptr && position_ >= 0; }

    // Reads the row at the reading position, hands a pointer to each kept sample, in
    // order, to `take`, and moves past the row. False when the row cannot be read whole.
    // `rowsLeft`: the rows to be read from this one on, each `gap` after the one before;
    // nothing after the last of them is read.
    template <typename Take>
    bool read(Take take, std::int64_t rowsLeft = 1) {
        if (readAhead_) {
            if (position_ < heldFrom_ || static_cast<std::uint64_t>(position_ - heldFrom_) + rowBytes_ > held_) {
                const std::uint64_t stride = rowBytes_ + static_cast<std::uint64_t>(gap_);
                // As many whole rows as the window holds, up to the last one.
                const std::uint64_t rows = std::min((windowBytes_ + static_cast<std::uint64_t>(gap_)) / stride,
                                                    static_cast<std::uint64_t>(std::max<std::int64_t>(rowsLeft, 1)));
                const auto length = static_cast<std::size_t>(rows * stride - static_cast<std::uint64_t>(gap_));
                heldFrom_ = position_;
                held_ = stream_.readAt(window_.get(), length, position_);
                if (held_ < rowBytes_) return false;
            }
            const std::uint8_t *row = window_.get() + (position_ - heldFrom_);
            for (std::uint64_t sample = 0; sample < rowBytes_; sample += sampleStride_) take(row + sample);
            position_ += static_cast<std::int64_t>(rowBytes_);
            return true;
        }
        std::uint64_t sample = 0;
        for (std::uint64_t start = 0; start < rowBytes_; start += windowBytes_) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes_, rowBytes_ - start));
            if (stream_.readAt(window_.get(), length, position_) != length) return false;
            position_ += static_cast<std::int64_t>(length);
            for (; sample < start + length; sample += sampleStride_) take(window_.get() + (sample - start));
        }
        return true;
    }

    // Moves the reading position by `bytes`, which may be negative. False when that would
    // lead before the start of the file; past the end is no failure, as for a seek.
    bool skip(std::int64_t bytes) {
        if (bytes < 0 && -bytes > position_) return false;
        position_ += bytes;
        return true;
    }

private:
    static constexpr std::uint64_t kWindowBytes = 64 * 1024;
    static constexpr std::int64_t kPageBytes = 4096;

    Stream &stream_;
    std::int64_t position_;
    std::uint64_t rowBytes_;
    std::uint64_t sampleStride_;
    std::int64_t gap_;
    bool readAhead_;
    std::size_t windowBytes_;
    HeapArray<std::uint8_t> window_;
    // What the window holds when reading ahead: `held_` bytes of the file from `heldFrom_`.
    std::int64_t heldFrom_ = 0;
    std::uint64_t held_ = 0;
};
