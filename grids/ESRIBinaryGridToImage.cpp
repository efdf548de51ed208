/*
 * Turns a grid of raw 32-bit floats into an 8-bit gray image, guided by the text header found
 * beside the data file. The size probe and the decoder each parse that header anew; the probe
 * stops there and leaves the data alone. The decoder thins the cells to the sampling rule while it
 * streams the rows, then scales the kept ones in two passes, the first finding the range that the
 * second divides by. A null result from either step ends the decode.
 */
#include "grids/ESRIBinaryGridToImage.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "grids/Arithmetic.h"
#include "grids/File.h"
#include "grids/ReadRaster.h"
#include "grids/RowReader.h"
#include "grids/strlwr.h"

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();

struct FloatGridHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    // A quiet NaN equals no float, itself included, so without a nodata keyword the test value ==
    // nodata fails for every cell and none is left out.
    float nodata = std::bit_cast<float>(0x7FC00000u);
    std::uint8_t msbFirst = 0;
    bool columnsSeen = false;
    bool rowsSeen = false;
    // nbits other than 32 or nbands above 1: the samples of a band raster, not floats.
    bool otherSamples = false;
};

bool readCount(Stream &stream, std::int32_t &count) {
    long value;
    if (stream.scanLong(value) != 1) return false;
    count = clampToInt32(value);
    return true;
}

// Parses the header; see readHeader.
FloatGridHeader parseHeader(Stream &stream) {
    FloatGridHeader header;
    // Twelve characters and the terminator: just enough for nodata_value, the longest keyword
    // compared below.
    char token[13];
    while (stream.scanToken(token, 12) == 1) {
        const std::string_view keyword = strlwr(token);
        if (keyword == "ncols") {
            if (!readCount(stream, header.ncols)) break;
            header.columnsSeen = true;
        } else if (keyword == "nrows") {
            if (!readCount(stream, header.nrows)) break;
            header.rowsSeen = true;
        } else if (keyword == "nodata_value" || keyword == "nodata") {
            if (stream.scanFloat(header.nodata) != 1) break;
        } else if (keyword == "byteorder") {
            char order[13];
            if (stream.scanToken(order, 12) != 1) break;
            header.msbFirst = std::strcmp(strlwr(order), "msbfirst") == 0 ? 1 : 0;
        } else {
            long value;
            // These two keywords only set a flag; like unknown ones they go on to the line skip,
            // which keeps leftover values from being taken for keywords.
            if (keyword == "nbits" && stream.scanLong(value) == 1 && value != 32) header.otherSamples = true;
            if (keyword == "nbands" && stream.scanLong(value) == 1 && value > 1) header.otherSamples = true;
            overreadLine(stream);
        }
    }
    return header;
}

// Asks only that both counts were read, not that they are positive: "ncols 0" passes here, and the
// callers turn it down.
std::optional<FloatGridHeader> readHeaderBeside(const char *path) {
    Stream stream = openCompanionFile(path, "hdr");
    if (!stream) return std::nullopt;
    FloatGridHeader header = parseHeader(stream);
    if (!header.columnsSeen || !header.rowsSeen) return std::nullopt;
    return header;
}

// Keeps the cells of the sampling rule, in file byte order. Null when the data ends early
// or a request is cancelled.
HeapArray<float> readKeptValues(Stream &stream, const FloatGridHeader &header, RequestRef previewRequest,
                                RequestRef thumbnailRequest) {
    const std::int32_t step = sampleDist(header.ncols, header.nrows);
    const std::size_t count =
        *cellCount(resampledWidth(header.ncols, header.nrows), resampledHeight(header.ncols, header.nrows));
    HeapArray<float> values = allocateArray<float>(count);
    const std::uint64_t rowBytes = std::uint64_t{4} * static_cast<std::uint32_t>(header.ncols);
    RowReader row(stream, rowBytes, std::uint64_t{4} * static_cast<std::uint32_t>(step));
    if (!values || !row) return nullptr;
    // The rows between two kept ones; at most 858993 rows of 8 GiB, well inside 64 bits.
    const auto skippedBytes = static_cast<std::int64_t>(rowBytes * static_cast<std::uint32_t>(step - 1));
    std::size_t k = 0;
    for (std::int32_t r = 0; r < header.nrows; r += step) {
        // Only kept rows come by here, so with a step of 3 the requests are polled at rows 0, 60,
        // 120, not at every twentieth row.
        if (r % 20 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        // k runs on from row to row, which packs the kept cells without gaps. The bytes are copied
        // unswapped; scaling reverses them later if needed.
        if (!row.read([&](const std::uint8_t *sample) { std::memcpy(&values[k++], sample, 4); })) return nullptr;
        // After the last kept row this may ask for more than the file holds: of 10 rows at step 3,
        // row 9 is kept and two more are skipped. No failure is therefore taken from it here.
        row.skip(skippedBytes);
    }
    return values;
}

}  // namespace

bool readHeader(Stream *stream, std::int32_t *ncols, std::int32_t *nrows, float *nodata, std::uint8_t *msbFirst) {
    if (stream == nullptr || !*stream) return false;
    const FloatGridHeader header = parseHeader(*stream);
    // A count whose keyword was missing leaves the caller's variable as it was.
    if (header.columnsSeen) *ncols = header.ncols;
    if (header.rowsSeen) *nrows = header.nrows;
    *nodata = header.nodata;
    *msbFirst = header.msbFirst;
    return header.columnsSeen && header.rowsSeen;
}

void overreadLine(Stream &stream) { discardLine(stream); }

bool readESRIBinaryGridSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<FloatGridHeader> header = readHeaderBeside(path);
    if (!header || !isGridSize(header->ncols, header->nrows)) return false;
    *columns = header->ncols;
    *rows = header->nrows;
    return true;
}

GrayImageRef readESRIBinaryGridImage(Stream &stream, const char *path, RequestRef previewRequest,
                                     RequestRef thumbnailRequest) {
    const std::optional<FloatGridHeader> header = readHeaderBeside(path);
    // Null lets the search go on to the band raster decoder, which comes later in the decode
    // order.
    if (!header || header->otherSamples || header->nrows <= 0) return nullptr;
    if (header->ncols <= 0) {
        // The first kept row has no place in an empty buffer.
        printIndexDiagnostic("ESRI Binary", 0);
        return nullptr;
    }
    const std::int32_t width = resampledWidth(header->ncols, header->nrows);
    const std::int32_t height = resampledHeight(header->ncols, header->nrows);
    HeapArray<float> values = readKeptValues(stream, *header, previewRequest, thumbnailRequest);
    if (!values) return nullptr;
    GrayBuffer gray = scaleESRIBinaryToByte(values.get(), header->nodata, header->msbFirst, width * height,
                                            previewRequest, thumbnailRequest);
    if (!gray || isCancelled(previewRequest, thumbnailRequest)) return nullptr;
    return createGrayScaleImage(std::move(gray), width, height);
}

GrayBuffer scaleESRIBinaryToByte(float *values, float nodata, std::uint8_t swap, std::int32_t count,
                                 RequestRef previewRequest, RequestRef thumbnailRequest) {
    if (count < 0) return nullptr;
    const auto cells = static_cast<std::size_t>(count);
    // The limits start crossed, so the first ordinary value sets both. If every cell is nodata
    // they stay crossed and the range is negative.
    float minimum = kLargestFloat;
    float maximum = -kLargestFloat;
    for (std::size_t i = 0; i < cells; ++i) {
        // The swap must precede the comparison, since nodata was parsed from text and is in host
        // order already.
        if (swap != 0) swapFloat(&values[i]);
        const float value = values[i];
        if (value == nodata) continue;
        if (value > maximum) maximum = value;
        if (value < minimum) minimum = value;
    }
    if (isCancelled(previewRequest, thumbnailRequest)) return nullptr;
    const float range = maximum - minimum;
    // A flat grid has range 0 and would divide by zero below. Its nodata cells become 0 here too,
    // not 255.
    if (!(range > 0.0f || std::isnan(range))) return allocateZeroedArray<std::uint8_t>(cells);
    GrayBuffer gray = allocateArray<std::uint8_t>(cells);
    if (!gray) return nullptr;
    for (std::size_t i = 0; i < cells; ++i) {
        const float value = values[i];
        // With minimum 10 and maximum 20, a cell of 15 gives 5 * 255 / 10 = 127.5, stored as 127.
        // The maximum gives 255, the same gray as nodata.
        gray[i] = value == nodata ? std::uint8_t{255}
                                  : static_cast<std::uint8_t>(truncToInt32((value - minimum) * 255.0f / range));
    }
    return gray;
}
