#include "grids/BILToImage.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "grids/Arithmetic.h"
#include "grids/File.h"
#include "grids/GrayLookup.h"
#include "grids/ReadRaster.h"
#include "grids/RowReader.h"

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

bool readHeaderBeside(const char *path, BILHeader &header) {
    Stream stream = openCompanionFile(path, "hdr");
    return stream && readHeaderFile(stream, header);
}

// Where the kept rows of the first band lie.
struct RowPlan {
    std::int32_t step;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t sampleBytes;
    std::uint32_t rowBytes;  // one row of the first band
    std::int64_t advance;    // from the end of one kept row to the start of the next
};

// The row sizes are defined in 32-bit arithmetic; a header whose products or seek amounts
// would wrap describes no file that can be read, and gets no plan.
std::optional<RowPlan> planRows(const BILHeader &header) {
    if (header.ncols == 0 || header.nrows == 0 || header.ncols > kInt32Max || header.nrows > kInt32Max) {
        return std::nullopt;
    }
    const auto columns = static_cast<std::int32_t>(header.ncols);
    const auto rows = static_cast<std::int32_t>(header.nrows);
    const auto sampleBytes = static_cast<std::uint32_t>(header.nbits / 8);
    const std::uint64_t rowBits = std::uint64_t{header.ncols} * static_cast<std::uint64_t>(header.nbits);
    const std::uint64_t bandsBytes = std::uint64_t{header.nbands} * header.bandrowbytes;
    const std::uint64_t pixelBits = rowBits * header.nbands;
    if (rowBits > kUInt32Max || bandsBytes > kUInt32Max || (header.layout == kLayoutBIP && pixelBits > kUInt32Max)) {
        return std::nullopt;
    }
    const auto rowBytes = static_cast<std::int64_t>(rowBits / 8);

    std::int64_t stride;
    if (header.layout == kLayoutBIL || header.layout == kLayoutBIP) {
        // After a row of the first band come the rest of its band row, the other bands and
        // the bytes that close the row: three 32-bit amounts that together lead
        // totalrowbytes on from the row's start.
        const std::int64_t seeks[] = {
            std::int64_t{header.bandrowbytes} - rowBytes,
            (std::int64_t{header.nbands} - 1) * header.bandrowbytes,
            std::int64_t{header.totalrowbytes} - static_cast<std::int64_t>(bandsBytes),
        };
        for (const std::int64_t seek : seeks) {
            if (seek < kInt32Min || seek > kInt32Max) return std::nullopt;
        }
        stride = header.totalrowbytes;
    } else if (header.layout == kLayoutBSQ) {
        // The first band's rows follow each other.
        stride = header.bandrowbytes != 0 ? std::int64_t{header.bandrowbytes} : rowBytes;
    } else {
        // A float grid header given 8 or 16 bits derives no row sizes; the ones it gives
        // say how far apart rows lie, all bands included.
        stride = header.totalrowbytes != 0  ? std::int64_t{header.totalrowbytes}
                 : header.bandrowbytes != 0 ? std::int64_t{header.bandrowbytes}
                                            : rowBytes;
    }
    const std::int32_t step = sampleDist(columns, rows);
    return RowPlan{step,        resampledWidth(columns, rows),        resampledHeight(columns, rows),
                   sampleBytes, static_cast<std::uint32_t>(rowBytes), step * stride - rowBytes};
}

// Reads the kept rows and hands every kept sample, in output order, to `take`. False when
// the data ends early, a seek leads before the file's start, or a request is cancelled.
template <typename Take>
bool readKeptSamples(Stream &stream, const BILHeader &header, const RowPlan &plan, RequestRef previewRequest,
                     RequestRef thumbnailRequest, Take take) {
    RowReader row(stream, plan.rowBytes, std::uint64_t{plan.sampleBytes} * static_cast<std::uint32_t>(plan.step));
    if (!row || !row.skip(header.skipbytes)) return false;
    for (std::uint64_t r = 0; r < header.nrows; r += static_cast<std::uint32_t>(plan.step)) {
        if (r % 30 == 0 && isCancelled(previewRequest, thumbnailRequest)) return false;
        if (!row.read(take) || !row.skip(plan.advance)) return false;
    }
    return true;
}

}  // namespace

bool readBILSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    BILHeader header;
    if (!readHeaderBeside(path, header) || header.ncols > kInt32Max || header.nrows > kInt32Max ||
        !isGridSize(static_cast<std::int32_t>(header.ncols), static_cast<std::int32_t>(header.nrows))) {
        return false;
    }
    *columns = static_cast<std::int32_t>(header.ncols);
    *rows = static_cast<std::int32_t>(header.nrows);
    return true;
}

GrayImageRef readBILImage(Stream &stream, const char *path, RequestRef previewRequest, RequestRef thumbnailRequest) {
    BILHeader header;
    if (!readHeaderBeside(path, header)) return nullptr;
    if (header.nbands > 1 && header.layout == kLayoutBIP) return nullptr;
    GrayBuffer gray;
    if (header.nbits == 8) {
        gray = read8BitGrid(stream, header, previewRequest, thumbnailRequest);
    } else if (header.nbits == 16) {
        gray = read16BitGrid(stream, header, header.byteorder != 0, previewRequest, thumbnailRequest);
    }
    if (!gray) return nullptr;
    const auto columns = static_cast<std::int32_t>(header.ncols);
    const auto rows = static_cast<std::int32_t>(header.nrows);
    return createGrayScaleImage(std::move(gray), resampledWidth(columns, rows), resampledHeight(columns, rows));
}

GrayBuffer read8BitGrid(Stream &stream, const BILHeader &header, RequestRef previewRequest,
                        RequestRef thumbnailRequest) {
    if (header.nbits != 8) return nullptr;
    const std::optional<RowPlan> plan = planRows(header);
    if (!plan) return nullptr;
    const std::size_t count = *cellCount(plan->width, plan->height);
    GrayBuffer gray = allocateArray<std::uint8_t>(count);
    if (!gray) return nullptr;

    std::uint8_t minimum = 255;
    std::uint8_t maximum = 0;
    std::size_t k = 0;
    const bool read =
        readKeptSamples(stream, header, *plan, previewRequest, thumbnailRequest, [&](const std::uint8_t *sample) {
            const std::uint8_t value = *sample;
            if (static_cast<float>(value) == header.nodata) {
                gray[k++] = 255;
                return;
            }
            gray[k++] = value;
            maximum = std::max(maximum, value);
            minimum = std::min(minimum, value);
        });
    if (!read) return nullptr;
    // One value (or none) with data: the samples are returned as they are.
    if (maximum <= minimum) return gray;
    const auto isNoData = [](std::uint8_t value) { return value == 255; };
    if (!mapSamplesToGray(gray.get(), count, minimum, maximum - minimum, isNoData, gray.get())) return nullptr;
    return gray;
}

GrayBuffer read16BitGrid(Stream &stream, const BILHeader &header, bool swap, RequestRef previewRequest,
                         RequestRef thumbnailRequest) {
    if (header.nbits != 16) return nullptr;
    const std::optional<RowPlan> plan = planRows(header);
    if (!plan) return nullptr;
    const std::size_t count = *cellCount(plan->width, plan->height);
    HeapArray<std::int16_t> values = allocateArray<std::int16_t>(count);
    if (!values) return nullptr;

    // -32768 stands for a cell without data, and is drawn white.
    constexpr std::int16_t kNoData = std::numeric_limits<std::int16_t>::min();
    std::int16_t minimum = std::numeric_limits<std::int16_t>::max();
    std::int16_t maximum = kNoData;
    std::size_t k = 0;
    const bool read =
        readKeptSamples(stream, header, *plan, previewRequest, thumbnailRequest, [&](const std::uint8_t *sample) {
            auto value = static_cast<std::int16_t>(sample[0] | sample[1] << 8);
            if (swap) value = swapShort(value);
            if (static_cast<float>(value) == header.nodata) {
                values[k++] = kNoData;
                return;
            }
            values[k++] = value;
            maximum = std::max(maximum, value);
            minimum = std::min(minimum, value);
        });
    if (!read) return nullptr;
    const std::int32_t range = std::int32_t{maximum} - minimum;
    if (range <= 0) return allocateZeroedArray<std::uint8_t>(count);
    GrayBuffer gray = allocateArray<std::uint8_t>(count);
    const auto isNoData = [](std::int16_t value) { return value == kNoData; };
    if (!gray || !mapSamplesToGray(values.get(), count, minimum, range, isNoData, gray.get())) return nullptr;
    return gray;
}
