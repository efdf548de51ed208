#include "grids/ReadRaster.h"

#include <algorithm>

#include "grids/Formats.h"
#include "grids/base/FloatingPoint.h"
#include "grids/decode/Refusal.h"
#include "grids/input/Files.h"

namespace {

// Opens the file at `url` and offers it, from its first byte, to each format of the
// decoders' order that takes files of `contentType`, until `take(format, stream, path)`
// holds or `stop()` does; that format, or null with the refusal saying why. A format that
// knew the file and took it not is refused with `cause(format)` unless it said more.
template <typename Take, typename Cause, typename Stop>
const GridFormat *offer(const char *url, const char *contentType, Take take, Cause cause, Stop stop) {
    const DefaultFloatingPoint floatingPoint;
    refusal::start();
    char path[kPathBufferSize];
    Stream stream = openFile(url, path);
    if (!stream) {
        refusal::cannotOpen(fileSystemRepresentation(url, path, sizeof path) ? path : nullptr);
        return nullptr;
    }
    for (const GridFormat *format : decodeOrder()) {
        if (!acceptsContentType(*format, contentType)) continue;
        stream.rewind();
        refusal::Attempt attempt(format->name, cause(*format));
        if (take(*format, stream, static_cast<const char *>(path))) {
            attempt.succeeded();
            return format;
        }
        if (stop()) return nullptr;
    }
    refusal::giveUp(stream, path);
    return nullptr;
}

// Whether `format` knows the file for a grid and finds its size: the question identifyGrid
// asks of each format.
bool identifies(const GridFormat &format, Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    stream.rewind();
    return (format.identify != nullptr ? format.identify : format.probe)(stream, path, columns, rows);
}

// What the file of `format` and its companions say of where its grid lies, into `facts`,
// whose size the probe has set.
void readStatedFacts(const GridFormat &format, Stream &stream, const char *path, GridFacts &facts) {
    if (format.facts == nullptr) return;
    stream.rewind();
    format.facts(stream, path, facts);
}

// What the grid that `format` drew from `stream` says of itself, beside the range of its
// kept values that the decoder noted.
void readFacts(const GridFormat &format, Stream &stream, const char *path, GridFacts &facts) {
    if (!identifies(format, stream, path, &facts.columns, &facts.rows)) {
        facts.columns = facts.rows = 0;
        return;
    }
    readStatedFacts(format, stream, path, facts);
}

GrayImageRef decode(const char *url, const char *contentType, DecodeRequest request, GridIdentity *identity = nullptr) {
    request.contentType = contentType;
    GrayImageRef image = nullptr;
    // identifyGrid's answer, found on the way: the first format, in the same order, whose
    // probe takes the file. Each format the file passes by is asked, aside from the refusal.
    bool identified = identity == nullptr;
    if (identity != nullptr) *identity = GridIdentity{};
    const auto identifyAs = [&](const GridFormat &format, std::int32_t columns, std::int32_t rows) {
        *identity = GridIdentity{&format, columns, rows, true};
        identified = true;
    };
    const GridFormat *drawn = offer(
        url, contentType,
        [&](const GridFormat &format, Stream &stream, const char *path) {
            // Nothing a reader that gave up noted stays.
            if (request.facts != nullptr) *request.facts = GridFacts{};
            image = format.decode(stream, path, request);
            if (image != nullptr && request.facts != nullptr) readFacts(format, stream, path, *request.facts);
            if (identified) return image != nullptr;
            if (image != nullptr && request.facts != nullptr) {
                // readFacts has asked the probe.
                if (request.facts->columns > 0) identifyAs(format, request.facts->columns, request.facts->rows);
            } else {
                const refusal::Aside aside;
                std::int32_t columns = 0;
                std::int32_t rows = 0;
                if (identifies(format, stream, path, &columns, &rows)) identifyAs(format, columns, rows);
            }
            return image != nullptr;
        },
        [](const GridFormat &format) { return format.damaged; }, [&] { return request.wasCancelled(); });
    // Unknown when the formats after the one that drew, or after a cancellation, were not asked.
    if (identity != nullptr) identity->known = identified || (drawn == nullptr && !request.wasCancelled());
    return image;
}

}  // namespace

GrayImageRef readRaster(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                        const char *contentType) {
    return decode(url, contentType, DecodeRequest{previewRequest, thumbnailRequest});
}

const GridFormat *identifyGrid(const char *url, const char *contentType, std::int32_t *columns, std::int32_t *rows,
                               GridFacts *facts) {
    if (facts != nullptr) *facts = GridFacts{};
    return offer(
        url, contentType,
        [&](const GridFormat &format, Stream &stream, const char *path) {
            if (!identifies(format, stream, path, columns, rows)) return false;
            if (facts != nullptr) {
                facts->columns = *columns;
                facts->rows = *rows;
                readStatedFacts(format, stream, path, *facts);
            }
            return true;
        },
        [](const GridFormat &) { return "its header gives no size"; }, [] { return false; });
}

GrayImageRef readRasterFitting(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                               const char *contentType, std::int32_t maxSide) {
    return decode(url, contentType,
                  DecodeRequest{previewRequest, thumbnailRequest, std::clamp<double>(maxSide, 1.0, MAX_GRID_SIZE)});
}

GrayImageRef readRasterWithFacts(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                                 const char *contentType, std::int32_t maxSide, GridFacts &facts,
                                 GridIdentity *identity) {
    facts = GridFacts{};
    DecodeRequest request{previewRequest, thumbnailRequest, std::clamp<double>(maxSide, 1.0, MAX_GRID_SIZE)};
    request.facts = &facts;
    GrayImageRef image = decode(url, contentType, request, identity);
    if (image == nullptr) facts = GridFacts{};
    return image;
}
