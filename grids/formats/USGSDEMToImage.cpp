#include "grids/formats/USGSDEMToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "grids/base/Arithmetic.h"
#include "grids/decode/Gray.h"
#include "grids/formats/USGSDEMToImageInternal.h"
#include "grids/input/CharClass.h"
#include "grids/input/NumberText.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every tenth profile.
constexpr std::int32_t kPollInterval = 10;

constexpr int kVoidElevation = -32767;
constexpr double kMetresPerSurveyFoot = 0.3048006096012192;
constexpr std::int32_t kElevationInFeet = 1;

bool readInt(Stream &stream, int width, std::int32_t &value) {
    int read;
    if (stream.scanInt(read, width) != Scan::value) return false;
    value = read;
    return true;
}

// A resolution field as "%12le" reads it: white space, then at most 12 characters of a
// number. GDAL's writer and some published models write the exponent with a FORTRAN 'D'
// ("0.300000D+01"), so 'D' and 'd' are exponent letters here as well as 'E' and 'e'.
// No value when no number stands there: what was taken stays taken.
Scan readResolution(Stream &stream, double &value) {
    if (!overreadWhiteChars(stream)) return Scan::end;
    char text[12];
    int length = 0;
    // Takes the next character when `accepts` it and the field has room; else leaves it.
    const auto take = [&](auto accepts) {
        if (length == 12) return false;
        const int c = stream.getChar();
        if (c != EOF && accepts(c)) {
            text[length++] = static_cast<char>(c);
            return true;
        }
        stream.ungetChar(c);
        return false;
    };
    const auto sign = [](int c) { return c == '+' || c == '-'; };
    const auto digit = [](int c) { return ascii::isDigit(c); };
    take(sign);
    int digits = 0;
    while (take(digit)) ++digits;
    if (take([](int c) { return c == '.'; })) {
        while (take(digit)) ++digits;
    }
    if (digits == 0) return Scan::noValue;
    if (take([](int c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; })) {
        text[length - 1] = 'e';
        take(sign);
        while (take(digit)) {
        }
    }
    NumberText number;
    for (int i = 0; i < length; ++i) number.add(text[i]);
    value = number.toDouble();
    return Scan::value;
}

// The edge `value` snapped down to a whole multiple of `resolution`, in 32-bit integers.
std::int32_t snap(double value, double resolution) {
    return truncToInt32(static_cast<double>(truncToInt32(value / resolution)) * resolution);
}

}  // namespace

std::optional<DEMHeader> readUSGSDEMHeader(Stream &stream) {
    DEMHeader header;
    if (stream.skipChars(144) == Scan::end) return std::nullopt;
    std::int32_t level, pattern, referenceSystem, zone, groundUnits, sides, accuracy;
    if (!readInt(stream, 6, level) || level < 1 || level > 3) return std::nullopt;
    if (!readInt(stream, 6, pattern) || pattern != 1) return std::nullopt;
    if (!readInt(stream, 6, referenceSystem) || referenceSystem < 0 || referenceSystem > 20) return std::nullopt;
    if (!readInt(stream, 6, zone) || (referenceSystem == 0 && zone != 0)) return std::nullopt;
    double ignored;
    for (int parameter = 0; parameter < 15; ++parameter) {
        if (!read_dem_double(stream, &ignored)) return std::nullopt;
    }
    if (!readInt(stream, 6, groundUnits) || !readInt(stream, 6, header.elevationUnits)) return std::nullopt;
    if (!readInt(stream, 6, sides) || sides != 4) return std::nullopt;
    double x[4], y[4];
    for (int corner = 0; corner < 4; ++corner) {
        if (!read_dem_double(stream, &x[corner]) || !read_dem_double(stream, &y[corner])) return std::nullopt;
    }
    if (!read_dem_double(stream, &header.minimum) || !read_dem_double(stream, &header.maximum)) return std::nullopt;
    if (!read_dem_double(stream, &ignored) || !readInt(stream, 1, accuracy)) return std::nullopt;
    double resolution[3];
    for (double &r : resolution) {
        if (readResolution(stream, r) != Scan::value) return std::nullopt;
    }
    std::int32_t rowsField, columnsField;
    if (!readInt(stream, 6, rowsField) || !readInt(stream, 6, columnsField)) return std::nullopt;
    header.dataPosition = static_cast<long>(stream.tell());
    stream.skipChars(160);

    // Corners in the standard's order: southwest, northwest, northeast, southeast.
    const double east = std::fmax(x[2], x[3]);
    const double west = std::fmin(x[0], x[1]);
    const double north = std::fmax(y[1], y[2]);
    const double south = std::fmin(y[0], y[3]);
    const auto [xResolution, yResolution, zResolution] = resolution;
    header.southEdge = snap(south, yResolution);
    header.rowSpacing = yResolution;
    header.columnSpacing = xResolution;
    header.referenceSystem = referenceSystem;
    header.zone = zone;
    header.groundUnits = groundUnits;
    header.elevationResolution = zResolution;
    if (rowsField == 1) {
        header.columns = columnsField;
    } else {
        const auto width = std::int64_t{snap(east, xResolution)} - snap(west, xResolution);
        header.columns = truncToInt32(static_cast<double>(width) / xResolution);
    }
    const auto height = std::int64_t{snap(north, yResolution)} - header.southEdge;
    const std::int32_t whole = truncToInt32(static_cast<double>(height) / yResolution);
    const bool onEdge = static_cast<double>(height) - whole * yResolution >= 0.0;
    if (onEdge && whole == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    header.rows = onEdge ? whole + 1 : whole;
    return header;
}

namespace {

// read_dem_double, converting through `text`, a stream over a text in memory that the
// caller keeps for many fields.
bool readDEMReal(Stream &stream, Stream &text, double *target) {
    char field[25] = {};
    if (stream.scanChars(field, 24) != Scan::value) return false;
    // The exponent letter of a D24.15 field stands at position 20; three-digit exponents,
    // as SDTS conversions write them, put it at 19.
    for (char &c : field) {
        if (c == 'D' || c == 'd') c = 'E';
    }
    // Converted as "%lf" converts a string in the C locale; the field ends at a zero byte.
    double value;
    if (!text.replaceText(std::string_view(field, std::strlen(field))) || text.scanDouble(value) != Scan::value) {
        return false;
    }
    *target = value;
    return true;
}

}  // namespace

bool read_dem_double(Stream &stream, double *target) {
    Stream text = Stream::ofText("");
    return readDEMReal(stream, text, target);
}

namespace {

// The four integer fields that open a type B record; a field that cannot be read leaves
// its variable as it was.
void readProfileHeader(Stream &stream, std::int32_t *rowId, std::int32_t *columnId, std::int32_t *count,
                       std::int32_t *profileColumns) {
    readInt(stream, 0, *rowId);
    readInt(stream, 6, *columnId);
    readInt(stream, 6, *count);
    readInt(stream, 6, *profileColumns);
}

// Elevations to gray between the header's minimum and maximum, held to 0..255 (values
// outside the header's range are held to its ends); 255 for values that are not finite.
// Every cell with data is 0 when the range is not positive; those without stay white.
struct DEMGray {
    float minimum;
    float range;

    bool flat() const { return range <= 0.0f; }
    std::uint8_t operator()(float value) const {
        // Worked out for every value and then chosen, so that a loop over many cells needs
        // no branch.
        const auto level = static_cast<int>(heldLevel(grayLevel(value, minimum, range)));
        return static_cast<std::uint8_t>(std::isfinite(value) ? level : 255);
    }
};

// Eight bytes from each of eight columns (column i's at columns + i * pitch) as eight rows
// of eight (row k's at rows + k * rowPitch): byte k of column i is byte i of row k.
void transposeEight(const std::uint8_t *columns, std::size_t pitch, std::uint8_t *rows, std::ptrdiff_t rowPitch) {
    static_assert(std::endian::native == std::endian::little, "byte k of a column is the word's k-th lowest");
    std::uint64_t r[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], columns + i * pitch, 8);
    // Exchanges the blocks of `shift` bits that are in the wrong one of words a and b:
    // bytes, then pairs of bytes, then halves.
    const auto exchange = [&r](int a, int b, int shift, std::uint64_t mask) {
        const std::uint64_t t = ((r[a] >> shift) ^ r[b]) & mask;
        r[b] ^= t;
        r[a] ^= t << shift;
    };
    for (int i = 0; i < 8; i += 2) exchange(i, i + 1, 8, 0x00FF00FF00FF00FFu);
    for (int i : {0, 1, 4, 5}) exchange(i, i + 2, 16, 0x0000FFFF0000FFFFu);
    for (int i = 0; i < 4; ++i) exchange(i, i + 4, 32, 0x00000000FFFFFFFFu);
    for (int k = 0; k < 8; ++k) std::memcpy(rows + k * rowPitch, &r[k], 8);
}

// Profiles are columns of the image, which is stored row by row: 64 kept profiles are
// gathered and then written out eight rows and eight columns at a time, so that the
// stores of a row fill a whole cache line instead of touching a line (and a page) for
// each cell.
class ProfileColumns {
public:
    static constexpr std::int32_t kBatch = 64;

    ProfileColumns(std::uint8_t *gray, const SamplingFrame &frame)
        : gray_(gray),
          frame_(frame),
          batch_(allocateArray<std::uint8_t>(std::size_t{kBatch} * static_cast<std::uint32_t>(frame.height))) {}
    explicit operator bool() const { return batch_ != nullptr; }

    // The gray cells of output column `column`, from the south, to be filled by the caller.
    std::uint8_t *next(std::int32_t column) {
        if (count_ == 0) first_ = column;
        return batch_.get() + std::size_t{static_cast<std::uint32_t>(count_++)} * frame_.height;
    }
    // Writes out the gathered columns when the batch is full, or `always`. False, with the
    // diagnostic, when a cell would leave the image, which the frame never lets happen.
    bool flush(bool always) {
        if (count_ == 0 || (count_ < kBatch && !always)) return true;
        // The first of the columns' cells on the image's bottom row (the batch's first).
        const std::int64_t bottom = (frame_.height - 1) * std::int64_t{frame_.width} + first_;
        if (first_ < 0 || first_ + count_ > frame_.width) {
            printIndexDiagnostic("USGS DEM", static_cast<long>(first_ < 0 ? first_ : bottom));
            return false;
        }
        const std::size_t height = static_cast<std::uint32_t>(frame_.height);
        const std::ptrdiff_t up = -std::ptrdiff_t{frame_.width};
        std::uint8_t *const row0 = gray_ + bottom;  // batch row 0 is the image's bottom row
        // Eight by eight where both are left, then the cells that remain one by one.
        const std::size_t rows8 = height - height % 8;
        const std::int32_t columns8 = count_ - count_ % 8;
        for (std::size_t j = 0; j < rows8; j += 8) {
            for (std::int32_t b = 0; b < columns8; b += 8)
                transposeEight(batch_.get() + static_cast<std::size_t>(b) * height + j, height,
                               row0 + static_cast<std::ptrdiff_t>(j) * up + b, up);
        }
        for (std::size_t j = 0; j < height; ++j) {
            for (std::int32_t b = j < rows8 ? columns8 : 0; b < count_; ++b)
                row0[static_cast<std::ptrdiff_t>(j) * up + b] = batch_[static_cast<std::size_t>(b) * height + j];
        }
        count_ = 0;
        return true;
    }

private:
    std::uint8_t *gray_;
    const SamplingFrame &frame_;
    HeapArray<std::uint8_t> batch_;
    std::int32_t first_ = 0;
    std::int32_t count_ = 0;
};

// Reads every profile into `gray` (the frame's cells, top row first). False on
// cancellation or the diagnostic.
bool readUSGSDEM(Stream &stream, std::uint8_t *gray, const SamplingFrame &frame, const DEMHeader &header,
                 double unitFactor, const DecodeRequest &request) {
    const std::int32_t step = frame.step;
    const std::int32_t height = frame.height;
    // Elevations are in metres; the header's range is in the file's unit.
    const DEMGray toGray{
        static_cast<float>(header.minimum * unitFactor),
        static_cast<float>(header.maximum * unitFactor) - static_cast<float>(header.minimum * unitFactor)};
    request.noteValueRange(header.minimum * unitFactor, header.maximum * unitFactor);
    // Every cell is without data until a profile gives it a value.
    std::fill(gray, gray + frame.count, std::uint8_t{255});
    // The kept elevations of one profile, by output row from the south.
    HeapArray<int> column = allocateArray<int>(static_cast<std::size_t>(height));
    ProfileColumns columns(gray, frame);
    // The real fields of every profile are converted through one stream.
    Stream field = Stream::ofText("");
    if (!column || !columns || !field) return false;

    // A field that cannot be read leaves its variable as the last profile set it; before
    // the first, a profile is empty.
    std::int32_t rowId = 0, columnId = 0, elevations = 0, profileColumns = 0;
    double x = 0.0, y = header.southEdge, datum = 0.0, low = 0.0, high = 0.0;
    for (std::int32_t p = 0; p < frame.columns; ++p) {
        if (p % kPollInterval == 0 && request.cancelled()) return false;
        // At the end of the input every later profile reads nothing and stays without data.
        const int next = stream.getChar();
        if (next == EOF) break;
        stream.ungetChar(next);
        readProfileHeader(stream, &rowId, &columnId, &elevations, &profileColumns);
        readDEMReal(stream, field, &x);
        readDEMReal(stream, field, &y);
        readDEMReal(stream, field, &datum);
        readDEMReal(stream, field, &low);
        readDEMReal(stream, field, &high);

        // The profile's elevations lie in rows first, first + 1, ...; those outside the
        // grid are read and dropped, so that the next profile starts where it should.
        const std::int64_t first = truncToInt32((y - header.southEdge) / header.rowSpacing);
        const std::int64_t last = first + elevations;
        NumberSkipper skipper(NumberSkipper::Kind::integer, 6);
        if (p % step != 0) {
            if (last > first) skipper.skip(stream, static_cast<std::uint64_t>(last - first));
            continue;
        }
        // Rows below and above the grid are passed over; of those inside it every step-th
        // is kept. At the end, or stuck at text that is no number, the profile's remaining
        // elevations cannot be read: they stay without data.
        const std::int64_t from = std::min<std::int64_t>(std::max<std::int64_t>(first, 0), last);
        const std::int64_t to = std::max<std::int64_t>(from, std::min<std::int64_t>(last, frame.rows));
        std::fill(column.get(), column.get() + height, kVoidElevation);
        const bool reached = from <= first || skipper.skip(stream, static_cast<std::uint64_t>(from - first)) ==
                                                  NumberSkipper::Result::passed;
        const NumberSkipper::Result result =
            reached && to > from
                ? skipper.read(stream, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to),
                               static_cast<std::uint64_t>(step), column.get())
                : NumberSkipper::Result::passed;
        if (reached && result == NumberSkipper::Result::passed && last > to) {
            skipper.skip(stream, static_cast<std::uint64_t>(last - to));
        }
        std::uint8_t *cells = columns.next(p / step);
        if (toGray.flat()) {
            for (std::int32_t j = 0; j < height; ++j) {
                cells[j] = column[static_cast<std::size_t>(j)] == kVoidElevation ? std::uint8_t{255} : std::uint8_t{0};
            }
        } else {
            for (std::int32_t j = 0; j < height; ++j) {
                const int raw = column[static_cast<std::size_t>(j)];
                const std::uint8_t level =
                    toGray(static_cast<float>((raw * header.elevationResolution + datum) * unitFactor));
                cells[j] = raw == kVoidElevation ? std::uint8_t{255} : level;
            }
        }
        if (!columns.flush(false)) return false;
    }
    return columns.flush(true);
}

}  // namespace

bool readUSGSDEMSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<DEMHeader> header = readUSGSDEMHeader(stream);
    if (!header || header->columns < 1 || header->rows < 1) return false;
    *columns = header->columns;
    *rows = header->rows;
    return true;
}

GrayImageRef readUSGSDEMImage(Stream &stream, const char *, const DecodeRequest &request) {
    const std::optional<DEMHeader> header = readUSGSDEMHeader(stream);
    if (!header) return nullptr;
    refusal::recognised();
    const std::optional<SamplingFrame> frame = request.frame(header->columns, header->rows);
    if (!frame) return nullptr;
    const double unitFactor = header->elevationUnits == kElevationInFeet ? kMetresPerSurveyFoot : 1.0;
    GrayBuffer gray = allocateArray<std::uint8_t>(frame->count);
    if (!gray || !readUSGSDEM(stream, gray.get(), *frame, *header, unitFactor, request)) return nullptr;
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

void readUSGSDEMFacts(Stream &stream, const char *, GridFacts &facts) {
    const std::optional<DEMHeader> header = readUSGSDEMHeader(stream);
    if (!header) return;
    facts.units = "metres";
    // The first profile's first elevation lies at its x; the image's rows reach from the
    // south edge the reader snapped to, one row spacing apart.
    std::int32_t rowId = 0, columnId = 0, elevations = 0, profileColumns = 0;
    readProfileHeader(stream, &rowId, &columnId, &elevations, &profileColumns);
    double firstX = 0;
    if (!read_dem_double(stream, &firstX)) return;
    const double dx = header->columnSpacing;
    const double dy = header->rowSpacing;
    const double top = header->southEdge + (header->rows - 1) * dy;
    Georeference georeference;
    georeference.registration = Registration::point;
    georeference.source = "record A";
    const double scale = header->referenceSystem == 0 ? 1.0 / 3600.0 : 1.0;
    georeference.transform = northUp((firstX - dx / 2) * scale, (top + dy / 2) * scale, dx * scale, dy * scale);
    if (!isUsableTransform(georeference.transform)) {
        facts.noGeoreference = "record A gives no cell size";
        return;
    }
    // The horizontal datum at byte 890: 1 NAD27, 2 WGS72, 3 WGS84, 4 NAD83; older files
    // leave it blank and mean NAD27.
    char datumField[2] = {' ', ' '};
    stream.readAt(datumField, sizeof datumField, 890);
    const bool named = (datumField[0] == ' ' || datumField[0] == '0') && datumField[1] >= '1' && datumField[1] <= '4';
    const int datum = named ? datumField[1] - '0' : 1;
    struct DatumCodes {
        std::int32_t geographic, utmNorth;
        const char *proj;
    };
    constexpr DatumCodes kDatums[] = {{4267, 26700, "+datum=NAD27"},
                                      {4322, 32200, "+ellps=WGS72 +towgs84=0,0,4.5,0,0,0.554,0.2263"},
                                      {4326, 32600, "+datum=WGS84"},
                                      {4269, 26900, "+datum=NAD83"}};
    const DatumCodes &codes = kDatums[datum - 1];
    CrsStatement &crs = georeference.crs;
    crs.source = "record A";
    if (header->referenceSystem == 0) {
        crs.kind = CrsStatement::Kind::epsg;
        crs.epsg = codes.geographic;
    } else if (header->referenceSystem == 1 && header->zone >= 1 && header->zone <= 60 &&
               (header->groundUnits == 1 || header->groundUnits == 2)) {
        if (header->groundUnits == 2) {
            crs.kind = CrsStatement::Kind::epsg;
            crs.epsg = codes.utmNorth + header->zone;
        } else {
            crs.kind = CrsStatement::Kind::proj;
            crs.text = "+proj=utm +zone=" + std::to_string(header->zone) + " " + codes.proj + " +units=us-ft +type=crs";
        }
    } else if (header->referenceSystem == 2 && (datum == 1 || datum == 4) && header->zone >= 1 &&
               header->zone <= 9999 && (header->groundUnits == 1 || header->groundUnits == 2)) {
        // Its zone is the USGS (FIPS) code of the zone.
        crs = statePlaneStatement(datum == 1 ? 27 : 83, header->zone, header->groundUnits == 1);
        crs.source = "record A";
    } else {
        crs.source.clear();
        georeference.crsProblem = "record A's reference system " + std::to_string(header->referenceSystem) + " (zone " +
                                  std::to_string(header->zone) + ", ground unit " +
                                  std::to_string(header->groundUnits) + ") is not read";
    }
    facts.georeference = std::move(georeference);
}
