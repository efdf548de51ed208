#include "grids/formats/SRTMToImage.h"

#include <cstring>
#include <limits>
#include <optional>

#include "grids/decode/ByteOrder.h"
#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/formats/SRTMToImageInternal.h"
#include "grids/input/Files.h"

namespace {

using Tile = SRTMTile;

std::optional<Tile> tileOfLength(std::int64_t length) {
    for (const Tile &tile : kSRTMTiles) {
        if (tile.length == length) return tile;
    }
    return std::nullopt;
}

// The kept samples, in file byte order: every step-th sample of every step-th row. Null
// when the file ends early.
HeapArray<std::int16_t> readKeptSamples(Stream &stream, const Tile &tile, const DecodeRequest &request) {
    HeapArray<std::int16_t> samples = allocateArray<std::int16_t>(tile.count());
    if (!samples) return nullptr;
    if (tile.step == 1) {
        const std::size_t bytes = tile.count() * sizeof(std::int16_t);
        return stream.read(samples.get(), bytes) == bytes ? std::move(samples) : nullptr;
    }
    // The host is asked around the scaling only, not between rows.
    const KeptRows rows = KeptRows::consecutive(tile.columns, tile.rows, tile.step, 2, 0);
    std::size_t k = 0;
    const bool read =
        readKeptRows(stream, rows, request, [&](const std::uint8_t *sample) { std::memcpy(&samples[k++], sample, 2); });
    return read ? std::move(samples) : nullptr;
}

}  // namespace

bool readSRTMSize(Stream &, const char *path, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<Tile> tile = tileOfLength(getFileLength(path));
    if (!tile) return false;
    *columns = tile->columns;
    *rows = tile->rows;
    return true;
}

GrayImageRef readSRTMImage(Stream &stream, const char *path, const DecodeRequest &request) {
    const std::optional<Tile> tile = tileOfLength(getFileLength(path));
    if (!tile) return nullptr;
    HeapArray<std::int16_t> samples = readKeptSamples(stream, *tile, request);
    if (!samples || request.cancelled()) return nullptr;
    GrayBuffer gray = scaleSRTMToByte(samples.get(), tile->count(), request);
    samples.reset();
    if (!gray || request.cancelled()) return nullptr;
    return createGrayScaleImage(std::move(gray), tile->width(), tile->height());
}

GrayBuffer scaleSRTMToByte(std::int16_t *samples, std::size_t cells, const DecodeRequest &request) {
    // Voids stand aside as the neutral value of each reduction, and nothing branches, so
    // that the compiler can take many samples at once: this loop sees every cell.
    std::int32_t minimum = std::numeric_limits<std::int16_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int16_t>::min();
    for (std::size_t i = 0; i < cells; ++i) {
        const std::int16_t value = swapShort(samples[i]);
        samples[i] = value;
        const bool valid = isValidSRTMValue(value);
        const std::int32_t low = valid ? value : std::numeric_limits<std::int16_t>::max();
        const std::int32_t high = valid ? value : std::numeric_limits<std::int16_t>::min();
        minimum = low < minimum ? low : minimum;
        maximum = high > maximum ? high : maximum;
    }
    if (request.cancelled()) return nullptr;
    const std::int32_t range = maximum - minimum;
    if (range <= 0) return allocateZeroedArray<std::uint8_t>(cells);
    GrayBuffer gray = allocateArray<std::uint8_t>(cells);
    const auto isVoid = [](std::int16_t value) { return !isValidSRTMValue(value); };
    if (!gray || !mapSamplesToGray(samples, cells, minimum, range, isVoid, gray.get())) return nullptr;
    return gray;
}
