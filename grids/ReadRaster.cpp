#include "grids/ReadRaster.h"

#include <algorithm>

#include "grids/Formats.h"
#include "grids/input/Files.h"
#include "platform/ContentType.h"

namespace {

// Opens the file once and offers it, from its first byte, to each decoder in turn.
GrayImageRef decode(const char *url, const char *contentType, const DecodeRequest &request) {
    char path[kPathBufferSize];
    Stream stream = openFile(url, path);
    if (!stream) return nullptr;
    for (const GridFormat *format : decodeOrder()) {
        if (format->contentType != nullptr && !ContentTypeConformsTo(contentType, format->contentType)) continue;
        stream.rewind();
        if (GrayImageRef image = format->decode(stream, path, request)) return image;
    }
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
