// Where grids lie: what each reader finds in its file and the files beside it, the texts of
// those companions, and the placing of a stated CRS on the Earth with PROJ.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "geo/GeoFields.h"
#include "geo/Placement.h"
#include "grids/Formats.h"
#include "grids/ReadRaster.h"
#include "grids/formats/SRTMToImage.h"
#include "grids/georef/Companions.h"
#include "platform/ContentType.h"
#include "tests/TestSupport.h"

namespace {

// The facts readRasterWithFacts gives the file at `path`, or none when it draws nothing.
std::optional<GridFacts> factsOf(const std::string &path, const char *contentType = "public.data",
                                 std::int32_t maxSide = 2500) {
    // readRasterWithFacts fills this through its last argument and returns the image. Only the
    // facts matter here, so the image is released at once, and a null image turns into nullopt for
    // the caller to assert on.
    GridFacts facts;
    GrayImageRef image = readRasterWithFacts(nullptr, nullptr, path.c_str(), contentType, maxSide, facts);
    if (image == nullptr) return std::nullopt;
    GrayImageRelease(image);
    return facts;
}

// Compares two transforms in GDAL's order: x of the upper-left outer corner, x per column, x per
// row, then y of that corner, y per column and y per row. A north-up grid therefore has a negative
// last number.
void expectTransform(const std::array<double, 6> &actual, const std::array<double, 6> &expected,
                     const std::string &what) {
    // The tolerance is a billionth of a cell, so one helper serves metres and degrees alike: 3e-8
    // for 30 m cells, about 8e-13 for cells of 1/1200 degree. The absolute values are needed
    // because the row step is usually negative.
    const double cell = std::max(std::fabs(expected[1]), std::fabs(expected[5]));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], cell * 1e-9) << what << " [" << i << "]";
}

// Every format that places its grids, from files as GDAL, ArcGIS, ArcInfo and the USGS write
// them: the six numbers GDAL reads, the registration, and the CRS as the file states it.
TEST(GeoreferenceTest, EveryFormatPlacesItsGridsAsGDALReadsThem) {
    using Kind = CrsStatement::Kind;
    // The transforms start at the outer corner of the upper-left cell even where the registration
    // is point, so the first point lies half a cell inside. For crater.grd, -5 and 1095 with cells
    // of 10 put it at 0, 1090; for geo-seconds.dem, cells of 1/120 degree put it at -105, 38. The
    // 5s of geo-matrix.tif are the shear terms: a step of one column also moves y by 5, and a step
    // of one row moves x by 5.
    const struct {
        std::string path;
        std::array<double, 6> transform;
        Registration registration;
        Kind kind;
        // Stays 0 for the other kinds, and is compared for them too, so a reader that leaves a
        // stray code beside a WKT fails.
        std::int32_t epsg;     // Kind::epsg
        // Compared as a prefix, so the rows need not repeat a whole WKT. An empty one matches any
        // text; those rows rest on kind and epsg.
        const char *textHead;  // the start of the WKT or PROJ string
        // Compared exactly, because it tells which of several possible places the position came
        // from: geo-world.bil must name its world file, geo-geographic.bil its header.
        const char *source;
    } cases[] = {
        {EXAMPLES_DIR "/hills.asc", {500000, 30, 0, 4103600, 0, -30}, Registration::area, Kind::none, 0, "", "header"},
        {FIXTURES_DIR "/geo-utm10.asc",
         {587040, 30, 0, 5037300, 0, -30},
         Registration::area,
         Kind::wkt,
         0,
         "PROJCS[\"NAD_1983_UTM_Zone_10N\"",
         "header"},
        {FIXTURES_DIR "/geo-centre.asc",
         {440720, 30, 0, 3750720, 0, -30},
         Registration::point,
         Kind::epsg,
         26911,
         "",
         "header"},
        {FIXTURES_DIR "/landlab-order.asc", {0, 10, 0, 550, 0, -10}, Registration::point, Kind::none, 0, "", "header"},
        {FIXTURES_DIR "/geo-geographic.bil",
         {-122.5, 0.01, 0, 46, 0, -0.01},
         Registration::area,
         Kind::wkt,
         0,
         "GEOGCS[\"GCS_WGS_1984\"",
         "header"},
        {FIXTURES_DIR "/geo-world.bil",
         {399000, 20, 0, 5701000, 0, -20},
         Registration::area,
         Kind::wkt,
         0,
         "PROJCS[\"WGS_1984_UTM_Zone_33N\"",
         "world file"},
        {FIXTURES_DIR "/geo-nad27.flt",
         {544000, 25, 0, 4105000, 0, -25},
         Registration::area,
         Kind::wkt,
         0,
         "PROJCS[\"NAD_1927_UTM_Zone_13N\"",
         "header"},
        {EXAMPLES_DIR "/mesa.dem",
         {544005, 30, 0, 4104795, 0, -30},
         Registration::point,
         Kind::epsg,
         26713,
         "",
         "record A"},
        {FIXTURES_DIR "/geo-utm.dem",
         {544005, 30, 0, 4105215, 0, -30},
         Registration::point,
         Kind::epsg,
         26713,
         "",
         "record A"},
        {FIXTURES_DIR "/geo-seconds.dem",
         {-105.0 - 1 / 240.0, 1 / 120.0, 0, 38.0 + 1 / 240.0, 0, -1 / 120.0},
         Registration::point,
         Kind::epsg,
         4269,
         "",
         "record A"},
        {FIXTURES_DIR "/geo-stateplane.dem",
         {1900005, 30, 0, 601215, 0, -30},
         Registration::point,
         Kind::statePlane,
         0,
         "NAD83 0403 metres",
         "record A"},
        {FIXTURES_DIR "/N44W072.SRTMGL3.hgt",
         {-72 - 0.5 / 1200, 1 / 1200.0, 0, 45 + 0.5 / 1200, 0, -1 / 1200.0},
         Registration::point,
         Kind::epsg,
         4326,
         "",
         "file name"},
        {FIXTURES_DIR "/S12E130.hgt",
         {130 - 0.5 / 1200, 1 / 1200.0, 0, -11 + 0.5 / 1200, 0, -1 / 1200.0},
         Registration::point,
         Kind::epsg,
         4326,
         "",
         "file name"},
        {EXAMPLES_DIR "/crater.grd", {-5, 10, 0, 1095, 0, -10}, Registration::point, Kind::none, 0, "", "header"},
        {EXAMPLES_DIR "/crater6.grd", {-5, 10, 0, 1095, 0, -10}, Registration::point, Kind::none, 0, "", "header"},
        {EXAMPLES_DIR "/crater7.grd", {-5, 10, 0, 1095, 0, -10}, Registration::point, Kind::none, 0, "", "header"},
        {EXAMPLES_DIR "/lakes.e00",
         {500000, 10, 0, 4100900, 0, -10},
         Registration::area,
         Kind::epsg,
         26713,
         "",
         "header"},
        {EXAMPLES_DIR "/lakes-compressed.e00",
         {500000, 10, 0, 4100900, 0, -10},
         Registration::area,
         Kind::epsg,
         26713,
         "",
         "header"},
        {FIXTURES_DIR "/envi-int16-bil.bil",
         {440720, 60, 0, 3751320, 0, -60},
         Registration::area,
         Kind::wkt,
         0,
         "PROJCS[\"WGS_1984_UTM_Zone_11N\"",
         "map info"},
        {FIXTURES_DIR "/geo-pixel-is-point.tif",
         {500000, 30, 0, 4200000, 0, -30},
         Registration::point,
         Kind::epsg,
         32610,
         "",
         "GeoTIFF tags"},
        {FIXTURES_DIR "/geo-matrix.tif",
         {500000, 25, 5, 4200000, 5, -25},
         Registration::area,
         Kind::epsg,
         32610,
         "",
         "GeoTIFF tags"},
        {FIXTURES_DIR "/geo-antimeridian.tif",
         {600000, 5000, 0, 6700000, 0, -5000},
         Registration::area,
         Kind::epsg,
         32660,
         "",
         "GeoTIFF tags"},
    };
    for (const auto &c : cases) {
        const std::optional<GridFacts> facts = factsOf(c.path);
        // These two are ASSERTs because the optionals are dereferenced below. A failure leaves the
        // whole test, so the rows after it are not run.
        ASSERT_TRUE(facts) << c.path;
        // On failure the reader's own reason for placing nothing is printed beside the path.
        ASSERT_TRUE(facts->georeference) << c.path << ": " << facts->noGeoreference;
        const Georeference &georeference = *facts->georeference;
        expectTransform(georeference.transform, c.transform, c.path);
        EXPECT_EQ(georeference.registration, c.registration) << c.path;
        EXPECT_EQ(georeference.crs.kind, c.kind) << c.path << ": " << georeference.crsProblem;
        EXPECT_EQ(georeference.crs.epsg, c.epsg) << c.path;
        EXPECT_TRUE(georeference.crs.text.starts_with(c.textHead)) << c.path << ": " << georeference.crs.text;
        EXPECT_EQ(georeference.source, c.source) << c.path;
    }
    // A PGM is placed by its .wld, when it is read as a PGM.
    const std::optional<GridFacts> pgm = factsOf(FIXTURES_DIR "/geo-image.pgm", kContentTypePGM);
    // The content type is passed here because factsOf otherwise says public.data.
    ASSERT_TRUE(pgm && pgm->georeference);
    // The origin is again the outer corner: with cells of 0.5, the first pixel's centre lies at
    // 1200.25, 800.75.
    expectTransform(pgm->georeference->transform, {1200, 0.5, 0, 801, 0, -0.5}, "geo-image.pgm");
    EXPECT_EQ(pgm->georeference->source, "world file");
}

// An ESRI header places its grid axis by axis; one that gives no whole position places
// nothing, and says why. Its nodata value is reported as the header gives it.
TEST(GeoreferenceTest, ESRIHeadersOfEveryKind) {
    const TempDir dir;
    // Two rows of three, shared by the headers below. No cell equals a nodata value used here, so
    // a value range is expected even from grids that cannot be placed.
    const std::string cells = "1 2 3\n4 5 6\n";
    const struct {
        const char *name;
        std::string header;
        // The header gives the lower left but the transform needs the top, so the rows count: a
        // corner at 200 with 2 rows of 10 gives 220. A centre at 205 is first moved half a cell to
        // 200 and then gives the same 220. With dx 2 and dy 5 the top is 0 + 2 * 5 = 10 and the
        // row step -5.
        std::optional<std::array<double, 6>> transform;
        // Point is expected only where both axes are given by centre; a corner on one and a centre
        // on the other count as area. Rows without a transform are not checked for it.
        Registration registration;
        std::optional<double> nodata;
    } cases[] = {
        {"corner", "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\n",
         std::array<double, 6>{100, 10, 0, 220, 0, -10}, Registration::area, std::nullopt},
        {"centre", "ncols 3\nnrows 2\nxllcenter 105\nyllcenter 205\ncellsize 10\nNODATA_value -1\n",
         std::array<double, 6>{100, 10, 0, 220, 0, -10}, Registration::point, -1.0},
        {"each axis as it says", "ncols 3\nnrows 2\nxllcorner 100\nyllcenter 205\ncellsize 10\n",
         std::array<double, 6>{100, 10, 0, 220, 0, -10}, Registration::area, std::nullopt},
        {"dx and dy", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 2\ndy 5\nnodata_value nan\n",
         std::array<double, 6>{0, 2, 0, 10, 0, -5}, Registration::area, NAN},
        {"any order, any case", "NROWS 2\nCellSize 10\nYLLCORNER 200\nNCOLS 3\nXLLCORNER 100\n",
         std::array<double, 6>{100, 10, 0, 220, 0, -10}, Registration::area, std::nullopt},
        {"no position", "ncols 3\nnrows 2\ncellsize 10\n", std::nullopt, Registration::area, std::nullopt},
        {"one axis", "ncols 3\nnrows 2\nxllcorner 0\ncellsize 10\n", std::nullopt, Registration::area, std::nullopt},
        {"a cell size of 0", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\n", std::nullopt,
         Registration::area, std::nullopt},
        {"an endless corner", "ncols 3\nnrows 2\nxllcorner inf\nyllcorner 0\ncellsize 1\n", std::nullopt,
         Registration::area, std::nullopt},
    };
    for (const auto &c : cases) {
        // The file is named after its row, so the rows do not overwrite one another in the shared
        // directory, and nothing there is a .prj or world file that could place the grid instead
        // of its header.
        const std::optional<GridFacts> facts = factsOf(dir.write(std::string(c.name) + ".asc", c.header + cells));
        ASSERT_TRUE(facts) << c.name;
        // The size is expected even where no position can be made, since drawing the grid does not
        // depend on placing it.
        EXPECT_EQ(facts->columns, 3) << c.name;
        EXPECT_EQ(facts->rows, 2) << c.name;
        EXPECT_EQ(facts->georeference.has_value(), c.transform.has_value()) << c.name;
        // EXPECT_EQ above does not stop the test, so both sides are tested again before either is
        // dereferenced.
        if (facts->georeference && c.transform) {
            expectTransform(facts->georeference->transform, *c.transform, c.name);
            EXPECT_EQ(facts->georeference->registration, c.registration) << c.name;
        }
        // Picks the rows that begin to give a position but do not finish it: one axis alone, a
        // cell size of 0, an infinite corner. The header with no corner at all is left out, as its
        // reason is not pinned here.
        if (!c.transform && c.header.find("xll") != std::string::npos) {
            EXPECT_EQ(facts->noGeoreference, "its header gives no whole position and cell size") << c.name;
        }
        // NaN is unequal even to itself, so the values are compared by what show makes of them,
        // not as doubles. -12345 marks an absent value on both sides and occurs in none of the
        // headers.
        EXPECT_EQ(show(facts->nodata.value_or(-12345)), show(c.nodata.value_or(-12345))) << c.name;
        ASSERT_TRUE(facts->valueRange) << c.name;
    }
}

// The smallest and largest kept values with data: nodata cells stand aside; a grid whose
// cells have none has no range.
TEST(GeoreferenceTest, TheValueRangeOfTheKeptCells) {
    const TempDir dir;
    const std::string header = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    // The cells left are 2, 3, 4 and -7.5. Were nodata counted, the minimum would be -9999.
    const std::optional<GridFacts> some = factsOf(dir.write("some.asc", header + "-9999 2 3\n4 -7.5 -9999\n"));
    ASSERT_TRUE(some && some->valueRange);
    EXPECT_EQ(*some->valueRange, (CellValueRange{-7.5, 4}));
    const std::optional<GridFacts> none = factsOf(dir.write("none.asc", header + "-9999 -9999 -9999\n"
                                                                                 "-9999 -9999 -9999\n"));
    // The facts must still be there: a grid of nothing but nodata is read, and only its range is
    // missing.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->valueRange);
    const std::optional<GridFacts> tile = factsOf(EXAMPLES_DIR "/N46E008.hgt");
    ASSERT_TRUE(tile && tile->valueRange);
    EXPECT_EQ(*tile->valueRange, (CellValueRange{-103, 3789}));
    // This header-less tile still reports a nodata value, and the minimum of -103 above shows that
    // -32768 was kept out of the range.
    EXPECT_EQ(tile->nodata, -32768);
}

// A tile is placed by its name alone: both namings and either case; a name of another
// form, or one that names no tile on the Earth, places nothing and says so.
TEST(GeoreferenceTest, SRTMTilesArePlacedByTheirNames) {
    const struct {
        const char *name;
        // The counts settle the spacing and the naming along with the name. N44W072 has cells of
        // 1/1200 degree at 1201 across and 1/3600 at 3601, but is refused at 4800 by 6000, which
        // goes with names such as W020N40.
        std::int32_t columns, rows;
        // N44W072 names the lower-left point, so the top is 44 + 1, and half a cell is added
        // outward because the points lie on the degree lines. S01E000 likewise has its top at 0
        // plus 0.5/1200. W020N40 names the upper-left corner itself, so -20, 40 is taken with no
        // half cell.
        std::optional<std::pair<double, double>> corner;  // upper-left outer corner
    } cases[] = {
        {"N44W072.hgt", 1201, 1201, std::pair(-72 - 0.5 / 1200, 45 + 0.5 / 1200)},
        {"n44w072.hgt", 3601, 3601, std::pair(-72 - 0.5 / 3600, 45 + 0.5 / 3600)},
        {"N44W072.SRTMGL3.hgt", 1201, 1201, std::pair(-72 - 0.5 / 1200, 45 + 0.5 / 1200)},
        {"S01E000.HGT", 1201, 1201, std::pair(-0.5 / 1200, 0.5 / 1200)},
        {"W020N40.DEM", 4800, 6000, std::pair(-20.0, 40.0)},
        {"E100S10.hgt", 4800, 6000, std::pair(100.0, -10.0)},
        {"N44W72.hgt", 1201, 1201, std::nullopt},
        {"N44W072_1.hgt", 1201, 1201, std::nullopt},
        {"X44W072.hgt", 1201, 1201, std::nullopt},
        {"N95E000.hgt", 1201, 1201, std::nullopt},
        {"renamed.hgt", 1201, 1201, std::nullopt},
        {"N44W072.hgt", 4800, 6000, std::nullopt},
    };
    for (const auto &c : cases) {
        GridFacts facts;
        // readSRTMFacts needs the size set beforehand; here the test does what reading the raster
        // would do.
        facts.columns = c.columns;
        facts.rows = c.rows;
        // The stream is built on a null pointer, so the position has to come from the path and the
        // counts set above, not from the tile's bytes.
        Stream none(nullptr);
        readSRTMFacts(none, (std::string("/data/") + c.name).c_str(), facts);
        EXPECT_EQ(facts.georeference.has_value(), c.corner.has_value()) << c.name;
        // A tile that is not placed must carry some reason; its wording is left free. The continue
        // keeps the checks below from dereferencing an empty optional.
        if (!facts.georeference || !c.corner) {
            EXPECT_FALSE(facts.noGeoreference.empty()) << c.name;
            continue;
        }
        // Half a cell is at least 0.5/3600, about 1.4e-4 degrees, so a tolerance of 1e-12 catches
        // an origin left on the first point instead of the outer corner.
        EXPECT_NEAR(facts.georeference->transform[0], c.corner->first, 1e-12) << c.name;
        EXPECT_NEAR(facts.georeference->transform[3], c.corner->second, 1e-12) << c.name;
        EXPECT_EQ(facts.georeference->crs.epsg, 4326) << c.name;
    }
}

// What a .prj says: WKT as it stands (one line, a byte order mark and blank lines passed
// over), ArcInfo's keywords as an EPSG code or a PROJ string, or why nothing.
TEST(GeoreferenceTest, PrjTexts) {
    using Kind = CrsStatement::Kind;
    const struct {
        const char *name;
        // A std::string, not a char pointer, because the binary row holds a NUL: its explicit
        // length of 10 keeps the bytes after PROJCS[, which would otherwise be cut off.
        std::string text;
        Kind kind;
        // UTM codes are a base for the datum plus the zone: 26700 + 10 for NAD27, and 32700 + 33
        // for WGS 84 south, whether the south is told by a Yshift of 10000000 or by a negative
        // zone. These codes are in metres, so UTM in feet has to become a PROJ string and leaves 0
        // here.
        std::int32_t epsg;
        // For Kind::none this is the problem expected; for the other kinds it is the statement's
        // text, which is empty where an EPSG code says it all. The state plane text is the datum,
        // the zone padded to four digits (403 becomes 0403) and the unit.
        const char *textOrProblem;
        // True only for Units DS. The CRS is then the same EPSG:4326 as for degrees, so this flag
        // is the one sign that the grid's coordinates are in seconds of arc.
        bool arcSeconds;
    } cases[] = {
        {"ESRI WKT", "\xEF\xBB\xBF\n  PROJCS[\"x\",\nGEOGCS[\"y\"]]\r\n", Kind::wkt, 0, "PROJCS[\"x\", GEOGCS[\"y\"]]",
         false},
        {"WKT 2", "GEOGCRS[\"WGS 84\"]", Kind::wkt, 0, "GEOGCRS[\"WGS 84\"]", false},
        {"UTM NAD27", "Projection UTM\nZone 10\nDatum NAD27\nUnits METERS\nParameters\n", Kind::epsg, 26710, "", false},
        {"UTM south by its shift", "Projection UTM\nZone 33\nDatum WGS84\nYshift 10000000\n", Kind::epsg, 32733, "",
         false},
        {"UTM south by its zone", "projection utm\nzone -33\ndatum wgs84\n", Kind::epsg, 32733, "", false},
        {"UTM by its spheroid", "Projection UTM\nZone 13\nSpheroid CLARKE1866\nUnits METERS\n", Kind::epsg, 26713, "",
         false},
        {"UTM in feet", "Projection UTM\nZone 10\nDatum NAD83\nUnits FEET\n", Kind::proj, 0,
         "+proj=utm +zone=10 +datum=NAD83 +units=us-ft +type=crs", false},
        {"geographic in degrees", "Projection GEOGRAPHIC\nDatum NAD83\nUnits DD\n", Kind::epsg, 4269, "", false},
        {"geographic in seconds", "Projection GEOGRAPHIC\nDatum WGS84\nUnits DS\n", Kind::epsg, 4326, "", true},
        {"state plane", "Projection STATEPLANE\nFipszone 3301\nDatum NAD83\nUnits METERS\n", Kind::statePlane, 0,
         "NAD83 3301 metres", false},
        {"state plane in feet", "Projection STATEPLANE\nFIPSZONE 403\nSpheroid CLARKE1866\nUnits FEET\n",
         Kind::statePlane, 0, "NAD27 0403 feet", false},
        {"state plane by ArcInfo's own zone", "Projection STATEPLANE\nZone 3301\nDatum NAD83\n", Kind::none, 0,
         "the .prj's State Plane zone needs its FIPSZONE, NAD27 or NAD83, and metres or feet", false},
        {"lambert", "Projection LAMBERT\nDatum NAD83\n", Kind::none, 0, "the .prj's projection LAMBERT is not read",
         false},
        {"another datum", "Projection UTM\nZone 31\nDatum EUR\n", Kind::none, 0, "the .prj's datum EUR is not read",
         false},
        {"a zone out of range", "Projection UTM\nZone 61\nDatum WGS84\n", Kind::none, 0,
         "the .prj's UTM zone is missing or out of range", false},
        {"empty", " \n\n", Kind::none, 0, "the .prj is empty", false},
        {"binary", std::string("PROJCS[\0\1]", 10), Kind::none, 0, "the .prj is not text", false},
        {"prose", "a projection file\n", Kind::none, 0, "the .prj is neither WKT nor ArcInfo's keywords", false},
    };
    for (const auto &c : cases) {
        std::string problem;
        bool arcSeconds = false;
        // The problem and the flag come back through the arguments, so both are made afresh for
        // each row and nothing carries over from the one before.
        const CrsStatement crs = parsePrjText(c.text, problem, &arcSeconds);
        EXPECT_EQ(crs.kind, c.kind) << c.name;
        EXPECT_EQ(crs.epsg, c.epsg) << c.name;
        EXPECT_EQ(c.kind == Kind::none ? problem : crs.text, c.textOrProblem) << c.name;
        EXPECT_EQ(arcSeconds, c.arcSeconds) << c.name;
    }
}

// A world file gives the centre of the upper-left pixel, and parseWorldFile returns its outer
// corner, half a column and half a row back. North up: 101 - 1 = 100 and 199 + 1 = 200. Rotated,
// the shear counts as well: 101 - 1 - 0.5 = 99.5 and 199 - 0.5 + 1 = 199.5. Text that does not
// yield six finite numbers with a usable size gives nullopt; 1e999 is beyond a double.
TEST(GeoreferenceTest, WorldFiles) {
    const struct {
        const char *name;
        const char *text;
        std::optional<std::array<double, 6>> transform;
    } cases[] = {
        {"north up", "2\n0\n0\n-2\n101\n199\n", std::array<double, 6>{100, 2, 0, 200, 0, -2}},
        {"rotated, blank lines", "2\n\n1\n1\n-2\n101\n199\n", std::array<double, 6>{99.5, 2, 1, 199.5, 1, -2}},
        {"five numbers", "2\n0\n0\n-2\n101\n", std::nullopt},
        {"a word", "2\n0\n0\n-2\nx\n199\n", std::nullopt},
        {"no size", "0\n0\n0\n-2\n101\n199\n", std::nullopt},
        {"endless", "2\n0\n0\n-2\n1e999\n199\n", std::nullopt},
        {"decimal commas", "2,5\n0\n0\n-2,5\n101\n199\n", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto transform = parseWorldFile(c.text);
        EXPECT_EQ(transform.has_value(), c.transform.has_value()) << c.name;
        if (transform && c.transform) expectTransform(*transform, *c.transform, c.name);
    }
}

// A float grid or band raster whose header gives no position is placed by its world file,
// under each of the names software gives it; the header's own position wins over one.
TEST(GeoreferenceTest, WorldFilesBesideGridsOfEveryNaming) {
    const TempDir dir;
    // No corner and no cell size, so the world file is the only source of a position. Two by two
    // cells of 8 bits are the four bytes written below.
    const std::string header = "ncols 2\nnrows 2\nnbits 8\n";
    // The centre 105, 195 with cells of 10 gives the corner 100, 200 expected below.
    const std::string world = "10\n0\n0\n-10\n105\n195\n";
    // Each pair has a letter of its own, so a world file left in the directory by one pair cannot
    // place the next grid.
    for (const auto &[grid, worldFile] : {std::pair("a.bil", "a.blw"), std::pair("b.bil", "b.bilw"),
                                          std::pair("c.bil", "c.wld"), std::pair("d.bil", "d.BLW")}) {
        // The first two characters are the letter and the dot, so a.bil gets a.hdr.
        dir.write(std::string(grid).substr(0, 2) + "hdr", header);
        dir.write(grid, "\1\2\3\4");
        dir.write(worldFile, world);
        const std::optional<GridFacts> facts = factsOf(dir.path() + "/" + grid);
        ASSERT_TRUE(facts && facts->georeference) << worldFile;
        expectTransform(facts->georeference->transform, {100, 10, 0, 200, 0, -10}, worldFile);
        EXPECT_EQ(facts->georeference->source, "world file") << worldFile;
    }
    // The header and the world file disagree on purpose: cells of 1 at 0, 0 against cells of 10 at
    // 100, 200. The source shows which was taken.
    dir.write("e.hdr", "ncols 2\nnrows 2\nbyteorder lsbfirst\ncellsize 1\nxllcorner 0\nyllcorner 0\n");
    // Sixteen bytes are the four 4-byte floats of a 2 by 2 grid.
    dir.write("e.flt", std::string(16, '\0'));
    dir.write("e.flw", world);
    const std::optional<GridFacts> placed = factsOf(dir.path() + "/e.flt");
    ASSERT_TRUE(placed && placed->georeference);
    EXPECT_EQ(placed->georeference->source, "header");
    // The same header without its corners: a cell size alone is no position, so the world file is
    // used although it contradicts that size.
    dir.write("f.hdr", "ncols 2\nnrows 2\nbyteorder lsbfirst\ncellsize 1\n");
    dir.write("f.flt", std::string(16, '\0'));
    dir.write("f.flw", world);
    const std::optional<GridFacts> flw = factsOf(dir.path() + "/f.flt");
    ASSERT_TRUE(flw && flw->georeference);
    EXPECT_EQ(flw->georeference->source, "world file");
}

// A .prj, world file or header that cannot be read leaves the grid drawn and says why
// there is no CRS; a .prj larger than a CRS may be is not read.
TEST(GeoreferenceTest, BadCompanionsPlaceNothingAndSayWhy) {
    const TempDir dir;
    // The header places the grid fully, so whatever goes wrong below is due to the .prj alone.
    const std::string grid = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n";
    dir.write("long.asc", grid);
    // The brackets and keyword add 8 characters to kMaxCrsTextLength, which puts the text just
    // over the limit.
    dir.write("long.prj", "PROJCS[" + std::string(kMaxCrsTextLength, 'x') + "]");
    dir.write("odd.asc", grid);
    dir.write("odd.prj", "Projection LAMBERT\nDatum NAD83\n");
    for (const auto &[name, why] : {std::pair("long", "the .prj is longer than a CRS can be"),
                                    std::pair("odd", "the .prj's projection LAMBERT is not read")}) {
        const std::optional<GridFacts> facts = factsOf(dir.path() + "/" + name + ".asc");
        // The georeference must survive a bad .prj: the transform from the header stands, and only
        // the CRS in it is none.
        ASSERT_TRUE(facts && facts->georeference) << name;
        EXPECT_EQ(facts->georeference->crs.kind, CrsStatement::Kind::none) << name;
        EXPECT_EQ(facts->georeference->crsProblem, why) << name;
        // The same reason has to reach the reported fields, where a tool's user sees it, and not
        // stay in the facts.
        EXPECT_EQ(geoFields(*facts)["georeference_problem"], why) << name;
    }
}

// The CRS a file states, made with PROJ: its WKT 2, name and EPSG code (identified where the
// file gives none), and the grid's edges in WGS 84, densified, across the antimeridian with
// west above east, held to the poles; a CRS PROJ cannot make, or of another body, places
// nothing on the Earth and says why.
TEST(GeoreferenceTest, PlacingOnTheEarth) {
    // Builds a statement as a reader would. Its source, "test", turns up in the problem expected
    // for unreadable WKT.
    const auto statement = [](CrsStatement::Kind kind, std::int32_t epsg, std::string text) {
        CrsStatement crs;
        crs.kind = kind;
        crs.epsg = epsg;
        crs.text = std::move(text);
        crs.source = "test";
        return crs;
    };
    using Kind = CrsStatement::Kind;
    // ESRI's WKT carries no EPSG code, so the 26910 expected below has to be identified from the
    // definition.
    const std::string esriUtm10 = contentsOf(FIXTURES_DIR "/geo-utm10.prj");
    const struct {
        const char *name;
        CrsStatement crs;
        // In the CRS's own units, so 1640416.67 US feet are 500000 m, which is the central
        // meridian of zone 10 and gives a west of almost exactly -123. The whole world of points
        // runs from -180.5 to 180.5 and from 90.5 to -90.5, half a cell past the limits, and its
        // bounds must be held to 180 and 90.
        std::array<double, 6> transform;
        std::int32_t columns, rows;
        // Absent both where the CRS cannot be placed and where it is good but has no code, as for
        // UTM in feet.
        std::optional<std::int32_t> epsg;
        // West, south, east, north. The geographic row can be worked by hand: 8 + 2 * 0.5 = 9 and
        // 47 - 2 * 0.5 = 46. Across the antimeridian the west of 178.77 is larger than the east of
        // -175.77.
        std::optional<std::array<double, 4>> wgs84;  // to 1e-6 degrees
        // Compared as a prefix, so PROJ's own detail may follow it. An empty one matches any text;
        // those rows are held by their bounds and code.
        const char *problem;
    } cases[] = {
        {"geographic",
         statement(Kind::epsg, 4326, ""),
         {8, 0.5, 0, 47, 0, -0.5},
         2,
         2,
         4326,
         std::array<double, 4>{8, 46, 9, 47},
         ""},
        {"ESRI's WKT, identified",
         statement(Kind::wkt, 0, esriUtm10),
         {587040, 30, 0, 5037300, 0, -30},
         40,
         30,
         26910,
         std::array<double, 4>{-121.886391539, 45.475549775, -121.870879677, 45.483799990},
         ""},
        {"UTM in feet",
         statement(Kind::proj, 0, "+proj=utm +zone=10 +datum=NAD83 +units=us-ft +type=crs"),
         {1640416.67, 100, 0, 16404166.67, 0, -100},
         10,
         10,
         std::nullopt,
         std::array<double, 4>{-122.999999987, 45.150733408, -122.996122344, 45.153477194},
         ""},
        {"across the antimeridian",
         statement(Kind::epsg, 32660, ""),
         {600000, 5000, 0, 6700000, 0, -5000},
         60,
         20,
         32660,
         std::array<double, 4>{178.767765366, 59.348087349, -175.766714043, 60.423898796},
         ""},
        {"a whole world of points",
         statement(Kind::epsg, 4326, ""),
         {-180.5, 1, 0, 90.5, 0, -1},
         361,
         181,
         4326,
         std::array<double, 4>{-180, -90, 180, 90},
         ""},
        {"a State Plane zone",
         statement(Kind::statePlane, 0, "NAD83 0403 metres"),
         {1900005, 30, 0, 601215, 0, -30},
         41,
         41,
         26943,
         std::array<double, 4>{-121.629521024, 37.395485421, -121.615462949, 37.406700696},
         ""},
        {"a State Plane zone in feet",
         statement(Kind::statePlane, 0, "NAD83 0403 feet"),
         {6233000, 100, 0, 1972000, 0, -100},
         10,
         10,
         2227,
         std::array<double, 4>{-121.631565456, 37.402466329, -121.628081394, 37.405245747},
         ""},
        {"a State Plane zone on NAD27",
         statement(Kind::statePlane, 0, "NAD27 0403 feet"),
         {1500000, 100, 0, 500000, 0, -100},
         10,
         10,
         26743,
         std::array<double, 4>{-122.233066157, 37.857675276, -122.229538793, 37.860471910},
         ""},
        {"no such State Plane zone",
         statement(Kind::statePlane, 0, "NAD83 9999 metres"),
         {0, 1, 0, 0, 0, -1},
         1,
         1,
         std::nullopt,
         std::nullopt,
         "PROJ's database knows no State Plane zone NAD83 9999 metres"},
        {"unreadable WKT",
         statement(Kind::wkt, 0, "PROJCS[\"broken\""),
         {0, 1, 0, 0, 0, -1},
         1,
         1,
         std::nullopt,
         std::nullopt,
         "the WKT of test cannot be read"},
        {"no such code",
         statement(Kind::epsg, 999999, ""),
         {0, 1, 0, 0, 0, -1},
         1,
         1,
         std::nullopt,
         std::nullopt,
         "EPSG:999999 is no CRS PROJ knows"},
        {"Mars",
         statement(Kind::wkt, 0,
                   "GEOGCRS[\"Mars 2000\",DATUM[\"D_Mars_2000\",ELLIPSOID[\"Mars_2000_IAU_IAG\","
                   "3396190,169.894447223612,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Reference_Meridian"
                   "\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],CS[ellipsoidal,2],AXIS["
                   "\"latitude\",north,ORDER[1],ANGLEUNIT[\"degree\",0.0174532925199433]],AXIS["
                   "\"longitude\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]]]"),
         {0, 1, 0, 10, 0, -1},
         10,
         10,
         std::nullopt,
         std::nullopt,
         "the CRS is of Mars, not the Earth"},
    };
    for (const auto &c : cases) {
        Georeference georeference;
        georeference.transform = c.transform;
        georeference.crs = c.crs;
        // Nothing is read from disk by this test's grids: the transform, the CRS and the size are
        // what the placing is given.
        const Placement placement = placeGrid(georeference, c.columns, c.rows);
        EXPECT_EQ(placement.epsg, c.epsg) << c.name;
        EXPECT_TRUE(placement.problem.starts_with(c.problem)) << c.name << ": " << placement.problem;
        EXPECT_EQ(placement.wgs84Bounds.has_value(), c.wgs84.has_value()) << c.name << ": " << placement.problem;
        if (c.wgs84 && placement.wgs84Bounds) {
            // GDAL's OGRCoordinateTransformation::TransformBounds, 21 points an edge, gave these.
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_NEAR((*placement.wgs84Bounds)[i], (*c.wgs84)[i], 1e-6) << c.name << " [" << i << "]";
            }
        }
        // Mars is added because PROJ can make that CRS; its WKT must be kept although it gives no
        // bounds on the Earth. The std::string makes this a comparison of text, not of pointers.
        if (placement.problem.empty() || c.name == std::string("Mars")) {
            EXPECT_FALSE(placement.crsWkt.empty()) << c.name;
        }
    }
}

// A desktop's search is told the centre of the bounds: across the antimeridian, between
// them on the far side.
TEST(GeoreferenceTest, TheCentreOfAGridAcrossTheAntimeridian) {
    const std::optional<EarthLocation> place = locateGrid(FIXTURES_DIR "/geo-antimeridian.tif", "image/tiff");
    ASSERT_TRUE(place);
    const auto [west, south, east, north] = place->bounds;
    // West above east is how the bounds say that they cross 180 degrees; code that assumes west is
    // the smaller would take the rest of the globe instead.
    EXPECT_GT(west, east);
    // 178.77 E to 175.77 W: the centre lies at 178.50 W.
    EXPECT_NEAR(place->longitude, (west + east + 360) / 2 - 360, 1e-9);
    // (178.7678 - 175.7667 + 360) / 2 - 360 is -178.4995. The plain mean of the two would be about
    // 1.5, on the opposite side of the Earth.
    EXPECT_NEAR(place->longitude, -178.4995, 1e-3);
    // This grid does have a transform, but without a CRS its coordinates cannot be turned into
    // longitude and latitude.
    EXPECT_FALSE(locateGrid(EXAMPLES_DIR "/hills.asc", "public.data")) << "no CRS, no place";
}

// The fields every tool reports are the same whether the facts come from this process or,
// checked, from a confined decoder; a grid without georeference has nulls but its size.
TEST(GeoreferenceTest, TheFieldsOfAGridWithoutPlace) {
    const TempDir dir;
    // The cell size is given but no corner, so the grid is read and drawn without a georeference.
    const std::optional<GridFacts> facts = factsOf(dir.write("plain.asc", "ncols 2\nnrows 1\ncellsize 1\n1 2\n"));
    ASSERT_TRUE(facts);
    const nlohmann::json fields = geoFields(*facts);
    EXPECT_EQ(fields["columns"], 2);
    EXPECT_EQ(fields["rows"], 1);
    // The keys must be present and null, not left out: fields is const, and nlohmann's const
    // operator[] may not be used with a key that does not exist.
    for (const char *name : {"geotransform", "registration", "bounds", "crs_wkt", "epsg", "wgs84_bounds", "nodata"}) {
        EXPECT_TRUE(fields[name].is_null()) << name;
    }
    // The range comes from the cells, 1 and 2, so it is reported although the grid has no place.
    EXPECT_EQ(fields["value_range"], nlohmann::json::array({1.0, 2.0}));
}

}  // namespace
