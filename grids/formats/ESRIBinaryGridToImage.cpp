#include "grids/formats/ESRIBinaryGridToImage.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "grids/decode/ByteOrder.h"
#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/decode/Refusal.h"
#include "grids/formats/ESRIBinaryGridToImageInternal.h"
#include "grids/formats/HdrFile.h"
#include "grids/input/Files.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every 20th file row.
constexpr std::int32_t kPollInterval = 20;

constexpr float kLargestFloat = std::numeric_limits<float>::max();

struct FloatGridHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    float nodata = std::bit_cast<float>(0x7FC00000u);
    std::uint8_t msbFirst = 0;
    bool nodataSeen = false;
    bool columnsSeen = false;
    bool rowsSeen = false;
    // nbits other than 32 or nbands above 1: the samples of a band raster, not floats.
    bool otherSamples = false;
};

// Parses the header; see readHeader. A value that does not parse ends the walk.
FloatGridHeader parseHeader(Stream &stream) {
    FloatGridHeader header;
    readKeywordLines(stream, 12, [&](std::string_view keyword) {
        if (keyword == "ncols" || keyword == "nrows") {
            const bool columns = keyword == "ncols";
            if (readCount(stream, columns ? header.ncols : header.nrows) != Scan::value) return false;
            (columns ? header.columnsSeen : header.rowsSeen) = true;
            return true;
        }
        if (keyword == "nodata_value" || keyword == "nodata") {
            header.nodataSeen = true;
            return stream.scanFloat(header.nodata) == Scan::value;
        }
        if (keyword == "byteorder") {
            char order[13];
            if (stream.scanToken(order, 12) != Scan::value) return false;
            header.msbFirst = std::strcmp(strlwr(order), "msbfirst") == 0 ? 1 : 0;
            return true;
        }
        long value;
        if (keyword == "nbits" && stream.scanLong(value) == Scan::value && value != 32) header.otherSamples = true;
        if (keyword == "nbands" && stream.scanLong(value) == Scan::value && value > 1) header.otherSamples = true;
        discardLine(stream);
        return true;
    });
    return header;
}

// The header beside the data. Only a file named as a float grid is taken for one before
// its header says so (a band raster's header looks the same): why such a file has none, or
// one that cannot be read, is noted.
bool isNamedFloatGrid(const char *path) { return hasExtension(path, {".flt"}); }

// Floats that fall short of the header are a float grid's fault for a file named as one;
// for any other name the header may be a band raster's, whose reader says more.
int closenessOf(const char *path) { return isNamedFloatGrid(path) ? kRefusalRead : kRefusalRecognised; }

std::optional<FloatGridHeader> readHeaderBeside(const char *path) {
    const bool named = isNamedFloatGrid(path);
    std::string why;
    Stream stream = openCompanionFile(path, "hdr", &why);
    if (!stream) {
        if (named && !why.empty()) refusal::refuse(kRefusalRecognised, why);
        if (named && why.empty())
            refusal::refuse(kRefusalNamed, "no header " + companionName(path, "hdr") + " beside it");
        return std::nullopt;
    }
    if (named) refusal::recognised();
    FloatGridHeader header = parseHeader(stream);
    if (!header.columnsSeen || !header.rowsSeen) return std::nullopt;
    return header;
}

// The bytes of the floats the header describes.
std::uint64_t floatBytes(const FloatGridHeader &header) {
    return std::uint64_t{static_cast<std::uint32_t>(header.ncols)} * static_cast<std::uint32_t>(header.nrows) *
           sizeof(float);
}

// Keeps the cells of the sampling rule, in file byte order. Null when the data ends early
// or a request is cancelled.
HeapArray<float> readKeptValues(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request) {
    HeapArray<float> values = allocateArray<float>(frame.count);
    if (!values) return nullptr;
    const KeptRows rows = KeptRows::consecutive(frame, 4, kPollInterval);
    std::size_t k = 0;
    const bool read =
        readKeptRows(stream, rows, request, [&](const std::uint8_t *sample) { std::memcpy(&values[k++], sample, 4); });
    return read ? std::move(values) : nullptr;
}

}  // namespace

bool readHeader(Stream *stream, std::int32_t *ncols, std::int32_t *nrows, float *nodata, std::uint8_t *msbFirst) {
    if (stream == nullptr || !*stream) return false;
    const FloatGridHeader header = parseHeader(*stream);
    if (header.columnsSeen) *ncols = header.ncols;
    if (header.rowsSeen) *nrows = header.nrows;
    *nodata = header.nodata;
    *msbFirst = header.msbFirst;
    return header.columnsSeen && header.rowsSeen;
}

bool readESRIBinaryGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    if (isCompanionHeader(path)) return false;  // the header itself is no grid
    const std::optional<FloatGridHeader> header = readHeaderBeside(path);
    if (!header || header->ncols < 1 || header->nrows < 1) return false;
    // A file beside the grid (a .prj, .stx) is no float grid either: a grid holds its floats.
    if (stream.size() < 0 || static_cast<std::uint64_t>(stream.size()) < floatBytes(*header)) {
        refusal::refuse(closenessOf(path), refusal::shortFile(stream.size(), floatBytes(*header)));
        return false;
    }
    *columns = header->ncols;
    *rows = header->nrows;
    return true;
}

GrayImageRef readESRIBinaryGridImage(Stream &stream, const char *path, const DecodeRequest &request) {
    if (isCompanionHeader(path)) return nullptr;  // the header itself is no grid
    const std::optional<FloatGridHeader> header = readHeaderBeside(path);
    if (!header || header->otherSamples || header->nrows <= 0) return nullptr;
    if (header->ncols <= 0) {
        // The first kept row has no place in an empty buffer.
        printIndexDiagnostic("ESRI Binary", 0);
        return nullptr;
    }
    const std::optional<SamplingFrame> frame = request.frame(header->ncols, header->nrows);
    if (!frame) return nullptr;
    HeapArray<float> values = readKeptValues(stream, *frame, request);
    if (!values) {
        if (stream.size() >= 0 && static_cast<std::uint64_t>(stream.size()) < floatBytes(*header)) {
            refusal::refuse(closenessOf(path), refusal::shortFile(stream.size(), floatBytes(*header)));
        }
        return nullptr;
    }
    // A header that says NODATA nan (as GDAL writes it) marks the NaN cells; NaN equals nothing.
    const bool nanIsNoData = header->nodataSeen && std::isnan(header->nodata);
    GrayBuffer gray =
        scaleESRIBinaryToByte(values.get(), header->nodata, nanIsNoData, header->msbFirst, frame->count, request);
    if (!gray || request.cancelled()) return nullptr;
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

GrayBuffer scaleESRIBinaryToByte(float *values, float nodata, bool nanIsNoData, std::uint8_t swap, std::size_t count,
                                 const DecodeRequest &request) {
    float minimum = kLargestFloat;
    float maximum = -kLargestFloat;
    for (std::size_t i = 0; i < count; ++i) {
        if (swap != 0) swapFloat(&values[i]);
        const float value = values[i];
        if (value == nodata) continue;
        if (value > maximum) maximum = value;
        if (value < minimum) minimum = value;
    }
    request.noteValueRange(minimum, maximum);
    if (request.cancelled()) return nullptr;
    const float range = maximum - minimum;
    // One value (or none): the cells with data are 0 and those without stay white. A range
    // that is not a number (cells of one infinity) still maps, to 0.
    const bool flat = !(range > 0.0f || std::isnan(range));
    const auto draw = [&](auto isNoData) {
        return flat ? mapFlatFloatsToGray(values, count, isNoData)
                    : mapFloatsToGray(values, count, minimum, range, isNoData, wrappedGray);
    };
    if (nanIsNoData) return draw([](float value) { return std::isnan(value); });
    return draw([nodata](float value) { return value == nodata; });
}

void readESRIBinaryGridFacts(Stream &, const char *path, GridFacts &facts) { readHdrGridFacts(path, facts); }
