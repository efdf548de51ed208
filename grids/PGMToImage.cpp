/*
 * Turns a PGM stream into an 8-bit gray image. The size probe rewinds, passes the magic and leaves
 * the stream at the maxval, which the image reader takes next before choosing the text or the byte
 * raster. Both raster readers thin the grid by the same sampling step, so their buffers match the
 * resampled size the image is made with. Text values are gathered in 16 bits and stretched at the
 * end, while bytes go straight into the gray buffer.
 */
#include "grids/PGMToImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "grids/Arithmetic.h"
#include "grids/CharClass.h"
#include "grids/File.h"
#include "grids/ReadRaster.h"
#include "grids/RowReader.h"

namespace {

// A header or raster number, "%ld" brought to 32 bits.
bool readNumber(Stream &stream, std::int32_t &value) {
    // `value` stays untouched when no number can be scanned.
    long read;
    if (stream.scanLong(read) != 1) return false;
    value = clampToInt32(read);
    return true;
}

// The one white-space character that ends the header of a byte raster: the raster's first
// byte may itself be a white-space value. Writers on some systems end the header line with
// CR LF: the LF then belongs to the line end when the raster is one byte longer than it
// should be. False at the end of input.
bool readRasterSeparator(Stream &stream, std::int32_t width, std::int32_t height) {
    const int c = stream.getChar();
    if (c == EOF) return false;
    // Not a separator, so it is already the first sample and goes back for the raster read.
    if (!ascii::isSpace(c)) stream.ungetChar(c);
    if (c != '\r') return true;
    const std::int64_t here = stream.tell();
    // Without a known position or length the line end can't be judged, so the CR alone counts as
    // the separator.
    if (here < 0 || !stream.seek(0, SEEK_END)) return true;
    const std::int64_t remaining = stream.tell() - here;
    // Fatal, unlike the failures above: the stream now stands at its end and the raster would be
    // read from there.
    if (!stream.seek(here, SEEK_SET)) return false;
    // For a 4 x 3 raster, 13 bytes left after the CR mean the LF is still part of the line end;
    // with 12 left, a byte of value 10 is the first sample and must stay.
    if (remaining == static_cast<std::int64_t>(*cellCount(width, height)) + 1) {
        const int next = stream.getChar();
        if (next != '\n') stream.ungetChar(next);
    }
    return true;
}

}  // namespace

// White space after the comment is left in place, which does no harm before a number because the
// scan passes over leading blanks itself.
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

// Rewinding lets the decoder call this after it has consumed the magic. The outputs are written
// only once every step has held, so a failed probe leaves the caller's values alone.
bool readPGMSize(Stream &stream, std::int32_t *width, std::int32_t *height) {
    stream.rewind();
    stream.getChar();
    stream.getChar();
    std::int32_t columns, rows;
    if (!overreadWhiteCharsAndComments(stream) || !readNumber(stream, columns) || columns <= 0) return false;
    if (!overreadWhiteCharsAndComments(stream) || !readNumber(stream, rows) || rows <= 0) return false;
    // Besides proving that something follows the height, this passes a comment standing before the
    // maxval, so that the decoder can scan that number directly.
    if (!overreadWhiteCharsAndComments(stream)) return false;
    *width = columns;
    *height = rows;
    return true;
}

GrayImageRef readPGMImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest) {
    if (stream.getChar() != 'P') return nullptr;
    const int kind = stream.getChar();
    if (kind != '2' && kind != '5') return nullptr;
    std::int32_t width, height, maxval;
    // A text raster needs a readable maxval too, though its value plays no part in the stretch.
    if (!readPGMSize(stream, &width, &height) || !readNumber(stream, maxval)) return nullptr;
    GrayBuffer gray;
    // The separator is consumed only for byte rasters, and last, after the maxval has passed its
    // check; the number scan of a text raster skips white space by itself. A byte raster with a
    // maxval outside 0..255 leaves `gray` null.
    if (kind == '2') {
        gray = readPGMASCII(stream, width, height, previewRequest, thumbnailRequest);
    } else if (maxval >= 0 && maxval <= 255 && readRasterSeparator(stream, width, height)) {
        gray = readPGMBinary8Bit(stream, width, height, previewRequest, thumbnailRequest);
    }
    return createGrayScaleImage(std::move(gray), resampledWidth(width, height), resampledHeight(width, height));
}

// Text numbers have no fixed width, so the place of a kept one can't be computed: everything
// between kept cells has to be scanned past, whole rows included.
GrayBuffer readPGMASCII(Stream &stream, std::int32_t width, std::int32_t height, RequestRef previewRequest,
                        RequestRef thumbnailRequest) {
    const std::int32_t step = sampleDist(width, height);
    const std::int32_t outWidth = resampledWidth(width, height);
    const std::int32_t outHeight = resampledHeight(width, height);
    const auto count = cellCount(outWidth, outHeight);
    if (!count) return nullptr;
    HeapArray<std::uint16_t> values = allocateArray<std::uint16_t>(*count);
    if (!values) return nullptr;
    std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
    std::size_t index = 0;
    // Every number must be there, kept or not.
    const auto skip = [&](std::int32_t places) {
        std::uint64_t skipped;
        // Nothing to pass counts as success and leaves the stream alone, as happens after every
        // cell when the step is 1.
        return places <= 0 || stream.skipInts(0, static_cast<std::uint64_t>(places), skipped) == 1;
    };
    for (std::int32_t i = 0; i < height; ++i) {
        if (i % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        if (i % step != 0) {
            if (!skip(width)) return nullptr;
            continue;
        }
        // With width 10 and step 3, columns 0, 3, 6 and 9 are kept; two numbers are skipped after
        // each of the first three and none after the last, so the next row starts in the right
        // place.
        for (std::int32_t j = 0; j < width; j += step) {
            std::int32_t value;
            if (!readNumber(stream, value)) return nullptr;
            if (value < minimum) minimum = value;
            if (value > maximum) maximum = value;
            // Checked before the write, so a loop that yields more cells than the resampled size
            // allows ends the decode instead of running past the array.
            if (index >= *count) {
                printIndexDiagnostic("PGM ASCII", static_cast<long>(index));
                return nullptr;
            }
            values[index++] = static_cast<std::uint16_t>(value);
            // The numbers up to the next kept one, or to the row's end.
            if (!skip(std::min(step, width - j) - 1)) return nullptr;
        }
    }
    return scaleToByte(values.get(), minimum, maximum, outWidth, outHeight);
}

GrayBuffer readPGMBinary8Bit(Stream &stream, std::int32_t width, std::int32_t height, RequestRef previewRequest,
                             RequestRef thumbnailRequest) {
    const std::int32_t step = sampleDist(width, height);
    const auto count = cellCount(resampledWidth(width, height), resampledHeight(width, height));
    if (!count) return nullptr;
    GrayBuffer gray = allocateArray<std::uint8_t>(*count);
    if (!gray) return nullptr;
    // With nothing to thin, the raster has the layout of the output and is read in one go; a short
    // read gives null.
    if (step == 1) return stream.read(gray.get(), *count) == *count ? std::move(gray) : nullptr;

    const auto rowBytes = static_cast<std::uint64_t>(width);
    RowReader row(stream, rowBytes, static_cast<std::uint64_t>(step));
    if (!row) return nullptr;
    // The rows between two kept ones: 5000 bytes for width 5000 and step 2.
    const auto skippedBytes = static_cast<std::int64_t>(rowBytes * static_cast<std::uint32_t>(step - 1));
    std::size_t index = 0;
    for (std::int32_t i = 0; i < height; i += step) {
        // `i` moves by the step, so the check falls on common multiples of 10 and the step: every
        // 30th row for step 3.
        if (i % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        if (index >= *count) {
            printIndexDiagnostic("PGM Binary", static_cast<long>(index));
            return nullptr;
        }
        if (!row.read([&](const std::uint8_t *sample) { gray[index++] = *sample; })) return nullptr;
        // No result is looked at here, since fewer rows may remain after the last kept one: with
        // height 5 and step 2, nothing follows row 4.
        row.skip(skippedBytes);
    }
    return gray;
}

GrayBuffer scaleToByte(const std::uint16_t *values, std::int32_t min, std::int32_t max, std::int32_t width,
                       std::int32_t height) {
    const auto count = cellCount(width, height);
    if (!count) return nullptr;
    // A flat grid has no range to divide by.
    if (max <= min) return allocateZeroedArray<std::uint8_t>(*count);
    GrayBuffer gray = allocateArray<std::uint8_t>(*count);
    if (!gray) return nullptr;
    // In 64 bits: text rasters may hold numbers far outside 0..65535, whose products and
    // differences leave 32 bits; each kept cell still gives one byte, its low 8 bits.
    const std::int64_t range = std::int64_t{max} - min;
    for (std::size_t i = 0; i < *count; ++i) {
        // With min 10 and max 210, a value of 60 gives 50 * 255 / 200 = 63. Multiplying before
        // dividing keeps the fraction from being lost too early.
        gray[i] = static_cast<std::uint8_t>((std::int64_t{values[i]} - min) * 255 / range);
    }
    return gray;
}
