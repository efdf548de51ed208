#include "grids/formats/E00GridToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "grids/decode/Gray.h"
#include "grids/formats/E00Fields.h"
#include "grids/formats/E00Source.h"
#include "grids/georef/Companions.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every tenth file row.
constexpr std::int32_t kPollInterval = 10;

// Reads lines until one starts with "GRD"; false when the lines run out first.
bool searchGRD(E00Source &source) {
    for (const char *line; (line = source.nextLine()) != nullptr;) {
        if (std::strncmp(line, "GRD", 3) == 0) return true;
    }
    return false;
}

struct GridHeader {
    std::int32_t columns;
    std::int32_t rows;
    float nodata;
};

// The grid header line, "%ld%ld%*d%f", and the three lines after it (cell size and
// corners). `line` is the stream the lines are scanned through.
std::optional<GridHeader> readGridHeader(E00Source &source, Stream &line) {
    if (!searchGRD(source)) return std::nullopt;
    const char *text = source.nextLine();
    GridHeader header;
    if (text == nullptr || !line.replaceText(text) || readCount(line, header.columns) != Scan::value ||
        readCount(line, header.rows) != Scan::value || line.skipInt(0) != Scan::value ||
        line.scanFloat(header.nodata) != Scan::value) {
        return std::nullopt;
    }
    for (int skipped = 0; skipped < 3; ++skipped) {
        if (source.nextLine() == nullptr) return std::nullopt;
    }
    return header;
}

// The values of one line, as "%f%f%f%f%f" reads them: up to five, up to the first text
// that is no number. Only those whose bit is set in `kept` are wanted; the others are
// passed over unconverted, which finds the same numbers. A line as ARC writes it is read
// where it lies; any other goes through the stream's full rules.
int readLineValues(std::string_view text, Stream &line, float (&values)[5], std::uint32_t kept) {
    const int fields = readE00Fields(text, kept, values);
    if (fields >= 0) return fields;
    if (!line.replaceText(text)) return 0;
    int found = 0;
    while (found < 5 && ((kept >> found & 1u) != 0 ? line.scanFloat(values[found]) : line.skipFloat()) == Scan::value) {
        ++found;
    }
    return found;
}

// The PRJ section that follows the grid's end (EOG): its lines up to EOP, or nothing when
// another section follows or it runs longer than a CRS may.
std::string readPRJSection(E00Source &source) {
    const auto startsWith = [](const char *line, const char *word) {
        return std::strncmp(line, word, std::strlen(word)) == 0;
    };
    const char *line = source.nextLine();
    // What is left of the grid's last row, then its end.
    for (int passed = 0; line != nullptr && !startsWith(line, "EOG") && passed < 4; ++passed) line = source.nextLine();
    if (line == nullptr || !startsWith(line, "EOG")) return {};
    line = source.nextLine();
    if (line == nullptr || !startsWith(line, "PRJ")) return {};
    std::string text;
    while ((line = source.nextLine()) != nullptr && !startsWith(line, "EOP")) {
        text += line;
        text += '\n';
        if (text.size() > kMaxCrsTextLength) return {};
    }
    return line != nullptr ? text : std::string();
}

// A value is valid when it lies above the nodata value and above -1e36.
bool isValidE00GridValue(float value, float nodata) { return value > nodata && static_cast<double>(value) > -1e36; }

// The mapping of the ESRI ASCII grid: 255 for the nodata value, where every invalid cell
// was put.
GrayBuffer scaleE00FloatToByte(const float *values, float minimum, float maximum, std::size_t count, float nodata) {
    return mapFloatsWithNodata(values, count, minimum, maximum, nodata);
}

}  // namespace

bool readE00GridSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    E00Source source(stream);
    if (!source) return false;
    refusal::recognised();
    if (!searchGRD(source)) return false;
    const char *text = source.nextLine();
    Stream line = Stream::ofText("");
    std::int32_t width, height;
    if (text == nullptr || !line.replaceText(text) || readCount(line, width) != Scan::value ||
        readCount(line, height) != Scan::value) {
        return false;
    }
    *columns = width;
    *rows = height;
    return true;
}

GrayImageRef readE00GridToImage(Stream &stream, const char *, const DecodeRequest &request) {
    E00Source source(stream);
    if (!source) return nullptr;
    refusal::recognised();
    Stream line = Stream::ofText("");
    const std::optional<GridHeader> header = readGridHeader(source, line);
    if (!header) return nullptr;
    const std::optional<SamplingFrame> frame = request.frame(header->columns, header->rows);
    if (!frame) return nullptr;
    const std::int32_t step = frame->step;
    HeapArray<float> values = allocateArray<float>(frame->count);
    if (!values) return nullptr;
    // Cells that no line reaches, when the lines run out early, are without data.
    std::fill(values.get(), values.get() + frame->count, header->nodata);

    float minimum = 2147483648.0f;
    float maximum = -2147483648.0f;
    std::size_t stored = 0;
    bool linesLeft = true;
    for (std::int32_t j = 0; j < header->rows && linesLeft; ++j) {
        if (j % kPollInterval == 0 && request.cancelled()) return nullptr;
        const bool keptRow = j % step == 0;
        // Every row starts on a line of its own; values left on its last line are dropped.
        // `phase` is the place of column i within the step: kept at 0.
        std::int32_t phase = 0;
        for (std::int32_t i = 0; i < header->columns;) {
            const char *text = source.nextLine();
            if (text == nullptr) {
                linesLeft = false;
                break;
            }
            std::uint32_t kept = 0;
            if (keptRow) {
                for (std::int64_t v = phase == 0 ? 0 : step - phase; v < 5; v += step) kept |= 1u << v;
            }
            float read[5];
            const int found = std::min(readLineValues(text, line, read, kept), header->columns - i);
            for (int v = 0; v < found; ++v) {
                if ((kept >> v & 1u) == 0) continue;
                if (stored == frame->count) {
                    printIndexDiagnostic("E00 Grid", static_cast<long>(frame->count + 1));
                    return nullptr;
                }
                const float value = read[v];
                if (!isValidE00GridValue(value, header->nodata)) {
                    values[stored++] = header->nodata;
                    continue;
                }
                values[stored++] = value;
                if (value < minimum) minimum = value;
                if (value > maximum) maximum = value;
            }
            i += found;
            for (phase += found; phase >= step;) phase -= step;
        }
    }
    request.noteValueRange(minimum, maximum);
    if (request.facts != nullptr && linesLeft) request.facts->crsSection = readPRJSection(source);
    GrayBuffer gray = scaleE00FloatToByte(values.get(), minimum, maximum, frame->count, header->nodata);
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

void readE00GridFacts(Stream &stream, const char *, GridFacts &facts) {
    E00Source source(stream);
    if (!source || !searchGRD(source)) return;
    Stream line = Stream::ofText("");
    double numbers[5] = {};  // nodata; xmin, ymin; xmax, ymax
    const char *text = source.nextLine();
    if (text == nullptr || !line.replaceText(text) || line.skipInt(0) != Scan::value ||
        line.skipInt(0) != Scan::value || line.skipInt(0) != Scan::value ||
        line.scanDouble(numbers[0]) != Scan::value) {
        return;
    }
    facts.nodata = numbers[0];
    if (source.nextLine() == nullptr) return;  // the cell size, which the corners make exact
    for (int corner = 0; corner < 2; ++corner) {
        text = source.nextLine();
        if (text == nullptr || !line.replaceText(text) || line.scanDouble(numbers[1 + 2 * corner]) != Scan::value ||
            line.scanDouble(numbers[2 + 2 * corner]) != Scan::value) {
            return;
        }
    }
    const double xmin = numbers[1], ymin = numbers[2], xmax = numbers[3], ymax = numbers[4];
    Georeference georeference;
    if (!facts.crsSection.empty()) {
        georeference.crs = parsePrjText(facts.crsSection, georeference.crsProblem);
        if (georeference.crs.kind != CrsStatement::Kind::none) georeference.crs.source = "PRJ section";
        facts.crsSection.clear();
    }
    georeference.transform = northUp(xmin, ymax, (xmax - xmin) / facts.columns, (ymax - ymin) / facts.rows);
    georeference.source = "header";
    if (!isUsableTransform(georeference.transform) || !(xmax > xmin) || !(ymax > ymin)) {
        facts.noGeoreference = "its header's corners span no area";
        return;
    }
    facts.georeference = std::move(georeference);
}
