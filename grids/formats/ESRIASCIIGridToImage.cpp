#include "grids/formats/ESRIASCIIGridToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "grids/decode/Gray.h"
#include "grids/formats/ESRIASCIIGridToImageInternal.h"
#include "grids/georef/Companions.h"
#include "grids/input/CharClass.h"
#include "grids/input/Files.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every tenth file row.
constexpr std::int32_t kPollInterval = 10;

bool matchKeyword(Stream &stream, const char (&keyword)[6]) {
    for (int i = 0; i < 5; ++i) {
        if (ascii::toLower(stream.getChar()) != keyword[i]) return false;
    }
    return true;
}

// The spellings of NaN that the number conversion takes whole: "nan" in any case, with a
// sign or not, and "nan(...)" with letters, digits or underscores in the parentheses.
bool isNaNText(std::string_view token) {
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) token.remove_prefix(1);
    if (token.size() < 3 || ascii::toLower(token[0]) != 'n' || ascii::toLower(token[1]) != 'a' ||
        ascii::toLower(token[2]) != 'n') {
        return false;
    }
    token.remove_prefix(3);
    if (token.empty()) return true;
    if (token.size() < 2 || token.front() != '(' || token.back() != ')') return false;
    return std::ranges::all_of(token.substr(1, token.size() - 2), [](char c) {
        return ascii::isDigit(c) || ascii::isUpper(c) || ascii::isLower(c) || c == '_';
    });
}

// A NaN token ("nan", "NaN", "-nan"): GDAL writes cells without a value so. Leaves the
// stream where it was; false when the position cannot be known and restored.
bool atNaNCell(Stream &stream) {
    const std::int64_t start = stream.tell();
    if (start < 0) return false;
    char token[100];
    const bool read = stream.scanToken(token, 99) == Scan::value;
    if (!stream.seek(start, SEEK_SET) || !read) return false;
    return isNaNText(token);
}

// The nodata line is recognised by its leading n, unless what stands there is a NaN cell.
// A grid without the line has the format's default nodata value.
bool readNodataValue(Stream &stream, float &nodata) {
    const int c = stream.getChar();
    stream.ungetChar(c);
    if (ascii::toLower(c) != 'n' || atNaNCell(stream)) {
        nodata = kDefaultNodataValue;
        return true;
    }
    int skipped;
    do {
        skipped = stream.getChar();
    } while (skipped != EOF && !ascii::isSpace(skipped));
    return stream.scanFloat(nodata) == Scan::value;
}

}  // namespace

bool readESRIASCIIGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    // A float grid's .hdr begins as this header does, and holds no cells: a companion
    // header is never a grid of its own.
    if (isCompanionHeader(path)) return false;
    overreadWhiteChars(stream);
    if (!matchKeyword(stream, "ncols")) return false;
    refusal::recognised();
    if (readCount(stream, *columns) != Scan::value) return false;
    overreadWhiteChars(stream);
    if (!matchKeyword(stream, "nrows") || readCount(stream, *rows) != Scan::value) return false;
    overreadWhiteChars(stream);
    for (int line = 0; line < 3; ++line) {
        discardLine(stream);
        overreadWhiteChars(stream);
    }
    return *columns > 0 && *rows > 0;
}

bool identifyESRIASCIIGrid(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    if (!readESRIASCIIGridSize(stream, path, columns, rows)) return false;
    float nodata;
    if (!readNodataValue(stream, nodata) || !atWholeNumber(stream)) {
        refusal::refuse(kRefusalRead, kFirstCellNoNumber);
        return false;
    }
    return true;
}

GrayImageRef readESRIASCIIGridImage(Stream &stream, const char *path, const DecodeRequest &request) {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    if (!readESRIASCIIGridSize(stream, path, &columns, &rows)) return nullptr;
    float nodata;
    if (!readNodataValue(stream, nodata)) return nullptr;
    const std::optional<SamplingFrame> frame = request.frame(columns, rows);
    if (!frame) return nullptr;
    return createGrayScaleImage(readESRIASCIIGrid(stream, columns, rows, request, nodata), frame->width, frame->height);
}

GrayBuffer readESRIASCIIGrid(Stream &stream, std::int32_t columns, std::int32_t rows, const DecodeRequest &request,
                             float nodata) {
    const std::optional<SamplingFrame> frame = request.frame(columns, rows);
    if (!frame) return nullptr;
    const std::size_t count = frame->count;
    const std::int32_t step = frame->step;
    const std::int32_t width = frame->width;
    HeapArray<float> values = allocateArray<float>(count);
    if (!values) return nullptr;

    float minimum = 2147483648.0f;
    float maximum = -2147483648.0f;
    std::size_t index = 0;
    NumberSkipper skipper;
    // A kept row is read to its last kept value; the rest of it is passed over.
    const auto lastKept = static_cast<std::uint64_t>(frame->lastKeptColumn());
    for (std::int32_t r = 0; r < rows; ++r) {
        if (r % kPollInterval == 0 && request.cancelled()) return nullptr;
        NumberSkipper::Result result;
        if (r % step != 0) {
            result = skipper.skip(stream, static_cast<std::uint64_t>(columns));
        } else {
            if (index + static_cast<std::size_t>(width) > count) {
                printIndexDiagnostic("ASCII Grid", static_cast<long>(count));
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
            if (index < count) return nullptr;
            break;
        }
    }
    request.noteValueRange(minimum, maximum);
    return mapFloatsWithNodata(values.get(), count, minimum, maximum, nodata);
}

GrayBuffer scaleFloatToByte(const float *values, float minimum, float maximum, std::int32_t width, std::int32_t height,
                            float nodata) {
    const auto count = cellCount(width, height);
    if (!count) return nullptr;
    return mapFloatsWithNodata(values, *count, minimum, maximum, nodata);
}

void readESRIASCIIGridFacts(Stream &stream, const char *path, GridFacts &facts) {
    LowerLeft lowerLeft;
    // The header's keyword lines, up to the first cell (a word that is no keyword).
    for (int line = 0; line < 16 && overreadWhiteChars(stream); ++line) {
        const int c = stream.getChar();
        stream.ungetChar(c);
        if (!ascii::isLetter(c) || atNaNCell(stream)) break;
        char token[16];
        double value;
        if (stream.scanToken(token, 15) != Scan::value || stream.scanDouble(value) != Scan::value) break;
        for (char *letter = token; *letter != '\0'; ++letter) *letter = static_cast<char>(ascii::toLower(*letter));
        const std::string_view key(token);
        if (key == "nodata_value")
            facts.nodata = value;
        else
            lowerLeft.take(key, value);
    }
    std::optional<Georeference> georeference = georeferenceOf(lowerLeft, facts.rows);
    if (!georeference) {
        if (lowerLeft.any()) facts.noGeoreference = "its header gives no whole position and cell size";
        return;
    }
    readPrjBeside(path, *georeference);
    facts.georeference = std::move(georeference);
}
