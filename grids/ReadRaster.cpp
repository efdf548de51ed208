#include "grids/ReadRaster.h"

#include <algorithm>

#include "grids/Formats.h"
#include "grids/base/FloatingPoint.h"
#include "grids/decode/Refusal.h"
#include "grids/input/Files.h"

namespace {

// Opens the file once and offers it, from its first byte, to each decoder in turn.
// Why it gave none is left for the tools (refusal::).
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

// What the grid that `format` drew from `stream` says of itself, beside the range of its
// kept values that the decoder noted.
void readFacts(const GridFormat &format, Stream &stream, const char *path, GridFacts &facts) {
    stream.rewind();
    if (!(format.identify != nullptr ? format.identify : format.probe)(stream, path, &facts.columns, &facts.rows)) {
        facts.columns = facts.rows = 0;
        return;
    }
    if (format.facts == nullptr) return;
    stream.rewind();
    format.facts(stream, path, facts);
}

GrayImageRef decode(const char *url, const char *contentType, DecodeRequest request) {
    request.contentType = contentType;
    GrayImageRef image = nullptr;
    offer(
        url, contentType,
        [&](const GridFormat &format, Stream &stream, const char *path) {
            // Nothing a reader that gave up noted stays.
            if (request.facts != nullptr) *request.facts = GridFacts{};
            image = format.decode(stream, path, request);
            if (image != nullptr && request.facts != nullptr) readFacts(format, stream, path, *request.facts);
            return image != nullptr;
        },
        [](const GridFormat &format) { return format.damaged; }, [&] { return request.wasCancelled(); });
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
            if (!(format.identify != nullptr ? format.identify : format.probe)(stream, path, columns, rows))
                return false;
            if (facts != nullptr) readFacts(format, stream, path, *facts);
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
                                 const char *contentType, std::int32_t maxSide, GridFacts &facts) {
    facts = GridFacts{};
    DecodeRequest request{previewRequest, thumbnailRequest, std::clamp<double>(maxSide, 1.0, MAX_GRID_SIZE)};
    request.facts = &facts;
    GrayImageRef image = decode(url, contentType, request);
    if (image == nullptr) facts = GridFacts{};
    return image;
}
