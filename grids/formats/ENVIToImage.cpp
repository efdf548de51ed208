#include "grids/formats/ENVIToImage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/decode/Refusal.h"
#include "grids/formats/ENVIToImageInternal.h"
#include "grids/georef/Companions.h"
#include "grids/input/CharClass.h"
#include "grids/input/Files.h"

namespace {

// The host is asked whether the work is still wanted before every 30th file row, as for
// the classic band raster.
constexpr std::int32_t kPollInterval = 30;

// Keys and values longer than this are none that the reader uses.
constexpr std::size_t kLongestField = 64;

// The keys whose values the reader takes.
bool isUsed(const std::string &key) {
    for (const char *used :
         {"samples", "lines", "bands", "header offset", "data type", "interleave", "byte order", "data ignore value"}) {
        if (key == used) return true;
    }
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && ascii::isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && ascii::isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A key in lower case with its words one blank apart: "Header  Offset" gives "header offset".
std::string normalizedKey(std::string_view key) {
    std::string result;
    for (const char c : trimmed(key)) {
        if (isBlank(c)) {
            if (!result.empty() && result.back() != ' ') result += ' ';
        } else {
            result += static_cast<char>(ascii::toLower(static_cast<unsigned char>(c)));
        }
    }
    return result;
}

// The whole of `text` as a number of the C locale, or nothing.
template <typename Number>
std::optional<Number> numberOf(std::string_view text) {
    Number value;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Sets the header field that `key` names from `value`; false when the value is none this
// reader draws. Other keys are passed over.
bool apply(ENVIHeader &header, const std::string &key, std::string_view value, unsigned &required) {
    const auto positive = [](std::optional<std::int32_t> n) { return n && *n >= 1; };
    if (key == "samples" || key == "lines" || key == "bands") {
        const std::optional<std::int32_t> n = numberOf<std::int32_t>(value);
        if (!positive(n)) return false;
        (key == "samples" ? header.samples : key == "lines" ? header.lines : header.bands) = *n;
        required |= key == "samples" ? 1u : key == "lines" ? 2u : 0u;
    } else if (key == "header offset") {
        const std::optional<std::int64_t> n = numberOf<std::int64_t>(value);
        if (!n || *n < 0) return false;
        header.headerOffset = *n;
    } else if (key == "data type") {
        const std::optional<std::int32_t> n = numberOf<std::int32_t>(value);
        constexpr std::int32_t kDrawn[] = {1, 2, 3, 4, 5, 12, 13};
        if (!n || std::ranges::find(kDrawn, *n) == std::end(kDrawn)) return false;
        header.dataType = *n;
        required |= 4u;
    } else if (key == "interleave") {
        if (ascii::equalIgnoringCase(value, "bsq")) {
            header.interleave = ENVIInterleave::bsq;
        } else if (ascii::equalIgnoringCase(value, "bil")) {
            header.interleave = ENVIInterleave::bil;
        } else if (ascii::equalIgnoringCase(value, "bip")) {
            header.interleave = ENVIInterleave::bip;
        } else {
            return false;
        }
    } else if (key == "byte order") {
        const std::optional<std::int32_t> n = numberOf<std::int32_t>(value);
        if (!n || (*n != 0 && *n != 1)) return false;
        header.msbFirst = *n == 1;
    } else if (key == "data ignore value") {
        const std::optional<double> n = numberOf<double>(value);
        if (!n) return false;
        header.ignoreValue = static_cast<float>(*n);
        header.ignoresNaN = std::isnan(*n);
    }
    return true;
}

// The ENVI header beside the data file: the last extension (of any length) replaced first,
// then added, as GDAL looks for them. A file that opens but is no ENVI header is passed
// over.
std::optional<ENVIHeader> readHeaderBeside(const char *path) {
    if (isCompanionHeader(path)) return std::nullopt;  // a header is not its own data
    for (Stream (*open)(const char *, const char *, std::string *) :
         {openRenamedCompanionFile, openAppendedCompanionFile}) {
        Stream stream = open(path, "hdr", nullptr);
        if (!stream) continue;
        if (std::optional<ENVIHeader> header = readENVIHeader(stream)) {
            refusal::recognised();
            return header;
        }
        char word[4] = {};
        if (stream.readAt(word, sizeof word, 0) == sizeof word && ascii::equalIgnoringCase({word, 4}, "envi")) {
            refusal::refuse(kRefusalRecognised, "its ENVI header gives no size, or a data type, interleave or byte "
                                                "order that is not drawn");
        }
    }
    return std::nullopt;
}

// Where the kept samples of the first band lie.
struct BandPlan {
    SamplingFrame frame;
    KeptRows rows;
};

// Nothing when the header's sizes overflow 64 bits or the data file is shorter than the
// samples they describe: such a claim is refused before anything is allocated.
std::optional<BandPlan> planBand(const ENVIHeader &header, std::int64_t fileSize, const DecodeRequest &request) {
    const auto sample = static_cast<std::uint64_t>(header.sampleBytes());
    const auto columns = static_cast<std::uint64_t>(header.samples);
    const auto bands = static_cast<std::uint64_t>(header.bands);
    std::uint64_t rowBytes, imageBytes, end;
    if (__builtin_mul_overflow(columns * sample, bands, &rowBytes) ||
        __builtin_mul_overflow(rowBytes, static_cast<std::uint64_t>(header.lines), &imageBytes) ||
        __builtin_add_overflow(imageBytes, static_cast<std::uint64_t>(header.headerOffset), &end)) {
        refusal::refuse(kRefusalRecognised, "its header describes more bytes than any file holds");
        return std::nullopt;
    }
    if (fileSize < 0 || end > static_cast<std::uint64_t>(fileSize)) {
        refusal::refuse(kRefusalRead, refusal::shortFile(fileSize, end));
        return std::nullopt;
    }
    const std::optional<SamplingFrame> frame = request.frame(header.samples, header.lines);
    if (!frame) return std::nullopt;
    // A row of the first band: its own (BSQ), one of B band rows (BIL), or every B-th sample
    // of a row of pixels (BIP). Everything fits 64 bits: it lies inside the file.
    const bool bsq = header.interleave == ENVIInterleave::bsq;
    const std::uint64_t rowStride = bsq ? columns * sample : rowBytes;
    const std::uint64_t columnStride = header.interleave == ENVIInterleave::bip ? bands * sample : sample;
    const std::uint64_t keptBytes = static_cast<std::uint64_t>(frame->lastKeptColumn()) * columnStride + sample;
    const auto step = static_cast<std::uint64_t>(frame->step);
    const KeptRows rows{frame->rows,
                        frame->step,
                        keptBytes,
                        columnStride * step,
                        static_cast<std::int64_t>(rowStride * step - keptBytes),
                        kPollInterval,
                        header.headerOffset};
    return BandPlan{*frame, rows};
}

// One-byte samples, as the band raster reader draws them: stretched between the smallest
// and largest with data; kept as they are when those are equal.
GrayBuffer readByteBand(Stream &stream, const BandPlan &plan, const ENVIHeader &header, const DecodeRequest &request) {
    GrayBuffer gray = allocateArray<std::uint8_t>(plan.frame.count);
    if (!gray) return nullptr;
    ByteStretch stretch(gray.get());
    const bool read = readKeptRows(stream, plan.rows, request, [&](const std::uint8_t *sample) {
        stretch.add(*sample, static_cast<float>(*sample) == header.ignoreValue);
    });
    request.noteValueRange(stretch.minimum(), stretch.maximum());
    return read && stretch.finish() ? std::move(gray) : nullptr;
}

// Two-byte samples, signed or not, as the band raster reader draws 16-bit ones: stretched
// between the smallest and largest with data.
template <typename Sample>
GrayBuffer readWordBand(Stream &stream, const BandPlan &plan, const ENVIHeader &header, const DecodeRequest &request) {
    WordStretch<Sample> stretch(plan.frame.count);
    if (!stretch) return nullptr;
    const auto noData = [&](Sample value) { return static_cast<float>(value) == header.ignoreValue; };
    const bool read = readKeptRows(stream, plan.rows, request, [&](const std::uint8_t *sample) {
        const auto value =
            static_cast<Sample>(header.msbFirst ? sample[0] << 8 | sample[1] : sample[1] << 8 | sample[0]);
        stretch.add(value, noData(value));
    });
    request.noteValueRange(stretch.minimum(), stretch.maximum());
    return read ? stretch.finish(noData) : nullptr;
}

// Floats, and 32-bit integers, as the float grid reader draws floats: each sample as a
// 32-bit float, then (v - min) * 255 / (max - min) in float, truncated, low 8 bits, 255
// for ignored cells (NaN ones too when the ignore value is NaN). When the cells with data
// hold one value, they are 0 and ignored cells stay white.
template <typename Sample>
GrayBuffer readFloatBand(Stream &stream, const BandPlan &plan, const ENVIHeader &header, const DecodeRequest &request) {
    HeapArray<float> values = allocateArray<float>(plan.frame.count);
    if (!values) return nullptr;
    std::size_t k = 0;
    const bool read = readKeptRows(stream, plan.rows, request, [&](const std::uint8_t *sample) {
        std::uint8_t bytes[sizeof(Sample)];
        std::memcpy(bytes, sample, sizeof bytes);
        if (header.msbFirst) std::reverse(std::begin(bytes), std::end(bytes));
        Sample value;
        std::memcpy(&value, bytes, sizeof value);
        values[k++] = static_cast<float>(value);
    });
    if (!read) return nullptr;
    const auto ignored = [&](float value) {
        return value == header.ignoreValue || (header.ignoresNaN && std::isnan(value));
    };
    return mapFloatsBetweenExtremes(values.get(), plan.frame.count, ignored, request);
}

}  // namespace

std::optional<ENVIHeader> readENVIHeader(Stream &stream) {
    for (const char letter : std::string_view("envi")) {
        if (ascii::toLower(stream.getChar()) != letter) return std::nullopt;
    }
    ENVIHeader header;
    header.ignoreValue = std::numeric_limits<float>::quiet_NaN();
    unsigned required = 0;
    // The key and the value at hand; longer ones are none that this reader uses, and only
    // their length is kept.
    std::string key, value;
    const auto keep = [](std::string &text, int c) {
        if (text.size() <= kLongestField) text += static_cast<char>(c);
    };
    for (int c = stream.getChar(); c != EOF; c = stream.getChar()) {
        if (c == '\n' || c == '\r') {  // a line without "=" says nothing
            key.clear();
            continue;
        }
        if (c == ';' && trimmed(key).empty()) {  // a comment
            while (c != EOF && c != '\n' && c != '\r') c = stream.getChar();
            stream.ungetChar(c);
            continue;
        }
        if (c != '=') {
            keep(key, c);
            continue;
        }
        // The value runs to the line's end, or from "{" through the next "}", across lines.
        do {
            c = stream.getChar();
        } while (c == ' ' || c == '\t');
        value.clear();
        if (c == '{') {
            for (c = stream.getChar(); c != EOF && c != '}'; c = stream.getChar()) keep(value, c);
        } else {
            for (; c != EOF && c != '\n' && c != '\r'; c = stream.getChar()) keep(value, c);
            stream.ungetChar(c);
        }
        if (key.size() <= kLongestField) {
            const std::string name = normalizedKey(key);
            if (value.size() > kLongestField && isUsed(name)) return std::nullopt;
            if (!apply(header, name, trimmed(value), required)) return std::nullopt;
        }
        key.clear();
    }
    if (required != 7u) return std::nullopt;
    return header;
}

bool readENVISize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<ENVIHeader> header = readHeaderBeside(path);
    if (!header || !planBand(*header, stream.size(), DecodeRequest{})) return false;
    *columns = header->samples;
    *rows = header->lines;
    return true;
}

GrayImageRef readENVIImage(Stream &stream, const char *path, const DecodeRequest &request) {
    const std::optional<ENVIHeader> header = readHeaderBeside(path);
    if (!header) return nullptr;
    const std::optional<BandPlan> plan = planBand(*header, stream.size(), request);
    if (!plan) return nullptr;
    GrayBuffer gray;
    switch (header->dataType) {
    case 1:
        gray = readByteBand(stream, *plan, *header, request);
        break;
    case 2:
        gray = readWordBand<std::int16_t>(stream, *plan, *header, request);
        break;
    case 12:
        gray = readWordBand<std::uint16_t>(stream, *plan, *header, request);
        break;
    case 3:
        gray = readFloatBand<std::int32_t>(stream, *plan, *header, request);
        break;
    case 13:
        gray = readFloatBand<std::uint32_t>(stream, *plan, *header, request);
        break;
    case 4:
        gray = readFloatBand<float>(stream, *plan, *header, request);
        break;
    case 5:
        gray = readFloatBand<double>(stream, *plan, *header, request);
        break;
    }
    return createGrayScaleImage(std::move(gray), plan->frame.width, plan->frame.height);
}

namespace {

// The values of `keys` in an ENVI header's text: "key = value" or "key = {value}" (which
// may span lines), keys in any case and spacing.
std::vector<std::string> valuesOf(std::string_view text, std::initializer_list<std::string_view> keys) {
    std::vector<std::string> values(keys.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos || equals > lineEnd) {
            at = lineEnd + 1;
            continue;
        }
        const std::string key = normalizedKey(text.substr(at, equals - at));
        std::size_t start = equals + 1;
        while (start < text.size() && isBlank(text[start])) ++start;
        std::size_t end = lineEnd;
        if (start < text.size() && text[start] == '{') {
            end = std::min(text.find('}', start), text.size());
            ++start;
        }
        std::size_t index = 0;
        for (const std::string_view wanted : keys) {
            if (key == wanted) values[index] = std::string(trimmed(text.substr(start, end - start)));
            ++index;
        }
        at = std::min(text.find('\n', end), text.size()) + 1;
    }
    return values;
}

// The map info's fields, split at commas and trimmed, with those of the form "name=value"
// apart.
struct MapInfo {
    std::vector<std::string> fields;
    std::vector<std::pair<std::string, std::string>> named;
};

MapInfo splitMapInfo(std::string_view value) {
    MapInfo info;
    std::size_t at = 0;
    while (at <= value.size()) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const std::string field(trimmed(value.substr(at, comma - at)));
        if (const std::size_t equals = field.find('='); equals != std::string::npos) {
            info.named.emplace_back(normalizedKey(field.substr(0, equals)),
                                    std::string(trimmed(std::string_view(field).substr(equals + 1))));
        } else {
            info.fields.push_back(field);
        }
        at = comma + 1;
    }
    return info;
}

// The EPSG codes of a datum as ENVI names it: its geographic CRS and UTM zone 0 north and
// south (0: none).
struct ENVIDatum {
    std::string_view name;
    std::int32_t geographic, utmNorth, utmSouth;
};
constexpr ENVIDatum kENVIDatums[] = {
    {"wgs-84", 4326, 32600, 32700},         {"wgs84", 4326, 32600, 32700},  {"north america 1983", 4269, 26900, 0},
    {"north america 1927", 4267, 26700, 0}, {"wgs-72", 4322, 32200, 32300},
};

const ENVIDatum *datumNamed(std::string_view name) {
    const std::string key = normalizedKey(name);
    for (const ENVIDatum &datum : kENVIDatums) {
        if (key == datum.name) return &datum;
    }
    return nullptr;
}

}  // namespace

void readENVIFacts(Stream &, const char *path, GridFacts &facts) {
    if (isCompanionHeader(path)) return;
    std::optional<std::string> text;
    for (Stream (*open)(const char *, const char *, std::string *) :
         {openRenamedCompanionFile, openAppendedCompanionFile}) {
        Stream stream = open(path, "hdr", nullptr);
        if (!stream) continue;
        if (!readENVIHeader(stream)) continue;
        stream.rewind();
        text = readCompanionText(stream, static_cast<std::size_t>(kMaxCompanionSize));
        break;
    }
    if (!text) return;
    const std::vector<std::string> values =
        valuesOf(*text, {"map info", "coordinate system string", "data ignore value"});
    if (const std::optional<double> ignore = numberOf<double>(values[2])) facts.nodata = *ignore;
    if (values[0].empty()) return;
    const MapInfo info = splitMapInfo(values[0]);
    double numbers[6];  // reference x and y (1-based pixels), easting, northing, pixel width and height
    for (std::size_t i = 0; i < 6; ++i) {
        const std::optional<double> number =
            info.fields.size() > i + 1 ? numberOf<double>(info.fields[i + 1]) : std::nullopt;
        if (!number || !std::isfinite(*number)) {
            facts.noGeoreference = "its map info gives no whole position and pixel size";
            return;
        }
        numbers[i] = *number;
    }
    const auto [xref, yref, easting, northing, xsize, ysize] = numbers;
    double rotation = 0;
    std::string units;
    for (const auto &[name, value] : info.named) {
        if (name == "rotation") rotation = numberOf<double>(value).value_or(0.0);
        if (name == "units") units = normalizedKey(value);
    }
    const double radians = -rotation * std::numbers::pi / 180.0;
    Georeference georeference;
    georeference.source = "map info";
    auto &t = georeference.transform;
    t[1] = std::cos(radians) * xsize;
    t[2] = -std::sin(radians) * xsize;
    t[4] = -std::sin(radians) * ysize;
    t[5] = -std::cos(radians) * ysize;
    // No -0 from a rotation of 0.
    for (const int i : {2, 4}) t[static_cast<std::size_t>(i)] += 0.0;
    t[0] = easting - (xref - 1) * t[1] - (yref - 1) * t[2];
    t[3] = northing - (xref - 1) * t[4] - (yref - 1) * t[5];
    const std::string projection = normalizedKey(info.fields[0]);
    const bool geographic = projection == "geographic lat/lon";
    if (geographic && (units == "seconds" || units == "minutes")) {
        for (double &number : t) number /= units == "seconds" ? 3600.0 : 60.0;
    }
    if (!isUsableTransform(t)) {
        facts.noGeoreference = "its map info gives no pixel size";
        return;
    }
    CrsStatement &crs = georeference.crs;
    if (!values[1].empty()) {
        crs = parsePrjText(values[1], georeference.crsProblem);
        if (crs.kind != CrsStatement::Kind::none) crs.source = "coordinate system string";
    } else if (projection == "utm" && info.fields.size() >= 9) {
        const std::optional<std::int32_t> zone = numberOf<std::int32_t>(info.fields[7]);
        const std::string hemisphere = normalizedKey(info.fields[8]);
        // GDAL's reading of a map info that names no datum: NAD27.
        const ENVIDatum *datum = info.fields.size() >= 10 ? datumNamed(info.fields[9]) : &kENVIDatums[3];
        const bool south = hemisphere == "south";
        const bool metres = units.empty() || units == "meters" || units == "metres";
        if (zone && *zone >= 1 && *zone <= 60 && (south || hemisphere == "north") && datum != nullptr && metres &&
            (south ? datum->utmSouth : datum->utmNorth) != 0) {
            crs.kind = CrsStatement::Kind::epsg;
            crs.epsg = (south ? datum->utmSouth : datum->utmNorth) + *zone;
            crs.source = "map info";
        } else {
            georeference.crsProblem = "its map info's UTM zone, datum or units are not read";
        }
    } else if (geographic) {
        const ENVIDatum *datum = info.fields.size() >= 8 ? datumNamed(info.fields[7]) : &kENVIDatums[0];
        if (datum != nullptr) {
            crs.kind = CrsStatement::Kind::epsg;
            crs.epsg = datum->geographic;
            crs.source = "map info";
        } else {
            georeference.crsProblem = "its map info's datum is not read";
        }
    } else {
        georeference.crsProblem = "its map info's projection " + info.fields[0] + " is not read";
    }
    facts.georeference = std::move(georeference);
}
