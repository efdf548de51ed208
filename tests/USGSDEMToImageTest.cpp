/*
 * Checks the reader of USGS DEM elevation files, mostly on texts built in memory. A Header is
 * turned into a type A record by typeA, profiles are appended as type B records by typeB, and the
 * text goes to probe for its size or to decode for its pixels. Expected pixels are listed from the
 * north row down, while profiles run from south to north, so the expected lists turn each profile
 * round. The last test does the same with fixture files, whose elevations follow a formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/USGSDEMToImage.h"
#include "grids/formats/USGSDEMToImageInternal.h"
#include "importer/GetMetadataForFile.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A D24.15 field: "   1.234500000000000D+03".
std::string fortran(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15E", value);
    std::string field(text);
    // The search can fail: a NaN, which one case uses as its minimum, prints without an E.
    if (const std::size_t e = field.find('E'); e != std::string::npos) field[e] = 'D';
    // Numbers are set to the right of the 24 characters. The text must not be longer than that, or
    // the unsigned subtraction would wrap.
    return std::string(24 - field.size(), ' ') + field;
}

// Six is the least width, not the greatest: a value of more than six characters would push all
// later fields out of place. -32767 and 999999 just fit.
std::string i6(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%6ld", value);
    return text;
}

// The fields of a type A record that the tests change; the corners are those of a grid
// of `columns` x `rows` cells of 3 arc-seconds.
struct Header {
    // The defaults form a header that the reader accepts, so a test sets only what it is about.
    // Units 2 are metres and 1 are feet.
    int level = 1, pattern = 1, referenceSystem = 0, zone = 0, units = 2, sides = 4;
    int columns = 3, rows = 4;
    double minimum = 0, maximum = 100;
    // Three numbers of 12 characters with no blank between them, so they can only be told apart by
    // width. Replacements that should be accepted must keep the 36 characters.
    std::string resolution = "0.300000E+010.300000E+010.100000E+01";
    int rowsField = 1;
};

// The fields are joined without separators, so their order and widths alone place them. They end
// at 864, and blanks fill the record up to 1024.
std::string typeA(const Header &h) {
    // The corners lie on the outer elevations, not on cell borders, hence the - 1: 3 columns at 3
    // arc-seconds span 6.
    const double west = -432000, south = 129600, east = west + 3.0 * (h.columns - 1),
                 north = south + 3.0 * (h.rows - 1);
    std::string a = std::string(144, ' ') + i6(h.level) + i6(h.pattern) + i6(h.referenceSystem) + i6(h.zone);
    for (int i = 0; i < 15; ++i) a += fortran(0);
    a += i6(3) + i6(h.units) + i6(h.sides);
    // The corners go round from the south-west by way of the north-west and north-east to the
    // south-east, each as x, then y.
    for (double v : {west, south, west, north, east, north, east, south}) a += fortran(v);
    a += fortran(h.minimum) + fortran(h.maximum) + fortran(0) + i6(0) + h.resolution + i6(h.rowsField) + i6(h.columns);
    return a + std::string(1024 - a.size(), ' ');
}

// One type B record: its elevations start `first` rows north of the south edge.
std::string typeB(int column, int first, const std::vector<long> &elevations, double datum = 0) {
    // Profiles are numbered from 1 in the file but from 0 in the tests. A negative `first` starts
    // south of the grid: -1 gives 129600 - 3 = 129597.
    std::string b = i6(1) + i6(column + 1) + i6(static_cast<long>(elevations.size())) + i6(1) + fortran(0) +
                    fortran(129600 + 3.0 * first) + fortran(datum) + fortran(0) + fortran(0);
    for (long e : elevations) b += i6(e);
    return b + "\n";
}

Pixels decode(const std::string &text, RequestRef thumbnail = nullptr) {
    Stream stream = streamOf(text);
    return takePixels(readUSGSDEMImage(stream, nullptr, DecodeRequest{nullptr, thumbnail}));
}

// Gray before the tone curve, as the scaler makes it from metres.
std::uint8_t gray(double value, double minimum, double maximum) {
    // The sum is done in float and cut off, not rounded: 50 in a range of 0 to 100 is 127.5 and
    // gives 127. The range must not be empty, as it is the divisor.
    const auto low = static_cast<float>(minimum), high = static_cast<float>(maximum);
    const float level = (static_cast<float>(value) - low) * 255.0f / (high - low);
    return static_cast<std::uint8_t>(std::fmin(255.0f, std::fmax(0.0f, level)));
}

// Metres in a US survey foot, 1200 / 3937, which differs from the international foot of 0.3048.
constexpr double kFoot = 0.3048006096012192;

struct Size {
    bool read;
    std::int32_t columns, rows;
    bool operator==(const Size &) const = default;
};

// Both numbers start at -1, so an expected Size{false, -1, -1} also demands that a refused header
// leaves the caller's variables untouched.
Size probe(const std::string &text) {
    Stream stream = streamOf(text);
    Size size{false, -1, -1};
    size.read = readUSGSDEMSize(stream, nullptr, &size.columns, &size.rows);
    return size;
}

// Starts from the default Header, so each case names just the fields in which it differs.
template <typename Change>
Header with(Change change) {
    Header h;
    change(h);
    return h;
}

// Accepted cases must also give the 3 x 4 size, which shows that the changed field did not shift
// those after it.
TEST(USGSDEMHeaderTest, CodesAndSides) {
    struct Case {
        const char *name;
        Header header;
        bool accepted;
    } cases[] = {
        {"a conforming header", Header{}, true},
        {"level 0", with([](Header &h) { h.level = 0; }), false},
        {"level 4", with([](Header &h) { h.level = 4; }), false},
        {"level 3", with([](Header &h) { h.level = 3; }), true},
        {"pattern 2", with([](Header &h) { h.pattern = 2; }), false},
        {"reference system 21", with([](Header &h) { h.referenceSystem = 21; }), false},
        {"geographic with zone 5", with([](Header &h) { h.zone = 5; }), false},
        {"UTM with zone 0", with([](Header &h) { h.referenceSystem = 1; }), true},
        {"UTM with zone 13", with([](Header &h) { h.referenceSystem = 1, h.zone = 13; }), true},
        {"three sides", with([](Header &h) { h.sides = 3; }), false},
        {"resolution with D exponents", with([](Header &h) { h.resolution = "0.300000D+010.300000d+010.100000D+01"; }),
         true},
        {"blank-padded resolution", with([](Header &h) { h.resolution = "         3.0         3.0         1.0"; }),
         true},
        {"a resolution that is no number", with([](Header &h) { h.resolution = "       three"; }), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(probe(typeA(c.header)), (c.accepted ? Size{true, 3, 4} : Size{false, -1, -1})) << c.name;
    }
    EXPECT_EQ(probe(std::string(200, ' ')), (Size{false, -1, -1})) << "no codes";
    EXPECT_EQ(probe(""), (Size{false, -1, -1}));
    // 700 falls within the corner coordinates, which take up 546 to 738, so the codes are there
    // but the size is not.
    EXPECT_EQ(probe(typeA(Header{}).substr(0, 700)), (Size{false, -1, -1})) << "cut short";
    EXPECT_EQ(probe(typeA(with([](Header &h) { h.columns = 0; }))), (Size{false, -1, -1})) << "no size";
}

TEST(USGSDEMHeaderTest, WorkedExampleOfTheExtent) {
    // Corners one degree apart in arc-seconds, 3 x 3: 1201 rows; the columns come from the
    // columns field when the rows field is 1, else from the corners without the added 1.
    Header h;
    // 1200 steps of 3 arc-seconds make the 3600 of one degree.
    h.columns = 1201, h.rows = 1201;
    EXPECT_EQ(probe(typeA(h)), (Size{true, 1201, 1201}));
    // Now the columns come from the corners, 3600 / 3 = 1200, while the rows still get the added
    // 1.
    h.rowsField = 0;
    EXPECT_EQ(probe(typeA(h)), (Size{true, 1200, 1201}));

    Stream stream = streamOf(typeA(Header{}));
    const std::optional<DEMHeader> header = readUSGSDEMHeader(stream);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->southEdge, 129600);
    EXPECT_EQ(header->rowSpacing, 3.0);
    EXPECT_EQ(header->elevationResolution, 1.0);
    EXPECT_EQ(header->elevationUnits, 2);
    EXPECT_EQ(header->maximum, 100.0);
    // The fields end at 864: 144 + 4 * 6 + 15 * 24 + 3 * 6 + 8 * 24 + 3 * 24 + 6 + 36 + 2 * 6. The
    // stream itself must stand at 1024, where the first profile begins.
    EXPECT_EQ(header->dataPosition, 864);
    EXPECT_EQ(stream.tell(), 1024);
}

// A field is read by its width, with D or E as the exponent letter. Text after a number is passed
// over, but a field without any number fails.
TEST(USGSDEMHeaderTest, FortranReals) {
    struct Case {
        std::string field;
        bool read;
        double value;
    } cases[] = {
        {"   1.234500000000000D+03", true, 1234.5},
        {"   1.234500000000000d+03", true, 1234.5},
        {"   1.234500000000000E+03", true, 1234.5},
        {"  5.440487420000000D+005", true, 544048.742},  // three-digit exponent: D at 19
        {"  -4.320000000000000D+05", true, -432000},
        {"                   12.5x", true, 12.5},
        {"                        ", false, -1},
        {"                  abcdef", false, -1},
        {"   12", true, 12},  // the end of input inside the field
        {"", false, -1},
    };
    for (const Case &c : cases) {
        // Whole fields are followed by the next one, which must not be read.
        Stream stream = streamOf(c.field.size() == 24 ? c.field + "999" : c.field);
        // The -1 must survive a failed read, as the failing cases expect.
        double value = -1;
        EXPECT_EQ(read_dem_double(stream, &value), c.read) << c.field;
        EXPECT_EQ(value, c.value) << c.field;
    }
}

TEST(USGSDEMTest, ProfilesBecomeColumnsNorthUp) {
    // 3 profiles x 4 rows; profile 1 starts 2 rows north of the south edge, so its two
    // cells below are without data; profile 2 has a void.
    const std::string dem =
        typeA(Header{}) + typeB(0, 0, {0, 10, 20, 30}) + typeB(1, 2, {40, 50}) + typeB(2, 0, {60, -32767, 80, 100});
    // Each line of three cells runs west to east, from the north: 30, 50 and 100 come first. The
    // void and the two cells below profile 1 are white, 255.
    const Bytes expected = {
        30 * 255 / 100, 50 * 255 / 100, 255, 20 * 255 / 100, 40 * 255 / 100, 204, 10 * 255 / 100, 255, 255, 0, 255,
        60 * 255 / 100};
    EXPECT_EQ(decode(dem), curved(3, 4, expected));
}

// Each case is one profile of four elevations, and `expected` reads it backwards. With the datum
// of 100, the last elevation 25 becomes 125, which in the range 100 to 200 gives 63 and comes
// first.
TEST(USGSDEMTest, Elevations) {
    struct Case {
        const char *name;
        Header header;
        std::vector<long> elevations;
        double datum;
        Bytes expected;
    } cases[] = {
        {"the maximum is white like a void",
         with([](Header &h) { h.columns = 1, h.minimum = 1000, h.maximum = 3000; }),
         {1000, 2000, 3000, -32767},
         0,
         {255, 255, 127, 0}},
        {"feet are metres, and so is the range",
         with([](Header &h) { h.columns = 1, h.units = 1, h.minimum = 1000, h.maximum = 3000; }),
         {1000, 2000, 3000, 1500},
         0,
         {gray(1500 * kFoot, 1000 * kFoot, 3000 * kFoot), gray(3000 * kFoot, 1000 * kFoot, 3000 * kFoot), 127, 0}},
        {"the datum is added",
         with([](Header &h) { h.columns = 1, h.minimum = 100, h.maximum = 200; }),
         {0, 50, 100, 25},
         100,
         {63, 255, 127, 0}},
        {"equal minimum and maximum are black, voids white",
         with([](Header &h) { h.columns = 1, h.minimum = h.maximum = 5; }),
         {5, -32767, 5, 5},
         0,
         {0, 0, 255, 0}},
        {"beyond the header's range is held to its ends",
         with([](Header &h) { h.columns = 1; }),
         {-50, 150, 50, 100},
         0,
         {255, 127, 255, 0}},
        {"two voids side by side",
         with([](Header &h) { h.columns = 1; }),
         {0, -32767, -32767, 100},
         0,
         {255, 255, 255, 0}},
        {"a range that is no number leaves voids white and the rest black",
         with([](Header &h) { h.columns = 1, h.minimum = std::nan(""); }),
         {0, -32767, 50, 100},
         0,
         {0, 0, 255, 0}},
    };
    for (const Case &c : cases) {
        // The record is written out here without the line end that typeB adds, so the last
        // elevation is ended by the end of the input.
        std::string dem = typeA(c.header) + i6(1) + i6(1) + i6(static_cast<long>(c.elevations.size())) + i6(1) +
                          fortran(0) + fortran(129600) + fortran(c.datum) + fortran(0) + fortran(0);
        for (long e : c.elevations) dem += i6(e);
        EXPECT_EQ(decode(dem), curved(1, 4, c.expected)) << c.name;
    }
}

TEST(USGSDEMTest, AFileThatEndsAfterItsHeaderIsAllWhite) {
    EXPECT_EQ(decode(typeA(Header{})), curved(3, 4, Bytes(12, 255)));
    // And one that ends inside its profiles keeps what it read.
    const Pixels cut = decode(typeA(Header{}) + typeB(0, 0, {0, 10, 20, 100}) + i6(1) + i6(2) + i6(4));
    // This has to hold before the bytes are indexed. Column k of row y, counted from the north, is
    // byte 3 * y + k, so 9 to 11 are the southern row.
    ASSERT_EQ(cut.bytes.size(), 12u);
    EXPECT_EQ(cut.bytes[0], 255) << "profile 0's northern row is the maximum";
    EXPECT_EQ(cut.bytes[9], 0) << "its southern row the minimum";
    EXPECT_EQ(cut.bytes[10], 255) << "profile 1 without data";
    EXPECT_EQ(cut.bytes[11], 255) << "profile 2 without data";
}

TEST(USGSDEMTest, ProfilesReachingOutsideTheGridDoNotShiftTheNextOnes) {
    // Profile 0 starts a row south of the grid and ends a row north of it: its outer
    // elevations are read and dropped, and profile 1 is read from its own record.
    const std::string dem = typeA(with([](Header &h) { h.columns = 2; })) + typeB(0, -1, {77, 0, 10, 20, 30, 77}) +
                            typeB(1, 0, {40, 50, 60, 100});
    // Neither 77 may show up; it would be 77 * 255 / 100 = 196.
    const Bytes expected = {30 * 255 / 100, 255, 20 * 255 / 100, 60 * 255 / 100, 10 * 255 / 100,
                            50 * 255 / 100, 0,   40 * 255 / 100};
    EXPECT_EQ(decode(dem), curved(2, 4, expected));
}

TEST(USGSDEMTest, LargeModelsAreDownsampledWithLaterProfilesInPlace) {
    // 2600 profiles x 3 rows, step 2: profiles 0, 2, ... and rows 0 and 2 are kept. Each
    // profile's elevations give its number; the skipped profiles are longer than the grid.
    Header h;
    // 2600 columns are over the limit of 2500, so every second one is kept, which leaves 1300.
    h.columns = 2600, h.rows = 3, h.minimum = 0, h.maximum = 2600;
    std::string dem = typeA(h);
    for (int k = 0; k < 2600; ++k) {
        // The values that must be dropped stand out: 9999 would come out white, and the 7 of the
        // middle row nearly black. The odd records have five elevations for three rows, so
        // skipping by the grid's height would lose the place.
        dem += k % 2 == 0 ? typeB(k, 0, {k, 7, k}) : typeB(k, -1, {9999, 9999, 9999, 9999, 9999});
    }
    Bytes expected;
    // Both kept rows hold the profile's number, so the two output rows are equal.
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 2600; k += 2) expected.push_back(gray(k, 0, 2600));
    }
    EXPECT_EQ(decode(dem), curved(1300, 2, expected));
}

TEST(USGSDEMTest, ProfilesLandInTheirColumnsBatchAfterBatch) {
    // Profiles are written out in batches, eight rows by eight columns and the rest one by
    // one: 150 profiles of 13 rows make two full batches and a short one, and 13 rows are
    // eight and five. Each cell's elevation tells its profile and row.
    Header h;
    // The highest elevation is 149 * 13 + 12 = 1949, just below the maximum, so none is clamped.
    h.columns = 150, h.rows = 13, h.minimum = 0, h.maximum = 150 * 13;
    std::string dem = typeA(h);
    for (int k = 0; k < 150; ++k) {
        std::vector<long> elevations;
        // Neighbouring profiles differ by 13, which is 13 * 255 / 1950 = 1.7 gray levels, so a
        // profile put one column off changes the gray. Neighbouring rows differ by 1 and often
        // share a gray.
        for (int r = 0; r < 13; ++r) elevations.push_back(k * 13 + r);
        dem += typeB(k, 0, elevations);
    }
    Bytes expected;
    // Row 12 is the northernmost and so comes first.
    for (int r = 12; r >= 0; --r) {
        for (int k = 0; k < 150; ++k) expected.push_back(gray(k * 13 + r, 0, 150 * 13));
    }
    EXPECT_EQ(decode(dem), curved(150, 13, expected));
}

TEST(USGSDEMTest, ClaimsOfHugeSizesEndQuickly) {
    // Billions of profiles, rows or elevations in a few bytes: no spinning.
    Header h;
    h.columns = 999999;
    // With a step of 400, 999999 profiles give 2500 columns. Only one profile is there, and the
    // input's end has to stop the rest.
    EXPECT_EQ(decode(typeA(h) + typeB(0, 0, {1, 2})).width, 2500);
    std::string dem = typeA(Header{}) + i6(1) + i6(1) + i6(999999) + i6(1) + fortran(0) + fortran(129600);
    // The x stands where the third of 999999 elevations should be. It is never consumed as a
    // number, so the reader must notice that it makes no progress.
    dem += fortran(0) + fortran(0) + fortran(0) + "1 2 x";
    EXPECT_EQ(decode(dem).width, 3);
    std::string tall = typeA(Header{});
    // The offset, 618, is that of the fourth corner value, the north of the north-west corner. The
    // new text is 24 characters long as well, so all later fields stay in place.
    tall.replace(144 + 24 + 15 * 24 + 18 + 3 * 24, 24, fortran(129600 + 3.0 * 2000000000));
    EXPECT_EQ(probe(tall), (Size{false, -1, -1})) << "rows beyond 32 bits";
}

TEST(USGSDEMTest, Cancelled) {
    RequestRef thumbnail = RequestCreate();
    // Cancelled before decoding starts, so the outcome does not depend on timing: the image is
    // empty although the file is sound.
    RequestCancel(thumbnail);
    EXPECT_EQ(decode(typeA(Header{}) + typeB(0, 0, {1, 2, 3, 4}), thumbnail), Pixels{});
    // Released only after decode has used it. The check above is an EXPECT, which goes on after a
    // failure, so this line is still reached.
    RequestRelease(thumbnail);
}

// The fixtures hold 1000 + 10 k + r at profile k, row r, as scripts/make-fixtures.py tells.
struct Fixture {
    const char *name;
    std::int32_t columns, rows;
    // For profile k, `first` is the row of its southernmost elevation and `shortBy` the number of
    // rows missing at its north end.
    std::function<int(int)> first, shortBy;
    std::function<bool(int, int)> isVoid;
    // Metres in one unit of the file's elevations.
    double unit;
};

TEST(USGSDEMTest, RealStyleFiles) {
    const Fixture fixtures[] = {
        {"one-degree-lf.dem", 30, 200, [](int) { return 0; }, [](int) { return 0; },
         [](int k, int r) { return k == 4 && r == 7; }, 1.0},
        {"utm-sdts-crlf.dem", 24, 40, [](int k) { return k % 4; }, [](int k) { return k % 3; },
         [](int, int) { return false; }, 1.0},
        {"old-feet-blank.dem", 16, 300, [](int) { return 0; }, [](int) { return 0; },
         [](int, int r) { return r == 299; }, kFoot},
    };
    for (const Fixture &f : fixtures) {
        const std::string path = std::string(FIXTURES_DIR "/") + f.name;
        const std::string text = contentsOf(path);
        EXPECT_EQ(probe(text), (Size{true, f.columns, f.rows})) << f.name;
        // The range is gathered from the cells that hold data, and the grays below come out right
        // only if the file's header states the same one. In old-feet-blank.dem row 299 is void, so
        // it runs from 1000 to 1000 + 150 + 298 = 1448.
        double low = 1e9, high = -1e9;
        for (int k = 0; k < f.columns; ++k) {
            for (int r = f.first(k); r < f.rows - f.shortBy(k); ++r) {
                if (f.isVoid(k, r)) continue;
                low = std::fmin(low, 1000 + 10 * k + r), high = std::fmax(high, 1000 + 10 * k + r);
            }
        }
        Bytes expected;
        for (int r = f.rows - 1; r >= 0; --r) {
            for (int k = 0; k < f.columns; ++k) {
                // In utm-sdts-crlf.dem profile 5 starts at row 5 % 4 = 1 and lacks 5 % 3 = 2 rows
                // at the north, so rows 1 to 37 of its 40 are present.
                const bool present = r >= f.first(k) && r < f.rows - f.shortBy(k) && !f.isVoid(k, r);
                // The value and both ends of the range are scaled by the unit before gray rounds
                // them to float, so the rounding follows that of metres.
                expected.push_back(present ? gray((1000 + 10 * k + r) * f.unit, low * f.unit, high * f.unit) : 255);
            }
        }
        EXPECT_EQ(decode(text), curved(f.columns, f.rows, expected)) << f.name;
    }
}

}  // namespace
