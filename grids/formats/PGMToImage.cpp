#include "grids/formats/PGMToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/formats/PGMToImageInternal.h"
#include "grids/georef/Companions.h"
#include "grids/input/CharClass.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every tenth file row.
constexpr std::int32_t kPollInterval = 10;

// A header or raster number, "%ld" brought to 32 bits.
bool readNumber(Stream &stream, std::int32_t &value) { return readCount(stream, value) == Scan::value; }

// The one white-space character that ends the header of a byte raster: the raster's first
// byte may itself be a white-space value. False at the end of input, and for anything but
// white space (a comment right after the maxval, which Netpbm's own reader passes over): the
// raster would be read from the wrong byte.
bool readRasterSeparator(Stream &stream, std::int32_t width, std::int32_t height) {
    const int c = stream.getChar();
    if (c == EOF || !ascii::isSpace(c)) return false;
    return c != '\r' || passLineFeedOfCRLF(stream, std::int64_t{width} * height);
}

// Skips white space and at most one comment (from "#" through the line end). False at the
// end of input before anything else.
bool overreadWhiteCharsAndComments(Stream &stream) {
    if (!overreadWhiteChars(stream)) return false;
    const int c = stream.getChar();
    if (c == '#') {
        discardLine(stream);
    } else {
        stream.ungetChar(c);
    }
    return true;
}

// `count` values to gray: (u - min) * 255 / (max - min), truncated, low 8 bits; all
// 0 when max is not above min.
GrayBuffer scaleToByte(const std::uint16_t *values, std::int32_t min, std::int32_t max, std::size_t count) {
    if (max <= min) return allocateZeroedArray<std::uint8_t>(count);
    GrayBuffer gray = allocateArray<std::uint8_t>(count);
    if (!gray) return nullptr;
    // In 64 bits: text rasters may hold numbers far outside 0..65535, whose products and
    // differences leave 32 bits; each kept cell still gives one byte, its low 8 bits.
    const std::int64_t range = std::int64_t{max} - min;
    for (std::size_t i = 0; i < count; ++i) {
        gray[i] = static_cast<std::uint8_t>((std::int64_t{values[i]} - min) * 255 / range);
    }
    return gray;
}

}  // namespace

bool passLineFeedOfCRLF(Stream &stream, std::int64_t rasterBytes) {
    const std::int64_t here = stream.tell();
    if (here < 0 || !stream.seek(0, SEEK_END)) return true;
    const std::int64_t remaining = stream.tell() - here;
    if (!stream.seek(here, SEEK_SET)) return false;
    if (remaining == rasterBytes + 1) {
        const int next = stream.getChar();
        if (next != '\n') stream.ungetChar(next);
    }
    return true;
}

GrayBuffer readPGMASCII(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request) {
    const std::int32_t step = frame.step;
    HeapArray<std::uint16_t> values = allocateArray<std::uint16_t>(frame.count);
    if (!values) return nullptr;
    std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
    std::size_t index = 0;
    const auto skip = [&](std::int32_t places) {
        std::uint64_t skipped;
        return places <= 0 || stream.skipInts(0, static_cast<std::uint64_t>(places), skipped) == Scan::value;
    };
    for (std::int32_t i = 0; i < frame.rows; ++i) {
        if (i % kPollInterval == 0 && request.cancelled()) return nullptr;
        if (i % step != 0) {
            if (!skip(frame.columns)) return nullptr;
            continue;
        }
        for (std::int32_t j = 0; j < frame.columns; j += step) {
            std::int32_t value;
            if (!readNumber(stream, value)) return nullptr;
            if (value < minimum) minimum = value;
            if (value > maximum) maximum = value;
            if (index >= frame.count) {
                printIndexDiagnostic("PGM ASCII", static_cast<long>(index));
                return nullptr;
            }
            values[index++] = static_cast<std::uint16_t>(value);
            // The numbers up to the next kept one, or to the row's end.
            if (!skip(std::min(step, frame.columns - j) - 1)) return nullptr;
        }
    }
    request.noteValueRange(minimum, maximum);
    return scaleToByte(values.get(), minimum, maximum, frame.count);
}

GrayBuffer readPGMBinary8Bit(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request) {
    GrayBuffer gray = allocateArray<std::uint8_t>(frame.count);
    if (!gray) return nullptr;
    if (frame.step == 1) {
        if (stream.read(gray.get(), frame.count) != frame.count) return nullptr;
        if (request.facts != nullptr) {
            const auto [low, high] = std::minmax_element(gray.get(), gray.get() + frame.count);
            request.noteValueRange(*low, *high);
        }
        return gray;
    }

    const KeptRows rows = KeptRows::consecutive(frame, 1, kPollInterval);
    std::size_t index = 0;
    const auto startRow = [&](std::int64_t) {
        if (index < frame.count) return true;
        printIndexDiagnostic("PGM Binary", static_cast<long>(index));
        return false;
    };
    const bool read =
        readKeptRows(stream, rows, request, startRow, [&](const std::uint8_t *sample) { gray[index++] = *sample; });
    if (read && request.facts != nullptr) {
        const auto [low, high] = std::minmax_element(gray.get(), gray.get() + frame.count);
        request.noteValueRange(*low, *high);
    }
    return read ? std::move(gray) : nullptr;
}

bool readPGMSize(Stream &stream, const char *, std::int32_t *width, std::int32_t *height) {
    stream.rewind();
    stream.getChar();
    stream.getChar();
    std::int32_t columns, rows;
    if (!overreadWhiteCharsAndComments(stream) || !readNumber(stream, columns) || columns <= 0) return false;
    if (!overreadWhiteCharsAndComments(stream) || !readNumber(stream, rows) || rows <= 0) return false;
    if (!overreadWhiteCharsAndComments(stream)) return false;
    *width = columns;
    *height = rows;
    return true;
}

GrayImageRef readPGMImage(Stream &stream, const char *path, const DecodeRequest &request) {
    if (stream.getChar() != 'P') return nullptr;
    const int kind = stream.getChar();
    if (kind != '2' && kind != '5') return nullptr;
    refusal::recognised();
    std::int32_t width, height, maxval;
    if (!readPGMSize(stream, path, &width, &height) || !readNumber(stream, maxval)) return nullptr;
    const std::optional<SamplingFrame> frame = request.frame(width, height);
    if (!frame) return nullptr;
    GrayBuffer gray;
    if (kind == '2') {
        gray = readPGMASCII(stream, *frame, request);
    } else if (maxval >= 0 && maxval <= 255 && readRasterSeparator(stream, width, height)) {
        gray = readPGMBinary8Bit(stream, *frame, request);
    }
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

void readPGMFacts(Stream &, const char *path, GridFacts &facts) {
    const std::optional<std::array<double, 6>> transform = readWorldFileBeside(path, false);
    if (!transform) return;
    Georeference georeference;
    georeference.transform = *transform;
    georeference.source = "world file";
    facts.georeference = std::move(georeference);
}
