/*
 * Builds small Surfer grids as byte strings in three layouts, told apart by their first tag (DSAA
 * text, DSBB binary, DSRB made of tagged sections), and checks what the size probe and the decoder
 * make of them. A builder's string goes through streamOf into probe(), which reads the size, or
 * decode(), which returns the pixels. A refused grid comes back as an empty Pixels, so refusals
 * and images are compared in the same way. Expected images are written as plain gray bytes and
 * pass through curved(), because the decoder applies a tone curve.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/SurferGridToImage.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The argument's type sets the width in the file: raw(2) gives four bytes, raw(std::int16_t{2})
// two. The bytes are in the order of the machine that runs the test.
template <typename T>
std::string raw(T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Each value is converted to T before it is written, so raws<float> rounds to the nearest floats
// and takes four bytes a value.
template <typename T>
std::string raws(const std::vector<double> &values) {
    std::string bytes;
    for (double v : values) bytes += raw(static_cast<T>(v));
    return bytes;
}

// A text grid; `values` row after row, the bottom row of the image first.
std::string text(int columns, int rows, double zmin, double zmax, const std::string &values) {
    // std::to_string writes a double with six decimals, so a limit finer than a millionth does not
    // survive here.
    return "DSAA\r\n" + std::to_string(columns) + " " + std::to_string(rows) + "\r\n0 1\r\n0 1\r\n" +
           std::to_string(zmin) + " " + std::to_string(zmax) + "\r\n" + values;
}

// Columns come before rows, each as a signed 16-bit count, then six doubles and the cells as
// floats. The number of values is not checked against the counts: passing fewer makes a file that
// is cut short.
std::string binary6(std::int16_t columns, std::int16_t rows, double zmin, double zmax,
                    const std::vector<double> &values) {
    return "DSBB" + raw(columns) + raw(rows) + raws<double>({0, 1, 0, 1, zmin, zmax}) + raws<float>(values);
}

// `size` is written as given, not taken from `body`, so that a test can claim a negative length or
// one past the end of the file. `tag` must have at least four characters.
std::string section(const char *tag, const std::string &body, std::int32_t size) {
    return std::string(tag, 4) + raw(size) + body;
}

// Rows come before columns here, the other way round from binary6. The default size is the length
// of the fields: two counts of 4 bytes and eight doubles make 8 + 64 = 72. With `extra` bytes the
// caller has to raise `size` to match.
std::string gridSection(std::int32_t columns, std::int32_t rows, double zmin, double zmax, double blank,
                        std::int32_t size = 72, const std::string &extra = "") {
    return section("GRID", raw(rows) + raw(columns) + raws<double>({0, 0, 1, 1, zmin, zmax, 0, blank}) + extra, size);
}

// The data section's size follows from the values passed, not from columns times rows: no values
// give a data section of 0 bytes.
std::string binary7(std::int32_t columns, std::int32_t rows, double zmin, double zmax,
                    const std::vector<double> &values, double blank = 1.70141e38) {
    const std::string data = raws<double>(values);
    return section("DSRB", raw(std::int32_t{2}), 4) + gridSection(columns, rows, zmin, zmax, blank) +
           section("DATA", data, static_cast<std::int32_t>(data.size()));
}

// A refused grid gives a null image, which takePixels turns into Pixels{} of width 0. With an
// image, takePixels also releases it, so callers have nothing to free.
Pixels decode(const std::string &bytes, RequestRef thumbnail = nullptr) {
    Stream stream = streamOf(bytes);
    return takePixels(readSurferGridImage(stream, nullptr, DecodeRequest{nullptr, thumbnail}));
}

struct Size {
    bool found;
    std::int32_t columns, rows;
    bool operator==(const Size &) const = default;
};

Size probe(const std::string &bytes) {
    Stream stream = streamOf(bytes);
    // The counts start at -1, which no grid has, so an expected {false, -1, -1} also checks that a
    // failing probe leaves its outputs alone.
    Size size{false, -1, -1};
    size.found = readSurferGridSize(stream, nullptr, &size.columns, &size.rows);
    return size;
}

// The accepted grids have no cell values at all, so the size has to come from the headers. The
// bytes 40 9C are 40000 without a sign, but 40000 - 65536 = -25536 as a signed 16-bit count.
TEST(SurferGridSizeTest, Probe) {
    struct Case {
        const char *name;
        std::string bytes;
        Size expected;
    } cases[] = {
        {"text", text(5000, 3000, 0, 1, ""), {true, 5000, 3000}},
        {"binary 6", binary6(4, 3, 0, 1, {}), {true, 4, 3}},
        // Counts the decoder reads as negative are no size: -1 (FF FF) is no 65535.
        {"binary 6 count of 40000", "DSBB" + std::string("\x40\x9C\x02\x00", 4), {false, -1, -1}},
        {"binary 6 counts of -1", "DSBB" + std::string("\xFF\xFF\xFF\xFF", 4), {false, -1, -1}},
        {"binary 7", binary7(5000, 3000, 0, 1, {}), {true, 5000, 3000}},
        {"binary 7, grid section first", gridSection(4, 3, 0, 1, 9), {false, -1, -1}},
        {"binary 7 data before grid",
         "DSRB" + raw(0) + section("DATA", "", 0) + gridSection(4, 3, 0, 1, 9),
         {false, -1, -1}},
        {"text without rows", "DSAA 5", {false, -1, -1}},
        {"text of no columns", text(0, 3, 0, 1, ""), {false, -1, -1}},
        {"binary 6 of no rows", binary6(4, 0, 0, 1, {}), {false, -1, -1}},
        {"binary 7 of negative columns", binary7(-4, 3, 0, 1, {}), {false, -1, -1}},
        {"other magic", "DSCC 4 3", {false, -1, -1}},
        {"lower-case magic", "dsaa 4 3", {false, -1, -1}},
        {"shorter than a magic", "DSA", {false, -1, -1}},
    };
    for (const Case &c : cases) EXPECT_EQ(probe(c.bytes), c.expected) << c.name;
}

TEST(SurferGridSizeTest, CountsOfMinusOneAreNoSize) {
    // As GDAL's GSBG driver writes a grid, with 0xFFFF for both counts: neither the importer
    // nor the decoder gives it a size.
    const std::string path = FIXTURES_DIR "/refused/gdal-surfer6-minus-one.grd";
    EXPECT_EQ(importedSize(path), (ImportedSize{false, 0, 0}));
    EXPECT_EQ(readRaster(nullptr, nullptr, path.c_str(), "public.data"), nullptr);
}

TEST(SurferGridTest, TheFirstFileRowIsTheBottomImageRow) {
    const Pixels expected = curved(3, 2, {255, 127, 0, 0, 127, 255});
    EXPECT_EQ(decode(text(3, 2, 0, 100, "0 50 100\r\n100 50 0\r\n")), expected);
    EXPECT_EQ(decode(binary6(3, 2, 0, 100, {0, 50, 100, 100, 50, 0})), expected);
    EXPECT_EQ(decode(binary7(3, 2, 0, 100, {0, 50, 100, 100, 50, 0})), expected);
}

// Gray is the value's share of zmin..zmax times 255, cut to a whole number: 25 of 100 gives 63.75,
// so 63. Binary 7 blanks by its own blank value and not by the range, so other values wrap at 256:
// 150 gives 382, and 382 - 256 = 126; -1 gives -2, stored as 254.
TEST(SurferGridTest, Values) {
    struct Case {
        const char *name;
        std::string bytes;
        Bytes gray;
    } cases[] = {
        {"text: outside zmin..zmax is blank", text(4, 1, 0, 100, "100.5 -0.5 1.70141e38 25"), {255, 255, 255, 63}},
        {"binary 6: outside zmin..zmax is blank",
         binary6(4, 1, 0, 100, {100.5, -0.5, 1.70141e38, 25}),
         {255, 255, 255, 63}},
        {"binary 7: 0.1 at a zmax of 0.1 gives 254", binary7(2, 1, 0, 0.1, {0, 0.1}), {0, 254}},
        {"binary 7: at or above the blank is blank", binary7(3, 1, 0, 100, {50, 1e30, 2e30}, 1e30), {127, 255, 255}},
        {"binary 7: above zmax but below the blank wraps", binary7(2, 1, 0, 100, {0, 150}), {0, 126}},
        {"binary 7: below zmin wraps too", binary7(2, 1, 0, 100, {100, -1}), {255, 254}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.bytes), curved(static_cast<std::int32_t>(c.gray.size()), 1, c.gray)) << c.name;
}

TEST(SurferGridTest, TextZmaxOfOneTenth) {
    // zmin and zmax are doubles, grid values floats: the float nearest 0.1 lies above 0.1.
    const std::string grid = "DSAA\n2 1\n0 1 0 1\n0 0.1\n0 0.1\n";
    EXPECT_EQ(decode(grid), curved(2, 1, {0, 255}));
}

// A file of nothing but empty sections (4 MiB of them) is walked to its end and refused:
// the walk moves forward with every section and never waits or loops in place.
TEST(SurferGridTest, EndlessEmptySectionsEndWithTheFile) {
    // Each empty section is 8 bytes, a tag and a size of 0, so 2^19 of them make the 4 MiB.
    std::string sections = section("DSRB", raw(2), 4);
    for (int i = 0; i < (1 << 19); ++i) sections += section("NONE", "", 0);
    EXPECT_EQ(decode(sections), Pixels{});
    EXPECT_EQ(probe(sections), (Size{false, -1, -1}));
}

TEST(SurferGridTest, AnInvertedRangeGivesBlackWithoutReadingValues) {
    // No values follow the headers at all.
    for (const std::string &grid :
         {text(5000, 3000, 8, 7, ""), binary6(300, 200, 9, 1, {}),
          section("DSRB", raw(2), 4) + gridSection(5000, 3000, 6, 5, 9) + section("DATA", "", 0)}) {
        const Pixels p = decode(grid);
        // Without this check a refusal would pass the next one, since a 0 x 0 image also equals a
        // run of zero bytes.
        EXPECT_GT(p.width, 0);
        EXPECT_EQ(p.bytes, Bytes(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), 0));
    }
    // The reduction by a step of 2 still applies when no value is read: 5000 x 3000 becomes 2500 x
    // 1500.
    EXPECT_EQ(decode(text(5000, 3000, 8, 7, "")).width, 2500);
    EXPECT_EQ(decode(text(5000, 3000, 8, 7, "")).height, 1500);
}

// The blank is the second cell of the first file row, so it lands at the bottom right of the
// image. The expected bytes skip curved() because the tone curve leaves 0 and 255 as they are.
TEST(SurferGridTest, AMaskOfOneValueIsBlackWithWhiteBlanks) {
    // zmin equal to zmax: the values are 0 and the blanks 255, so the mask's shape shows.
    const std::vector<double> mask{7, 1.70141e38, 7, 7};
    for (const std::string &grid :
         {text(2, 2, 7, 7, "7 1.70141e38\n7 7\n"), binary6(2, 2, 7, 7, mask), binary7(2, 2, 7, 7, mask)}) {
        EXPECT_EQ(decode(grid), (Pixels{2, 2, {0, 0, 0, 255}}));
    }
}

TEST(SurferGridTest, DownsamplesKeepingEveryStepthRowAndColumnBottomUp) {
    // 5000 x 5, step 2: file rows 0, 2, 4 become image rows 2, 1, 0; kept columns hold
    // their row number (0, 20, 40), skipped cells 100.
    std::vector<double> values;
    std::string textValues;
    for (int r = 0; r < 5; ++r) {
        for (int k = 0; k < 5000; ++k) {
            // Cells on an odd row or column hold 100, the top of the range, so one kept by mistake
            // would show as 255.
            const double v = r % 2 == 0 && k % 2 == 0 ? 10.0 * r : 100.0;
            values.push_back(v);
            textValues += (v == 100.0 ? "100" : std::to_string(10 * r)) + (k == 4999 ? "\n" : " ");
        }
    }
    Bytes gray;
    // Top to bottom the image holds file rows 4, 2 and 0: 40 * 255 / 100 = 102, then 51, then 0.
    for (int row : {4, 2, 0}) gray.insert(gray.end(), 2500, static_cast<std::uint8_t>(row * 10 * 255 / 100));
    const Pixels expected = curved(2500, 3, gray);
    EXPECT_EQ(decode(text(5000, 5, 0, 100, textValues)), expected);
    EXPECT_EQ(decode(binary6(5000, 5, 0, 100, values)), expected);
    EXPECT_EQ(decode(binary7(5000, 5, 0, 100, values)), expected);
}

TEST(SurferGridTest, TextThatEndsInsideRowsNotKeptStillDecodes) {
    std::string row;
    // The 9s stand in the odd columns, which a step of 2 leaves out, so the kept row is all zeros.
    for (int k = 0; k < 2600; ++k) row += k % 2 ? "9 " : "0 ";
    // Of two file rows only row 0 is kept, so row 1 may break off after three values. With three
    // rows, row 2 is kept as well and the same ending is a failure.
    const Pixels p = decode(text(2600, 2, 0, 10, row + "\n1 2 3"));
    EXPECT_EQ(p, curved(1300, 1, Bytes(1300, 0)));
    // A kept value missing is a failure; so is text in its place.
    EXPECT_EQ(decode(text(2600, 3, 0, 10, row + "\n1 2 3")), Pixels{});
    EXPECT_EQ(decode(text(2, 2, 0, 10, "1 2 x 4")), Pixels{});
    // Claimed billions of cells in a few bytes end at once.
    EXPECT_EQ(decode(text(2147483647, 2147483647, 0, 10, "1 2 3")), Pixels{});
}

TEST(SurferGridTest, Binary7Sections) {
    const std::vector<double> values = {0, 100};
    // The stated 16 bytes are two doubles, enough for the 2 x 1 grids below but half of what the 2
    // x 2 one needs.
    const std::string data = section("DATA", raws<double>(values), 16);
    struct Case {
        const char *name;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"a grid section of 80 bytes skips its last 8",
         section("DSRB", raw(2), 4) + gridSection(2, 1, 0, 100, 1e38, 80, raws<double>({99})) + data, true},
        {"unknown sections are skipped",
         section("DSRB", raw(2), 4) + section("XTRA", "abcdef", 6) + gridSection(2, 1, 0, 100, 1e38) + data, true},
        {"data before the grid", section("DSRB", raw(2), 4) + data + gridSection(2, 1, 0, 100, 1e38), false},
        {"no grid section", section("DSRB", raw(2), 4) + data, false},
        {"no data section", section("DSRB", raw(2), 4) + gridSection(2, 1, 0, 100, 1e38), false},
        {"a negative section size", section("DSRB", raw(2), -8) + gridSection(2, 1, 0, 100, 1e38) + data, false},
        {"a section past the end", section("DSRB", raw(2), 1 << 30) + gridSection(2, 1, 0, 100, 1e38) + data, false},
        {"a grid section past the end", section("DSRB", raw(2), 4) + gridSection(2, 1, 0, 100, 1e38, 1 << 30), false},
        {"rows of the data cut short", section("DSRB", raw(2), 4) + gridSection(2, 2, 0, 100, 1e38) + data, false},
        {"huge counts, little data",
         section("DSRB", raw(2), 4) + gridSection(2147483647, 2147483647, 0, 100, 1e38) + data, false},
    };
    // Only whether an image came out is checked here; the pixels are compared in other tests.
    for (const Case &c : cases) EXPECT_EQ(decode(c.bytes).width != 0, c.decodes) << c.name;
    // Endless small sections end in bounded time: each moves the walk on.
    std::string endless = section("DSRB", raw(2), 4);
    for (int i = 0; i < 100000; ++i) endless += section("XTRA", "", 0);
    EXPECT_EQ(decode(endless), Pixels{});
}

TEST(SurferGridTest, Binary7SizeStopsAtTheGridSection) {
    // The probe reads no further than the grid section's counts: what follows them may be
    // cut short, and there may be no data section at all.
    const std::string whole = binary7(4, 3, 0, 1, {});
    // The 16 bytes are the tag, the section's size, the rows and the columns, 4 each, so the cut
    // falls just before the first double.
    const std::string grid = whole.substr(0, whole.find("GRID") + 16);
    for (const std::string &bytes : {whole, grid}) {
        Stream stream = streamOf(bytes);
        std::int32_t columns = -1, rows = -1;
        EXPECT_TRUE(readSurferGridSize(stream, nullptr, &columns, &rows));
        EXPECT_EQ(columns, 4);
        EXPECT_EQ(rows, 3);
    }
    // The decoder needs the range and the values too, so it refuses the bytes that satisfy the
    // probe.
    EXPECT_EQ(decode(grid), Pixels{});
}

// The cuts fall at different depths: after two of the six header doubles, after three of four
// cells, and in text just before zmax.
TEST(SurferGridTest, Refusals) {
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"binary 6 of 40000 columns (negative as a signed count)",
         "DSBB" + std::string("\x40\x9C\x01\x00", 4) + raws<double>({0, 1, 0, 1, 0, 1})},
        {"binary 6 header cut short", "DSBB" + raw(std::int16_t{2}) + raw(std::int16_t{1}) + raws<double>({0, 1})},
        {"binary 6 rows cut short", binary6(2, 2, 0, 1, {0, 1, 0})},
        {"text header cut short", "DSAA 2 1 0 1 0 1 0"},
        {"text header with text", "DSAA 2 1 0 1 zero 1 0 1 0 1"},
        {"text of negative rows", text(2, -1, 0, 1, "0 1")},
        {"not Surfer", "ncols 2\nnrows 1\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.bytes), Pixels{}) << c.name;
}

// The request is cancelled before decoding starts, so the outcome does not depend on timing. The
// test created the request and releases it only after the last decode that uses it.
TEST(SurferGridTest, Cancelled) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    EXPECT_EQ(decode(text(2, 1, 0, 1, "0 1"), thumbnail), Pixels{});
    EXPECT_EQ(decode(binary6(2, 1, 0, 1, {0, 1}), thumbnail), Pixels{});
    EXPECT_EQ(decode(binary7(2, 1, 0, 1, {0, 1}), thumbnail), Pixels{});
    RequestRelease(thumbnail);
}

// The same 3 x 2 grid as in the bottom-row test, now read from a file by its path, must give the
// same pixels. `dir` has to outlive both reads, since its destructor deletes the file.
TEST(SurferGridTest, ThroughTheDispatchAndTheImporter) {
    TempDir dir;
    const std::string path = dir.write("grid.grd", binary7(3, 2, 0, 100, {0, 50, 100, 100, 50, 0}));
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")),
              curved(3, 2, {255, 127, 0, 0, 127, 255}));
    EXPECT_EQ(importedSize(path), (ImportedSize{true, 3, 2}));
}

}  // namespace
