/*
 * Recognizes an elevation tile by its exact file length, since the samples are read with no header
 * before them, and draws it in gray. The length picks a table entry that fixes the grid's size and
 * sampling step. Kept samples are first collected in file byte order, then swapped in place while
 * their range is found, and finally mapped to gray with voids left out of that range.
 */
#include "grids/SRTMToImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "grids/Arithmetic.h"
#include "grids/File.h"
#include "grids/GrayLookup.h"
#include "grids/ReadRaster.h"
#include "grids/RowReader.h"

namespace {

// `columns` and `rows` describe the file; the image has each divided by `step`.
struct Tile {
    std::int64_t length;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t step;  // fixed, not the sampling rule's
};

// Each length is columns * rows * 2 bytes, as in 1201 * 1201 * 2 = 2884802. A step must divide
// both sides evenly: 4800 x 6000 at step 2 is drawn as 2400 x 3000.
constexpr Tile kTiles[] = {
    {57600000, 4800, 6000, 2},
    {2884802, 1201, 1201, 1},
    {25934402, 3601, 3601, 1},
};

std::optional<Tile> tileOfLength(std::int64_t length) {
    for (const Tile &tile : kTiles) {
        if (tile.length == length) return tile;
    }
    return std::nullopt;
}

// The kept samples, in file byte order: every step-th sample of every step-th row. Null
// when the file ends early.
HeapArray<std::int16_t> readKeptSamples(Stream &stream, const Tile &tile) {
    const std::int32_t width = tile.columns / tile.step;
    const std::int32_t height = tile.rows / tile.step;
    HeapArray<std::int16_t> samples = allocateArray<std::int16_t>(*cellCount(width, height));
    if (!samples) return nullptr;
    if (tile.step == 1) {
        const std::size_t bytes = *cellCount(width, height) * sizeof(std::int16_t);
        return stream.read(samples.get(), bytes) == bytes ? std::move(samples) : nullptr;
    }
    // For the 4800-column tile a row is 9600 bytes and a kept sample starts every 4 bytes. Both
    // are multiples of the 2-byte sample, as RowReader requires.
    const std::uint64_t rowBytes = std::uint64_t{2} * static_cast<std::uint32_t>(tile.columns);
    RowReader row(stream, rowBytes, std::uint64_t{2} * static_cast<std::uint32_t>(tile.step));
    if (!row) return nullptr;
    std::size_t k = 0;
    // `i` counts kept rows, not file rows, so each turn reads one row and passes over step - 1
    // more.
    for (std::int32_t i = 0; i < height; ++i) {
        // Copied as bytes because the window is a byte buffer; the order of the two bytes stays as
        // in the file until scaling.
        if (!row.read([&](const std::uint8_t *sample) { std::memcpy(&samples[k++], sample, 2); })) return nullptr;
        row.skip(static_cast<std::int64_t>(rowBytes) * (tile.step - 1));
    }
    return samples;
}

}  // namespace

// Reports the file's own grid, not the thinned image: 4800 x 6000 where the drawing is 2400 x
// 3000.
bool readSRTMSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<Tile> tile = tileOfLength(getFileLength(path));
    if (!tile) return false;
    *columns = tile->columns;
    *rows = tile->rows;
    return true;
}

// The samples are read from the stream's current position, so it must stand at the first byte.
GrayImageRef readSRTMImage(Stream &stream, const char *path, RequestRef previewRequest, RequestRef thumbnailRequest) {
    const std::optional<Tile> tile = tileOfLength(getFileLength(path));
    if (!tile) return nullptr;
    HeapArray<std::int16_t> samples = readKeptSamples(stream, *tile);
    // Reading the samples has no cancellation check of its own, so a request is noticed here.
    if (!samples || isCancelled(previewRequest, thumbnailRequest)) return nullptr;
    const std::int32_t width = tile->columns / tile->step;
    const std::int32_t height = tile->rows / tile->step;
    GrayBuffer gray = scaleSRTMToByte(samples.get(), width * height, previewRequest, thumbnailRequest);
    // The samples are no longer needed, and freeing them now keeps them from adding to the memory
    // held while the image is made.
    samples.reset();
    if (!gray || isCancelled(previewRequest, thumbnailRequest)) return nullptr;
    return createGrayScaleImage(std::move(gray), width, height);
}

// Changes `samples`: they are left byte-swapped, so a second call on the same buffer would swap
// them back and scale wrong values.
GrayBuffer scaleSRTMToByte(std::int16_t *samples, std::int32_t count, RequestRef previewRequest,
                           RequestRef thumbnailRequest) {
    if (count < 0) return nullptr;
    const auto cells = static_cast<std::size_t>(count);
    // Voids stand aside as the neutral value of each reduction, and nothing branches, so
    // that the compiler can take many samples at once: this loop sees every cell.
    std::int32_t minimum = std::numeric_limits<std::int16_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int16_t>::min();
    for (std::size_t i = 0; i < cells; ++i) {
        // The swap comes before the void test, which needs the real value, and is stored for the
        // mapping below.
        const std::int16_t value = swapShort(samples[i]);
        samples[i] = value;
        const bool valid = isValidSRTMValue(value);
        const std::int32_t low = valid ? value : std::numeric_limits<std::int16_t>::max();
        const std::int32_t high = valid ? value : std::numeric_limits<std::int16_t>::min();
        minimum = low < minimum ? low : minimum;
        maximum = high > maximum ? high : maximum;
    }
    if (isCancelled(previewRequest, thumbnailRequest)) return nullptr;
    const std::int32_t range = maximum - minimum;
    // Also the case with no valid sample or a count of 0: minimum stays 32767 and maximum -32768,
    // giving -65535.
    if (range <= 0) return allocateZeroedArray<std::uint8_t>(cells);
    GrayBuffer gray = allocateArray<std::uint8_t>(cells);
    // Voids took no part in the range and may lie outside it, so the mapping has to be told which
    // samples they are.
    const auto isVoid = [](std::int16_t value) { return !isValidSRTMValue(value); };
    if (!gray || !mapSamplesToGray(samples, cells, minimum, range, isVoid, gray.get())) return nullptr;
    return gray;
}
