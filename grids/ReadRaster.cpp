#include "grids/ReadRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "grids/Arithmetic.h"
#include "grids/BILToImage.h"
#include "grids/E00GridToImage.h"
#include "grids/ESRIASCIIGridToImage.h"
#include "grids/ESRIBinaryGridToImage.h"
#include "grids/File.h"
#include "grids/PGMToImage.h"
#include "grids/SRTMToImage.h"
#include "grids/SurferGridToImage.h"
#include "grids/USGSDEMToImage.h"
#include "platform/ContentType.h"

namespace {

// Every decoder has this shape in the chain; the path serves the formats whose header
// sits in a companion file or whose size is the file's length.
using Decoder = GrayImageRef (*)(Stream &stream, const char *path, RequestRef previewRequest,
                                 RequestRef thumbnailRequest);

// Tried in this order after the PGM decoder.
constexpr Decoder kDecoders[] = {
    readSRTMImage,
    [](Stream &stream, const char *, RequestRef preview, RequestRef thumbnail) {
        return readSurferGridImage(stream, preview, thumbnail);
    },
    [](Stream &stream, const char *, RequestRef preview, RequestRef thumbnail) {
        return readESRIASCIIGridImage(stream, preview, thumbnail);
    },
    readE00GridToImage,
    [](Stream &stream, const char *, RequestRef preview, RequestRef thumbnail) {
        return readUSGSDEMImage(stream, preview, thumbnail);
    },
    readESRIBinaryGridImage,
    // Last: it accepts any file that has a .hdr beside it.
    readBILImage,
};

constexpr std::uint8_t integerSquareRoot(std::uint32_t n) {
    std::uint32_t root = 0;
    while ((root + 1) * (root + 1) <= n) ++root;
    return static_cast<std::uint8_t>(root);
}

// sqrt(i / 255) * 255 is sqrt(255 * i); its integer part is exact in integers.
constexpr std::array<std::uint8_t, 256> kToneCurve = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) table[i] = integerSquareRoot(255 * i);
    return table;
}();

}  // namespace

GrayImageRef readRaster(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                        const char *contentType) {
    char path[kPathBufferSize];
    Stream stream = openFile(url, path);
    if (!stream) return nullptr;
    // Only content of the PGM type is offered to the PGM decoder, first of all.
    if (ContentTypeConformsTo(contentType, kContentTypePGM)) {
        if (GrayImageRef image = readPGMImage(stream, previewRequest, thumbnailRequest)) return image;
    }
    for (const Decoder decode : kDecoders) {
        stream.rewind();
        if (GrayImageRef image = decode(stream, path, previewRequest, thumbnailRequest)) return image;
    }
    return nullptr;
}

namespace {

// The longest side a decode on this thread may give.
thread_local double tSideLimit = MAX_GRID_SIZE;

}  // namespace

GrayImageRef readRasterFitting(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                               const char *contentType, std::int32_t maxSide) {
    const double saved = tSideLimit;
    tSideLimit = std::clamp<double>(maxSide, 1.0, MAX_GRID_SIZE);
    GrayImageRef image = readRaster(previewRequest, thumbnailRequest, url, contentType);
    tSideLimit = saved;
    return image;
}

std::int32_t sampleDist(std::int32_t columns, std::int32_t rows) {
    const double width = columns;
    const double height = rows;
    if (width > tSideLimit || height > tSideLimit) {
        const auto a = static_cast<std::int32_t>(std::ceil(width / tSideLimit));
        const auto b = static_cast<std::int32_t>(std::ceil(height / tSideLimit));
        return std::max(a, b);
    }
    return 1;
}

std::int32_t resampledWidth(std::int32_t columns, std::int32_t rows) {
    const std::int32_t step = sampleDist(columns, rows);
    return columns / step + (columns % step > 0 ? 1 : 0);
}

std::int32_t resampledHeight(std::int32_t columns, std::int32_t rows) {
    const std::int32_t step = sampleDist(columns, rows);
    return rows / step + (rows % step > 0 ? 1 : 0);
}

namespace {
thread_local CancellationPollHook tPollHook = nullptr;
thread_local void *tPollContext = nullptr;
}  // namespace

void setCancellationPollHook(CancellationPollHook hook, void *context) {
    tPollHook = hook;
    tPollContext = context;
}

bool isCancelled(RequestRef previewRequest, RequestRef thumbnailRequest) {
    if (tPollHook != nullptr) tPollHook(tPollContext);
    return (previewRequest != nullptr && RequestIsCancelled(previewRequest)) ||
           (thumbnailRequest != nullptr && RequestIsCancelled(thumbnailRequest));
}

void printIndexDiagnostic(const char *reader, long index) { std::fprintf(stderr, "%s %ld \n", reader, index); }

std::uint8_t toneCurve(std::uint8_t gray) { return kToneCurve[gray]; }

GrayImageRef createGrayScaleImage(GrayBuffer buffer, std::int32_t width, std::int32_t height) {
    if (!buffer || width <= 0 || height <= 0) return nullptr;
    const std::size_t count = *cellCount(width, height);
    std::uint8_t *pixels = buffer.get();
    for (std::size_t i = 0; i < count; ++i) pixels[i] = kToneCurve[pixels[i]];
    GrayImageRef image = GrayImageCreateWithBuffer(pixels, width, height);
    if (image != nullptr) buffer.release();
    return image;
}
