// The kept samples of one row of a binary grid, read through a small window so that a
// decode holds its output, not a row of the file, whatever width the header claims.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "grids/Buffer.h"
#include "grids/Stream.h"

class RowReader {
public:
    // Rows of `rowBytes` bytes whose kept samples start at every `sampleStride`-th byte
    // from the row's start. Both are multiples of the sample size, so no sample straddles
    // two fillings of the window.
    RowReader(std::uint64_t rowBytes, std::uint64_t sampleStride)
        : rowBytes_(rowBytes),
          sampleStride_(sampleStride),
          windowBytes_(static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, kWindowBytes))),
          window_(allocateArray<std::uint8_t>(windowBytes_)) {}

    // False when the window could not be allocated.
    explicit operator bool() const { return window_ != nullptr; }

    // Reads one row from the stream's position and hands a pointer to each kept sample, in
    // order, to `take`. False when the row cannot be read whole.
    template <typename Take>
    bool read(Stream &stream, Take take) {
        std::uint64_t sample = 0;
        for (std::uint64_t start = 0; start < rowBytes_; start += windowBytes_) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes_, rowBytes_ - start));
            if (stream.read(window_.get(), length) != length) return false;
            for (; sample < start + length; sample += sampleStride_) take(window_.get() + (sample - start));
        }
        return true;
    }

private:
    static constexpr std::uint64_t kWindowBytes = 64 * 1024;

    std::uint64_t rowBytes_;
    std::uint64_t sampleStride_;
    std::size_t windowBytes_;
    HeapArray<std::uint8_t> window_;
};
