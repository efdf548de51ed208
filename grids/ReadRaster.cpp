#include "grids/ReadRaster.h"

#include <algorithm>

#include "grids/Formats.h"
#include "grids/base/FloatingPoint.h"
#include "grids/decode/Refusal.h"
#include "grids/input/Files.h"
#include "platform/ContentType.h"

namespace {

// Opens the file once and offers it, from its first byte, to each decoder in turn.
// Why it gave none is left for the tools (refusal::).
GrayImageRef decode(const char *url, const char *contentType, const DecodeRequest &request) {
    const DefaultFloatingPoint floatingPoint;
    refusal::start();
    char path[kPathBufferSize];
    Stream stream = openFile(url, path);
    if (!stream) {
        refusal::cannotOpen(fileSystemRepresentation(url, path, sizeof path) ? path : nullptr);
        return nullptr;
    }
    for (const GridFormat *format : decodeOrder()) {
        if (format->contentType != nullptr && !ContentTypeConformsTo(contentType, format->contentType)) continue;
        stream.rewind();
        refusal::Attempt attempt(format->name, format->damaged);
        if (GrayImageRef image = format->decode(stream, path, request)) {
            attempt.succeeded();
            return image;
        }
    }
    refusal::giveUp(stream, path);
    return nullptr;
}

}  // namespace

GrayImageRef readRaster(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                        const char *contentType) {
    return decode(url, contentType, DecodeRequest{previewRequest, thumbnailRequest});
}

GrayImageRef readRasterFitting(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                               const char *contentType, std::int32_t maxSide) {
    return decode(url, contentType,
                  DecodeRequest{previewRequest, thumbnailRequest, std::clamp<double>(maxSide, 1.0, MAX_GRID_SIZE)});
}
