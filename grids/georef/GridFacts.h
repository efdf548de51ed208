// What a grid says of itself beside its image: where it lies, as the file and its companions
// state it, and what its values span. The readers report these facts as they find them;
// working out what a stated CRS is, and where that lies on the Earth, is left to the caller
// (geo/Placement.h), outside any process that parses grids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether a grid's values stand for its cells' areas or for points at their centres.
enum class Registration : std::uint8_t { area = 0, point = 1 };

// The coordinate reference system as the file states it.
struct CrsStatement {
    enum class Kind : std::uint8_t { none = 0, epsg = 1, wkt = 2, proj = 3, statePlane = 4 };
    Kind kind = Kind::none;
    std::int32_t epsg = 0;  // Kind::epsg
    // Kind::wkt: WKT (OGC or ESRI's dialect) as a .prj or a header gives it; Kind::proj: a
    // PROJ string made from what the file says in its own terms (a DEM's UTM zone in feet);
    // Kind::statePlane: a US State Plane zone by its datum, FIPS code and unit, "NAD83 0403
    // metres" (statePlaneStatement), which only PROJ's database turns into a CRS.
    std::string text;
    // What stated it: ".prj", "file name", "record A", "map info", "GeoKeys", ...
    std::string source;

    bool operator==(const CrsStatement &) const = default;
};

// The longest CRS text a grid may state; a .prj is a line or two.
constexpr std::size_t kMaxCrsTextLength = 16384;

struct Georeference {
    // GDAL's six numbers: X = t[0] + column * t[1] + row * t[2], Y = t[3] + column * t[4] +
    // row * t[5], with (0, 0) the outer corner of the upper-left cell.
    std::array<double, 6> transform{};
    Registration registration = Registration::area;
    CrsStatement crs;
    // Why there is no CRS although the file tried to state one (".prj: unreadable"); empty
    // when it stated none or one was read.
    std::string crsProblem;
    // Where the six numbers came from: "header", "world file", "file name", ...
    std::string source;

    bool operator==(const Georeference &) const = default;
};

struct CellValueRange {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const CellValueRange &) const = default;
};

struct GridFacts {
    std::int32_t columns = 0;  // the grid's own size, not its image's
    std::int32_t rows = 0;
    std::optional<Georeference> georeference;
    // Why there is none, when the file gave a position that cannot be used.
    std::string noGeoreference;
    std::optional<double> nodata;
    std::string units;  // of the values, when the file names them ("metres", "feet")
    // The smallest and largest values of the cells with data that the image keeps; none when
    // no kept cell has data.
    std::optional<CellValueRange> valueRange;
    // The text of a CRS section that a decoder passed after the cells (E00's PRJ section),
    // for the format's facts reader; it goes no further than the decoding process.
    std::string crsSection;

    // Whether the grid's size is known: facts of a grid whose probe did not size it are none.
    bool known() const { return columns > 0 && rows > 0; }
    // The same facts: a nodata value of NaN is the same as another.
    bool operator==(const GridFacts &other) const;
};

// The transform of a north-up grid whose outer upper-left corner is (left, top) with cells
// `dx` wide and `dy` high (both positive).
constexpr std::array<double, 6> northUp(double left, double top, double dx, double dy) {
    return {left, dx, 0.0, top, 0.0, -dy};
}

// The State Plane zone `fips` (1 to 9999) on NAD27 or NAD83 (`datumYear` 27 or 83), in
// metres or US survey feet.
CrsStatement statePlaneStatement(int datumYear, int fips, bool feet);

// Whether every number of `transform` is finite and it maps cells onto an area (a singular
// transform places nothing).
bool isUsableTransform(const std::array<double, 6> &transform);

// The position an ESRI grid header gives: its lower-left cell's outer corner (xllcorner,
// yllcorner) or centre (xllcenter, yllcenter), each axis on its own, and its cell size.
struct LowerLeft {
    std::optional<double> xCorner, xCentre, yCorner, yCentre;
    std::optional<double> cellSize, dx, dy;  // cellsize, or dx and dy

    // Whether any key of a position was given.
    bool any() const { return xCorner || xCentre || yCorner || yCentre; }
    // Takes `value` when `key` (lower case) is one of the position's; false otherwise.
    bool take(std::string_view key, double value);
};

// The georeference of a grid of `rows` rows whose header gave `lowerLeft`: none unless it
// gives both axes and a positive cell size. An axis given by its centre is moved half a
// cell out; the values stand for points when both are.
std::optional<Georeference> georeferenceOf(const LowerLeft &lowerLeft, std::int32_t rows);
