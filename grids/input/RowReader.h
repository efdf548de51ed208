// The kept samples of the rows of a binary grid. Each row is read with one positioned read
// through a small window, so that a decode holds its output, not a row of the file,
// whatever width the header claims; rows that are not kept cost nothing to pass over.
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
    // size, so no sample straddles two fillings of the window.
    RowReader(Stream &stream, std::uint64_t rowBytes, std::uint64_t sampleStride)
        : stream_(stream),
          position_(stream.tell()),
          rowBytes_(rowBytes),
          sampleStride_(sampleStride),
          windowBytes_(static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, kWindowBytes))),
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
    template <typename Take>
    bool read(Take take) {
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

    Stream &stream_;
    std::int64_t position_;
    std::uint64_t rowBytes_;
    std::uint64_t sampleStride_;
    std::size_t windowBytes_;
    HeapArray<std::uint8_t> window_;
};
