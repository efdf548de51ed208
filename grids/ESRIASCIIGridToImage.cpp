#include "grids/ESRIASCIIGridToImage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "grids/Arithmetic.h"
#include "grids/CharClass.h"
#include "grids/File.h"
#include "grids/ReadRaster.h"

namespace {

bool matchKeyword(Stream &stream, const char (&keyword)[6]) {
    for (int i = 0; i < 5; ++i) {
        if (ascii::toLower(stream.getChar()) != keyword[i]) return false;
    }
    return true;
}

bool readCount(Stream &stream, std::int32_t *count) {
    long value;
    if (stream.scanLong(value) != 1) return false;
    *count = clampToInt32(value);
    return true;
}

// A token that the number conversion takes whole for NaN ("nan", "NaN", "NAN"): GDAL
// writes cells without a value so. Leaves the stream where it was; false when the
// position cannot be known and restored.
bool atNaNCell(Stream &stream) {
    const std::int64_t start = stream.tell();
    if (start < 0) return false;
    char token[100];
    const bool read = stream.scanToken(token, 99) == 1;
    if (!stream.seek(start, SEEK_SET) || !read) return false;
    char *end = nullptr;
    return std::isnan(std::strtof(token, &end)) && *end == '\0';
}

// The nodata line is recognised by its leading n, unless what stands there is a NaN cell.
// A grid without the line has no nodata value: NaN, which no cell equals.
bool readNodataValue(Stream &stream, float &nodata) {
    const int c = stream.getChar();
    stream.ungetChar(c);
    if (ascii::toLower(c) != 'n' || atNaNCell(stream)) {
        nodata = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    int skipped;
    do {
        skipped = stream.getChar();
    } while (skipped != EOF && !ascii::isSpace(skipped));
    return stream.scanFloat(nodata) == 1;
}

}  // namespace

bool readESRIASCIIGridSize(Stream &stream, std::int32_t *columns, std::int32_t *rows) {
    overreadWhiteChars(stream);
    if (!matchKeyword(stream, "ncols") || !readCount(stream, columns)) return false;
    overreadWhiteChars(stream);
    if (!matchKeyword(stream, "nrows") || !readCount(stream, rows)) return false;
    overreadWhiteChars(stream);
    for (int line = 0; line < 3; ++line) {
        discardLine(stream);
        overreadWhiteChars(stream);
    }
    return isGridSize(*columns, *rows);
}

GrayImageRef readESRIASCIIGridImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest) {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    if (!readESRIASCIIGridSize(stream, &columns, &rows)) return nullptr;
    float nodata;
    if (!readNodataValue(stream, nodata)) return nullptr;
    GrayBuffer gray = readESRIASCIIGrid(stream, columns, rows, previewRequest, thumbnailRequest, nodata);
    return createGrayScaleImage(std::move(gray), resampledWidth(columns, rows), resampledHeight(columns, rows));
}

GrayBuffer readESRIASCIIGrid(Stream &stream, std::int32_t columns, std::int32_t rows, RequestRef previewRequest,
                             RequestRef thumbnailRequest, float nodata) {
    const std::int32_t step = sampleDist(columns, rows);
    const std::int32_t width = resampledWidth(columns, rows);
    const std::int32_t height = resampledHeight(columns, rows);
    const auto count = cellCount(width, height);
    if (!count) return nullptr;
    HeapArray<float> values = allocateArray<float>(*count);
    if (!values) return nullptr;

    float minimum = 2147483648.0f;
    float maximum = -2147483648.0f;
    std::size_t index = 0;
    NumberSkipper skipper;
    // A kept row is read to its last kept value; the rest of it is passed over.
    const auto lastKept = static_cast<std::uint64_t>((columns - 1) / step * step);
    for (std::int32_t r = 0; r < rows; ++r) {
        if (r % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        NumberSkipper::Result result;
        if (r % step != 0) {
            result = skipper.skip(stream, static_cast<std::uint64_t>(columns));
        } else {
            if (index + static_cast<std::size_t>(width) > *count) {
                printIndexDiagnostic("ASCII Grid", static_cast<long>(*count));
                return nullptr;
            }
            float *row = values.get() + index;
            if (skipper.read(stream, 0, lastKept + 1, static_cast<std::uint64_t>(step), row) !=
                NumberSkipper::Result::passed) {
                return nullptr;
            }
            for (std::int32_t k = 0; k < width; ++k) {
                const float value = row[k];
                if (value == nodata) continue;
                if (value < minimum) minimum = value;
                if (value > maximum) maximum = value;
            }
            index += static_cast<std::size_t>(width);
            result = skipper.skip(stream, static_cast<std::uint64_t>(columns) - lastKept - 1);
        }
        if (result == NumberSkipper::Result::end) return nullptr;
        // Stuck at text that is no number, the next kept cell cannot be read; if none is
        // left the rest of the grid changes nothing.
        if (result == NumberSkipper::Result::stuck) {
            if (index < *count) return nullptr;
            break;
        }
    }
    return scaleFloatToByte(values.get(), minimum, maximum, width, height, nodata);
}

GrayBuffer scaleFloatToByte(const float *values, float minimum, float maximum, std::int32_t width, std::int32_t height,
                            float nodata) {
    const auto count = cellCount(width, height);
    if (!count) return nullptr;
    const float range = maximum - minimum;
    if (!(range > 0.0f)) return allocateZeroedArray<std::uint8_t>(*count);
    GrayBuffer gray = allocateArray<std::uint8_t>(*count);
    if (!gray) return nullptr;
    for (std::size_t i = 0; i < *count; ++i) {
        const float value = values[i];
        gray[i] = value == nodata ? std::uint8_t{255}
                                  : static_cast<std::uint8_t>(truncToInt32((value - minimum) * 255.0f / range));
    }
    return gray;
}
