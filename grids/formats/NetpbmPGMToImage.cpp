#include "grids/formats/NetpbmPGMToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/formats/PGMToImageInternal.h"
#include "grids/input/CharClass.h"
#include "grids/input/Text.h"
#include "platform/ContentType.h"

namespace {

// The host is asked whether the work is still wanted before every tenth file row, as for
// the classic reader.
constexpr std::int32_t kPollInterval = 10;
constexpr std::int32_t kLargestMaxval = 65535;

struct NetpbmHeader {
    int kind;  // '2' or '5'
    std::int32_t width;
    std::int32_t height;
    std::int32_t maxval;
    // Two comments or more between two header numbers: a header the classic reader refused.
    bool comments;
};

// Skips white space and comments (from "#" through the line end), any number of them;
// returns how many comments it passed, or -1 at the end of input.
int skipWhiteSpaceAndComments(Stream &stream) {
    for (int comments = 0;; ++comments) {
        if (!overreadWhiteChars(stream)) return -1;
        const int c = stream.getChar();
        if (c != '#') {
            stream.ungetChar(c);
            return comments;
        }
        discardLine(stream);
    }
}

// The magic and the three header numbers; the stream is left right after the maxval.
std::optional<NetpbmHeader> readHeader(Stream &stream) {
    stream.rewind();
    if (stream.getChar() != 'P') return std::nullopt;
    NetpbmHeader header{stream.getChar(), 0, 0, 0, false};
    if (header.kind != '2' && header.kind != '5') return std::nullopt;
    for (std::int32_t *number : {&header.width, &header.height, &header.maxval}) {
        const int comments = skipWhiteSpaceAndComments(stream);
        if (comments < 0 || readStrictCount(stream, *number) != Scan::value) return std::nullopt;
        header.comments = header.comments || comments > 1;
    }
    if (header.width < 1 || header.height < 1 || header.maxval < 1 || header.maxval > kLargestMaxval) {
        return std::nullopt;
    }
    return header;
}

// The one white-space character after the maxval that starts a byte raster; a comment may
// stand before it, and its line end is then that character. False when there is none.
bool readRasterDelimiter(Stream &stream, std::int64_t rasterBytes) {
    int c = stream.getChar();
    if (c == '#') c = discardLine(stream);
    if (c == EOF || !ascii::isSpace(c)) return false;
    return c != '\r' || passLineFeedOfCRLF(stream, rasterBytes);
}

// Two bytes a sample, most significant first, stretched between the smallest and largest
// kept sample: (u - min) * 255 / (max - min), truncated; all 0 when they are equal.
GrayBuffer readPGMBinary16Bit(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request) {
    WordStretch<std::uint16_t> stretch(frame.count);
    if (!stretch) return nullptr;
    const KeptRows rows = KeptRows::consecutive(frame, 2, kPollInterval);
    const bool read = readKeptRows(stream, rows, request, [&](const std::uint8_t *sample) {
        stretch.add(static_cast<std::uint16_t>(sample[0] << 8 | sample[1]), false);
    });
    request.noteValueRange(stretch.minimum(), stretch.maximum());
    return read ? stretch.finish([](std::uint16_t) { return false; }) : nullptr;
}

// Whether the file can hold the raster its header describes: every byte of a byte raster
// (one or two a sample, after the one character that ends the header), at least the first
// number of a text raster.
bool holdsRaster(Stream &stream, const NetpbmHeader &header) {
    if (header.kind == '2') {
        long first;
        return skipWhiteSpaceAndComments(stream) >= 0 && stream.scanLong(first) == Scan::value;
    }
    const std::int64_t end = stream.tell();
    const std::int64_t size = stream.size();
    const std::int64_t sampleBytes = header.maxval > 255 ? 2 : 1;
    return end >= 0 && size >= 0 &&
           size - end - 1 >= std::int64_t{header.width} * std::int64_t{header.height} * sampleBytes;
}

}  // namespace

bool readNetpbmPGMSize(Stream &stream, const char *, std::int32_t *width, std::int32_t *height) {
    const std::optional<NetpbmHeader> header = readHeader(stream);
    if (!header) return false;
    refusal::recognised();
    if (!holdsRaster(stream, *header)) {
        refusal::refuse(kRefusalRead, header->kind == '2' ? "its text raster holds no number"
                                                          : "the file holds fewer bytes than its header describes");
        return false;
    }
    *width = header->width;
    *height = header->height;
    return true;
}

GrayImageRef readNetpbmPGMImage(Stream &stream, const char *, const DecodeRequest &request) {
    const std::optional<NetpbmHeader> header = readHeader(stream);
    if (!header) return nullptr;
    // Comments may also stand between the maxval and a text raster, and one right after the
    // maxval of a byte raster (which the classic reader refuses).
    int commentsAfter = header->kind == '2' ? skipWhiteSpaceAndComments(stream) : 0;
    if (header->kind == '5') {
        const int next = stream.getChar();
        stream.ungetChar(next);
        commentsAfter = next == '#' ? 1 : 0;
    }
    // Files of the PGM content type come to the classic reader first: a file whose header
    // that reader reads is its to answer for, also when the raster after it is damaged.
    // Files of any other type (.pnm) it is never offered: this reader reads them all.
    const bool wide = header->kind == '5' && header->maxval > 255;
    const bool classicOffered = ContentTypeConformsTo(request.contentType, kContentTypePGM);
    if (commentsAfter < 0 || (classicOffered && !(header->comments || commentsAfter > 0 || wide))) return nullptr;
    refusal::recognised();
    const std::optional<SamplingFrame> frame = request.frame(header->width, header->height);
    if (!frame) return nullptr;
    const int sampleBytes = wide ? 2 : 1;
    GrayBuffer gray;
    if (header->kind == '2') {
        gray = readPGMASCII(stream, *frame, request);
    } else if (readRasterDelimiter(stream, std::int64_t{header->width} * header->height * sampleBytes)) {
        gray =
            sampleBytes == 1 ? readPGMBinary8Bit(stream, *frame, request) : readPGMBinary16Bit(stream, *frame, request);
    }
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}
