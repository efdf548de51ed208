/*
 * Checks the reader of ESRI ASCII grids whose header keywords come in any order, from header text
 * to drawn pixels. The header tests feed strings straight to the header parser and the size probe.
 * The drawing tests write files or take fixtures, send them through readRaster, and compare the
 * pixels with what the same cells give under a classic header. The one state shared beyond a test
 * is the cancellation poll hook, which has to be cleared after each use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/formats/FreeOrderESRIASCIIGridToImage.h"
#include "grids/formats/FreeOrderESRIASCIIGridToImageInternal.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

// The four rows of a 3 x 4 grid with one nodata cell; the header goes before them.
const std::string kCells = "1 2 3\n4 -9999 6\n7 8 9\n10 11 12\n";

// A default value stands for a refusal. Equality covers every field, so one comparison checks the
// whole outcome, and a header that was read can't equal a refusal because `read` differs.
struct Parsed {
    bool read = false;
    std::int32_t columns = 0, rows = 0;
    std::string nodata;  // as show() prints it
    bool classicOrder = false;
    bool operator==(const Parsed &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in the same namespace as Parsed.
void PrintTo(const Parsed &p, std::ostream *out) {
    if (!p.read) {
        *out << "refused";
        return;
    }
    *out << p.columns << " x " << p.rows << ", nodata " << p.nodata << (p.classicOrder ? ", classic order" : "");
}

Parsed parse(const std::string &text) {
    Stream stream = Stream::ofText(text);
    const std::optional<FreeOrderHeader> header = readFreeOrderHeader(stream);
    if (!header) return {};
    return {true, header->columns, header->rows, show(header->nodata), header->classicOrder};
}

// Expected values list columns before rows, whatever order the text has. Without a nodata line,
// -9999 is expected. The count 4294967357 is 2^32 + 61: cut to 32 bits it would pass as a
// believable 61 columns, so it has to be refused rather than wrapped.
TEST(FreeOrderESRIASCIIHeaderTest, KeywordsInAnyOrderEachOnce) {
    const Parsed refused{};
    const struct {
        const char *name;
        std::string text;
        Parsed expected;
    } cases[] = {
        {"landlab's order",
         "NROWS 4\nNCOLS 3\nCELLSIZE 10\nXLLCENTER 5\nYLLCENTER 5\nNODATA_VALUE -9999\n1",
         {true, 3, 4, "-9999", false}},
        {"corners between the counts, no nodata",
         "nrows 4\ncellsize 0.5\nxllcorner 100\nncols 3\nyllcorner 2\n1",
         {true, 3, 4, "-9999", false}},
        {"dx and dy, CR LF", "ncols 3\r\ndx 1\r\nnrows 4\r\ndy 2\r\n1", {true, 3, 4, "-9999", false}},
        {"the counts alone", "nrows 4 ncols 3 1 2 3", {true, 3, 4, "-9999", false}},
        {"the classic order",
         "ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n1",
         {true, 3, 4, "-1", true}},
        {"the classic order without nodata",
         "ncols 3\nnrows 4\nxllcenter 0\nyllcenter 0\ncellsize 1\n1",
         {true, 3, 4, "-9999", true}},
        {"the first cell is nan", "nrows 4\nncols 3\nnan 2 3", {true, 3, 4, "-9999", false}},
        {"ncols twice", "ncols 3\nnrows 4\nncols 3\n1", refused},
        {"both spellings of a corner", "nrows 4\nncols 3\nxllcorner 0\nxllcenter 0\n1", refused},
        {"cellsize and dx", "nrows 4\nncols 3\ncellsize 1\ndx 1\n1", refused},
        {"a word that is no keyword", "nrows 4\nncols 3\nbyteorder 0\n1", refused},
        {"no rows", "ncols 3\ncellsize 1\n1 2 3", refused},
        {"zero columns", "nrows 4\nncols 0\n1", refused},
        {"a corner that is no number", "nrows 4\nncols 3\nxllcorner west\n1", refused},
        {"a count that is no number", "nrows four\nncols 3\n1", refused},
        {"a keyword at the end", "nrows 4\nncols 3\ncellsize", refused},
        {"a count beyond 32 bits", "nrows 4\nncols 4294967357\n1", refused},
        {"empty", "", refused},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

// The probe reports a size only for a header with at least one cell after it.
TEST(FreeOrderESRIASCIIHeaderTest, TheProbeWantsTheFirstCell) {
    const struct {
        const char *text;
        bool read;
    } cases[] = {
        {"NROWS 4\nNCOLS 3\n1", true},
        {"NROWS 4\nNCOLS 3\nnan", true},
        {"NROWS 4\nNCOLS 3\n", false},
        {"NROWS 4\nNCOLS 3\nCELLSIZE 1\n  \n", false},
    };
    for (const auto &c : cases) {
        std::int32_t columns = 0, rows = 0;
        // Reading moves the stream forward, so each case gets a new one.
        Stream stream = streamOf(c.text);
        EXPECT_EQ(readFreeOrderESRIASCIIGridSize(stream, nullptr, &columns, &rows), c.read) << c.text;
    }
}

TEST(FreeOrderESRIASCIIHeaderTest, LeavesTheStreamAtTheFirstCell) {
    // NaN is the hard case: it is a word, as keywords are, so the parser must look at it to learn
    // that the header has ended, and still leave it for the cell reader.
    Stream stream = Stream::ofText("NROWS 1\nNCOLS 2\nNaN 7\n");
    ASSERT_TRUE(readFreeOrderHeader(stream));
    // One longer than the 9 passed below, which leaves room for the terminating zero that
    // EXPECT_STREQ relies on.
    char token[10];
    ASSERT_EQ(stream.scanToken(token, 9), Scan::value);
    EXPECT_STREQ(token, "NaN");
}

// The cells are read and drawn as the classic reader draws the same grid.
TEST(FreeOrderESRIASCIIGridTest, DrawsAsTheClassicReaderDrawsTheSameCells) {
    const TempDir dir;
    const std::string classic = dir.write(
        "classic.asc", "ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n" + kCells);
    const Pixels expected = takePixels(readRaster(nullptr, nullptr, classic.c_str(), "public.data"));
    // A failed read gives a width of 0. Without this stop, two failed reads would compare equal
    // and the test would pass with nothing drawn.
    ASSERT_EQ(expected.width, 3);
    // These headers differ from the classic one in line ends, centre or corner, and dx and dy for
    // cellsize; none of that may change a pixel.
    for (const std::string &header : {
             std::string("NROWS 4\r\nNCOLS 3\r\nCELLSIZE 1\r\nXLLCENTER 0\r\nYLLCENTER 0\r\nNODATA_VALUE -9999\r\n"),
             std::string("nodata_value -9999\nyllcorner 0\nnrows 4\ndx 1\ndy 1\nncols 3\nxllcorner 0\n"),
         }) {
        const std::string path = dir.write("free.asc", header + kCells);
        EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")), expected) << header;
        EXPECT_EQ(importedSize(path), (ImportedSize{true, 3, 4})) << header;
    }
}

// The decoder's polls of the host, counted on this thread.
int pollsOf(const std::string &text) {
    int polls = 0;
    setCancellationPollHook([](void *count) { ++*static_cast<int *>(count); }, &polls);
    Stream stream = streamOf(text);
    EXPECT_EQ(readFreeOrderESRIASCIIGridImage(stream, nullptr, DecodeRequest{}), nullptr) << text;
    // The hook holds the address of the local `polls`, so it must be cleared before returning. The
    // check above is an EXPECT, which carries on after a failure and so still reaches this line.
    setCancellationPollHook(nullptr, nullptr);
    return polls;
}

// Both texts hold 3 of the 12 cells and both give no image, so only the poll count shows whether
// the cells were read.
TEST(FreeOrderESRIASCIIGridTest, LeavesTheClassicOrderToTheClassicReader) {
    // A classic header whose cells end early: the classic reader has answered (no image),
    // and this one does not read the cells again.
    EXPECT_EQ(pollsOf("ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 0\n1 2 3\n"), 0);
    // The same cells after a header in another order are this reader's: too few of them.
    EXPECT_EQ(pollsOf("nrows 4\nncols 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n"), 1);
}

// landlab leaves the nodata line out and marks closed boundary nodes -9999, the format's
// default: the boundary is white and the terrain spans the whole gray range; the same grid
// under the classic header order draws the same image.
TEST(FreeOrderESRIASCIIGridTest, ALandlabBasinWithoutANodataLineDrawsItsBoundaryWhite) {
    const std::string path = FIXTURES_DIR "/landlab-basin.asc";
    const Pixels basin = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
    ASSERT_EQ(basin.width, 80);
    ASSERT_EQ(basin.height, 60);
    for (int c = 0; c < 80; ++c) EXPECT_EQ(basin.bytes[static_cast<std::size_t>(c)], 255) << "top row, column " << c;
    // Row 20, columns 20 to 59: bytes 1620 up to, but not including, 1660 of the row-by-row image.
    const std::vector<std::uint8_t> inside(basin.bytes.begin() + 80 * 20 + 20, basin.bytes.begin() + 80 * 20 + 60);
    // Were -9999 taken as a height, the gray range would start there and the real terrain would
    // all land near white.
    EXPECT_LT(*std::min_element(inside.begin(), inside.end()), 200) << "terrain squeezed into the light grays";
    EXPECT_EQ(*std::min_element(basin.bytes.begin(), basin.bytes.end()), 0);

    std::string text = contentsOf(path);
    // With no nodata line in the fixture, the first -9999 is the top left boundary cell, so the
    // text from here on is the cells alone.
    const std::size_t cells = text.find("-9999");
    const TempDir dir;
    const std::string classic = dir.write(
        "classic.asc", "ncols 80\nnrows 60\nxllcenter 5.0\nyllcenter 5.0\ncellsize 10.0\n" + text.substr(cells));
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, classic.c_str(), "public.data")), basin);
}

TEST(FreeOrderESRIASCIIGridTest, ReadsTheFixtures) {
    const struct {
        const char *name;
        std::int32_t columns, rows;
    } cases[] = {{"landlab-order.asc", 76, 55}, {"mixed-order.asc", 41, 30}, {"landlab-basin.asc", 80, 60}};
    // No fixture is square, so swapped columns and rows would fail. The probe's size and the drawn
    // size are checked separately, since they come from separate calls.
    for (const auto &c : cases) {
        const std::string path = std::string(FIXTURES_DIR "/") + c.name;
        EXPECT_EQ(importedSize(path), (ImportedSize{true, c.columns, c.rows})) << c.name;
        const Pixels pixels = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
        EXPECT_EQ(pixels.width, c.columns) << c.name;
        EXPECT_EQ(pixels.height, c.rows) << c.name;
    }
}

}  // namespace
