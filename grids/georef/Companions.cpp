/*
 * Turns the text files beside a grid into its placement: a .prj into a CRS statement, a world file
 * into a six-number transform. readPrjBeside reads the .prj and gives it to parsePrjText, which
 * keeps WKT as text and sends the rest to the ArcInfo keyword parser; a refusal comes back as a
 * statement of kind none with a problem text. World files share only the word and number readers
 * and the size-limited reading with that path. Since readPrjBeside may rescale the transform, the
 * transform has to be in place before it is called.
 */
#include "grids/georef/Companions.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "grids/input/CharClass.h"
#include "grids/input/Files.h"
#include "grids/input/Stream.h"

namespace {

// The text's words, split at blanks and line ends.
std::vector<std::string_view> wordsOf(std::string_view text) {
    // The words are views into the caller's text, which has to outlive them. Runs of blanks give
    // no empty words.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && ascii::isSpace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !ascii::isSpace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A number as the C locale reads it, the whole word; Fortran's D exponent is not taken here.
std::optional<double> numberOf(std::string_view word) {
    // from_chars accepts a minus sign but no plus, so a leading plus is dropped first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The end check refuses a word with a tail, such as 10N or 1.5D3, and isfinite refuses the inf
    // and nan that from_chars reads as numbers.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string upper(std::string_view word) {
    std::string out(word);
    for (char &c : out) c = static_cast<char>(ascii::toUpper(static_cast<unsigned char>(c)));
    return out;
}

// The PROJ datum terms and the EPSG code ranges of a datum ArcInfo names.
struct Datum {
    const char *name;
    const char *proj;         // +datum=... or an ellipsoid with its shift
    std::int32_t geographic;  // EPSG code of its geographic CRS
    std::int32_t utmNorth;    // EPSG code of its UTM zone 0 north (zone added), 0: none
    std::int32_t utmSouth;
};
// datumOf picks rows by index for the spheroids, so the order matters. The zone is added to the
// UTM base: WGS84 zone 33 south is 32700 + 33 = 32733. A base of 0 leads to a PROJ string instead.
constexpr Datum kDatums[] = {
    {"NAD27", "+datum=NAD27", 4267, 26700, 0},
    {"NAD83", "+datum=NAD83", 4269, 26900, 0},
    {"WGS84", "+datum=WGS84", 4326, 32600, 32700},
    {"WGS72", "+ellps=WGS72 +towgs84=0,0,4.5,0,0,0.554,0.2263", 4322, 32200, 32300},
};

// The datum an ArcInfo .prj names, or the one its spheroid implies in the files it wrote.
const Datum *datumOf(const std::string &datum, const std::string &spheroid) {
    for (const Datum &known : kDatums) {
        if (datum == known.name) return &known;
    }
    // A datum that is named but not in the table ends the search; going on to the spheroid would
    // put a guess in place of what the text states.
    if (!datum.empty()) return nullptr;
    if (spheroid == "CLARKE1866") return &kDatums[0];
    if (spheroid == "GRS80") return &kDatums[1];
    if (spheroid == "WGS84") return &kDatums[2];
    if (spheroid == "WGS72") return &kDatums[3];
    return nullptr;
}

CrsStatement epsgStatement(std::int32_t code) {
    CrsStatement crs;
    crs.kind = CrsStatement::Kind::epsg;
    crs.epsg = code;
    return crs;
}

// ArcInfo's keyword lines: one keyword and its value a line, "Parameters" and the lines
// after it ending them.
CrsStatement parseArcInfoKeywords(std::string_view text, std::string &problem, bool *arcSeconds) {
    std::string projection, datum, spheroid, units;
    std::optional<double> zone, fipsZone, yshift;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> words = wordsOf(text.substr(start, end - start));
        start = end + 1;
        if (words.empty()) continue;
        const std::string keyword = upper(words[0]);
        if (keyword == "PARAMETERS") break;
        const std::string value = words.size() > 1 ? upper(words[1]) : std::string();
        const std::optional<double> number = words.size() > 1 ? numberOf(words[1]) : std::nullopt;
        for (auto [name, field] : {std::pair{"PROJECTION", &projection}, std::pair{"DATUM", &datum},
                                   std::pair{"SPHEROID", &spheroid}, std::pair{"UNITS", &units}}) {
            if (keyword == name) *field = value;
        }
        // The last line with a keyword wins, even when its value is no number: that clears a zone
        // read earlier.
        for (auto [name, field] :
             {std::pair{"ZONE", &zone}, std::pair{"FIPSZONE", &fipsZone}, std::pair{"YSHIFT", &yshift}}) {
            if (keyword == name) *field = number;
        }
    }
    if (projection.empty()) {
        problem = "the .prj is neither WKT nor ArcInfo's keywords";
        return {};
    }
    const Datum *known = datumOf(datum, spheroid);
    if (known == nullptr) {
        problem = "the .prj's datum " + (datum.empty() ? spheroid : datum) + " is not read";
        return {};
    }
    if (projection == "GEOGRAPHIC") {
        if (units != "DD" && units != "DS" && !units.empty()) {
            problem = "the .prj's geographic units " + units + " are not read";
            return {};
        }
        // DS changes only this flag, not the CRS, whose code stays the one in degrees;
        // readPrjBeside scales the grid's numbers to match.
        if (arcSeconds != nullptr) *arcSeconds = units == "DS";
        return epsgStatement(known->geographic);
    }
    if (projection == "UTM") {
        // The zone has to be whole and from 1 to 60 in size, with either sign; 10.5 and 0 are
        // refused. This also keeps the cast to an integer below in range.
        if (!zone || *zone != std::trunc(*zone) || std::fabs(*zone) < 1 || std::fabs(*zone) > 60) {
            problem = "the .prj's UTM zone is missing or out of range";
            return {};
        }
        // A southern zone shows either as a negative number or as a YSHIFT other than zero, so
        // zone -33 becomes number 33 with south set.
        const bool south = *zone < 0 || (yshift && *yshift != 0);
        const auto number = static_cast<std::int32_t>(std::fabs(*zone));
        const bool feet = units == "FEET" || units == "FT";
        if (!feet && units != "METERS" && units != "METRES" && !units.empty()) {
            problem = "the .prj's UTM units " + units + " are not read";
            return {};
        }
        const std::int32_t base = south ? known->utmSouth : known->utmNorth;
        // The EPSG codes stand for metres, so feet need the PROJ string, as does a datum without a
        // base for that hemisphere: NAD27 zone -20 gives +proj=utm +zone=20 +south +datum=NAD27
        // +units=m +type=crs.
        if (!feet && base != 0) return epsgStatement(base + number);
        CrsStatement crs;
        crs.kind = CrsStatement::Kind::proj;
        crs.text = "+proj=utm +zone=" + std::to_string(number) + (south ? " +south " : " ") + known->proj +
                   (feet ? " +units=us-ft" : " +units=m") + " +type=crs";
        return crs;
    }
    if (projection == "STATEPLANE") {
        // ArcInfo's Zone counts in a numbering of its own; the FIPS code is what names a zone.
        const bool feet = units == "FEET" || units == "FT";
        // The table's geographic code tells the datum's year; WGS84 and WGS72 give 0, which the
        // next test refuses.
        const int year = known->geographic == 4267 ? 27 : known->geographic == 4269 ? 83 : 0;
        if (!fipsZone || *fipsZone != std::trunc(*fipsZone) || *fipsZone < 1 || *fipsZone > 9999 || year == 0 ||
            (!feet && units != "METERS" && units != "METRES" && !units.empty())) {
            problem = "the .prj's State Plane zone needs its FIPSZONE, NAD27 or NAD83, and metres or feet";
            return {};
        }
        return statePlaneStatement(year, static_cast<int>(*fipsZone), feet);
    }
    problem = "the .prj's projection " + projection + " is not read";
    return {};
}

// A root keyword counts in either case, but only with its bracket directly after it. The length
// test comes first so that the character after the name exists.
bool startsWithWkt(std::string_view text) {
    for (const char *root : {"PROJCS", "GEOGCS", "COMPD_CS", "LOCAL_CS", "GEOCCS", "PROJCRS", "GEOGCRS", "GEODCRS",
                             "COMPOUNDCRS", "BOUNDCRS", "ENGCRS", "VERTCS", "VERTCRS"}) {
        const std::string_view name(root);
        if (text.size() > name.size() && upper(text.substr(0, name.size())) == name &&
            (text[name.size()] == '[' || text[name.size()] == '(')) {
            return true;
        }
    }
    return false;
}

}  // namespace

CrsStatement parsePrjText(std::string_view text, std::string &problem, bool *arcSeconds) {
    // Cleared before any return, so the caller's flag holds a defined value on the failing paths
    // too.
    if (arcSeconds != nullptr) *arcSeconds = false;
    // A byte order mark and blank lines before the text say nothing.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && ascii::isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && ascii::isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) {
        problem = "the .prj is empty";
        return {};
    }
    // Control bytes other than white space mark a binary file. Bytes from 0x80 up pass, so names
    // with accented letters don't refuse the text.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || (byte < 0x20 && !ascii::isSpace(byte))) {
            problem = "the .prj is not text";
            return {};
        }
    }
    if (startsWithWkt(text)) {
        CrsStatement crs;
        crs.kind = CrsStatement::Kind::wkt;
        // One line: WKT's line ends are blanks.
        crs.text.reserve(text.size());
        // Each byte gives one byte, so a CR LF pair becomes two blanks and the reserved size is
        // exact.
        for (const char c : text) crs.text.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
        return crs;
    }
    return parseArcInfoKeywords(text, problem, arcSeconds);
}

std::optional<std::string> readCompanionText(Stream &stream, std::size_t limit) {
    std::string text;
    for (int c; (c = stream.getChar()) != EOF;) {
        // Tested before the byte is added: a text of exactly `limit` bytes is accepted, and one
        // byte more gives none rather than a cut text.
        if (text.size() == limit) return std::nullopt;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void readPrjBeside(const char *path, Georeference &georeference) {
    std::string why;
    Stream stream = openRenamedCompanionFile(path, "prj", &why);
    if (!stream) {
        // A .prj that does not open is a problem only when a reason came back; otherwise the
        // georeference stays as it was.
        if (!why.empty()) georeference.crsProblem = why;
        return;
    }
    const std::optional<std::string> text = readCompanionText(stream, kMaxCrsTextLength);
    if (!text) {
        georeference.crsProblem = "the .prj is longer than a CRS can be";
        return;
    }
    bool arcSeconds = false;
    CrsStatement crs = parsePrjText(*text, georeference.crsProblem, &arcSeconds);
    // parsePrjText has already put its reason into crsProblem; the crs and the transform stay
    // untouched.
    if (crs.kind == CrsStatement::Kind::none) return;
    crs.source = ".prj";
    georeference.crs = std::move(crs);
    if (arcSeconds) {
        // Origin and cell sizes are all in seconds, so all six are divided: an origin of -446400
        // becomes -124 degrees, a cell of 3 becomes 1/1200 degree.
        for (double &number : georeference.transform) number /= 3600.0;
    }
}

std::optional<std::array<double, 6>> parseWorldFile(std::string_view text) {
    const std::vector<std::string_view> words = wordsOf(text);
    if (words.size() < 6) return std::nullopt;
    double v[6];
    for (int i = 0; i < 6; ++i) {
        const std::optional<double> number = numberOf(words[static_cast<std::size_t>(i)]);
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    // The file's order is A, D, B, E, C, F, so the second and third numbers change places here.
    // Words after the sixth are ignored.
    const double a = v[0], d = v[1], b = v[2], e = v[3], c = v[4], f = v[5];
    if ((a == 0 && b == 0) || (d == 0 && e == 0)) return std::nullopt;
    // C and F give the centre of the first cell, the transform its outer corner, half a cell back
    // along both axes. With A 30, E -30, C 500015, F 4199985 and no rotation, the origin is
    // 500000, 4200000.
    const std::array<double, 6> transform{c - a / 2 - b / 2, a, b, f - d / 2 - e / 2, d, e};
    if (!isUsableTransform(transform)) return std::nullopt;
    return transform;
}

std::optional<std::array<double, 6>> readWorldFileBeside(const char *path, bool derived) {
    std::vector<std::string> extensions = derived ? worldFileExtensions(path) : std::vector<std::string>();
    extensions.emplace_back("wld");
    for (const std::string &extension : extensions) {
        Stream stream = openRenamedCompanionFile(path, extension.c_str());
        if (!stream) continue;
        const std::optional<std::string> text = readCompanionText(stream, 4096);
        // The first file that opens decides: when it is too long or unreadable as a world file,
        // the later extensions are not tried.
        return text ? parseWorldFile(*text) : std::nullopt;
    }
    return std::nullopt;
}
