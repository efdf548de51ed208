#include "grids/formats/BILToImage.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "grids/base/Arithmetic.h"
#include "grids/decode/ByteOrder.h"
#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/decode/Refusal.h"
#include "grids/formats/BILToImageInternal.h"
#include "grids/input/Files.h"

namespace {

// The host is asked whether the work is still wanted before every 30th file row.
constexpr std::int32_t kPollInterval = 30;

bool isNamedBandRaster(const char *path) { return hasExtension(path, {".bil", ".bip", ".bsq"}); }

// The header beside the data. Why there is none is noted: a header that cannot be read,
// or, for a file named as a band raster, none at all.
bool readHeaderBeside(const char *path, BILHeader &header) {
    std::string why;
    Stream stream = openCompanionFile(path, "hdr", &why);
    if (!stream) {
        if (!why.empty()) {
            refusal::refuse(kRefusalRecognised, why);
        } else if (isNamedBandRaster(path)) {
            refusal::refuse(kRefusalNamed, "no header " + companionName(path, "hdr") + " beside it");
        }
        return false;
    }
    if (!readHeaderFile(stream, header)) return false;
    // A header of another format beside the data (ENVI's) gives no size of its own.
    if (header.ncols > 0 && header.nrows > 0) refusal::recognised();
    return true;
}

// Data that falls short of its header is a band raster's fault for a file named as one; for
// any other name the header may be another format's (a float grid's looks the same).
int closenessOf(const char *path) { return isNamedBandRaster(path) ? kRefusalRead : kRefusalRecognised; }

// The bytes the header describes: every band of every row, after the bytes it skips.
std::uint64_t describedBytes(const BILHeader &header) {
    const std::uint64_t rows = header.layout == kLayoutBSQ
                                   ? std::uint64_t{header.nrows} * header.nbands * header.bandrowbytes
                                   : std::uint64_t{header.nrows} * header.totalrowbytes;
    return header.skipbytes + rows;
}

// Where the kept cells of the first band lie, and where they go.
struct RowPlan {
    SamplingFrame frame;
    KeptRows rows;
};

// The row sizes are defined in 32-bit arithmetic; a header whose products or seek amounts
// would wrap describes no file that can be read, and gets no plan.
std::optional<RowPlan> planRows(const BILHeader &header, const DecodeRequest &request) {
    if (header.ncols > kInt32Max || header.nrows > kInt32Max) return std::nullopt;
    const std::optional<SamplingFrame> frame =
        request.frame(static_cast<std::int32_t>(header.ncols), static_cast<std::int32_t>(header.nrows));
    if (!frame) return std::nullopt;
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
    const std::int32_t step = frame->step;
    const KeptRows rows{frame->rows,
                        step,
                        static_cast<std::uint64_t>(rowBytes),
                        std::uint64_t{sampleBytes} * static_cast<std::uint32_t>(step),
                        step * stride - rowBytes,
                        kPollInterval,
                        header.skipbytes};
    return RowPlan{*frame, rows};
}

}  // namespace

bool readBILSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    if (isCompanionHeader(path)) return false;  // the header itself is no raster
    BILHeader header;
    if (!readHeaderBeside(path, header) || header.ncols < 1 || header.nrows < 1 || header.ncols > kInt32Max ||
        header.nrows > kInt32Max) {
        return false;
    }
    // A file beside the raster (a .prj, .stx, .blw) is no band raster: a raster holds at
    // least the samples of its first band.
    const std::uint64_t firstBand = std::uint64_t{header.skipbytes} + std::uint64_t{header.nrows} * header.ncols *
                                                                          static_cast<std::uint64_t>(header.nbits) / 8;
    if (stream.size() < 0 || static_cast<std::uint64_t>(stream.size()) < firstBand) {
        refusal::refuse(closenessOf(path), refusal::shortFile(stream.size(), firstBand));
        return false;
    }
    *columns = static_cast<std::int32_t>(header.ncols);
    *rows = static_cast<std::int32_t>(header.nrows);
    return true;
}

GrayImageRef readBILImage(Stream &stream, const char *path, const DecodeRequest &request) {
    if (isCompanionHeader(path)) return nullptr;  // the header itself is no raster
    BILHeader header;
    if (!readHeaderBeside(path, header)) return nullptr;
    if (header.nbands > 1 && header.layout == kLayoutBIP) return nullptr;
    GrayBuffer gray;
    if (header.nbits == 8) {
        gray = read8BitGrid(stream, header, request);
    } else if (header.nbits == 16) {
        gray = read16BitGrid(stream, header, header.byteorder != 0, request);
    }
    const std::optional<RowPlan> plan = planRows(header, request);
    if (!gray || !plan) {
        if (header.nbits != 8 && header.nbits != 16) {
            refusal::refuse(kRefusalRecognised, "samples of " + std::to_string(header.nbits) + " bits are not drawn");
        } else if (stream.size() >= 0 && static_cast<std::uint64_t>(stream.size()) < describedBytes(header)) {
            refusal::refuse(closenessOf(path), refusal::shortFile(stream.size(), describedBytes(header)));
        }
        return nullptr;
    }
    return createGrayScaleImage(std::move(gray), plan->frame.width, plan->frame.height);
}

GrayBuffer read8BitGrid(Stream &stream, const BILHeader &header, const DecodeRequest &request) {
    if (header.nbits != 8) return nullptr;
    const std::optional<RowPlan> plan = planRows(header, request);
    if (!plan) return nullptr;
    const std::size_t count = plan->frame.count;
    GrayBuffer gray = allocateArray<std::uint8_t>(count);
    if (!gray) return nullptr;

    ByteStretch stretch(gray.get());
    const bool read = readKeptRows(stream, plan->rows, request, [&](const std::uint8_t *sample) {
        stretch.add(*sample, static_cast<float>(*sample) == header.nodata);
    });
    request.noteValueRange(stretch.minimum(), stretch.maximum());
    return read && stretch.finish() ? std::move(gray) : nullptr;
}

GrayBuffer read16BitGrid(Stream &stream, const BILHeader &header, bool swap, const DecodeRequest &request) {
    if (header.nbits != 16) return nullptr;
    const std::optional<RowPlan> plan = planRows(header, request);
    if (!plan) return nullptr;
    WordStretch<std::int16_t> stretch(plan->frame.count);
    if (!stretch) return nullptr;
    // -32768 stands for a cell without data, and is drawn white.
    constexpr std::int16_t kNoData = std::numeric_limits<std::int16_t>::min();
    const bool read = readKeptRows(stream, plan->rows, request, [&](const std::uint8_t *sample) {
        auto value = static_cast<std::int16_t>(sample[0] | sample[1] << 8);
        if (swap) value = swapShort(value);
        const bool noData = static_cast<float>(value) == header.nodata;
        stretch.add(noData ? kNoData : value, noData);
    });
    if (!read) return nullptr;
    request.noteValueRange(stretch.minimum(), stretch.maximum());
    return stretch.finish([](std::int16_t value) { return value == kNoData; });
}

void readBILFacts(Stream &, const char *path, GridFacts &facts) { readHdrGridFacts(path, facts); }
