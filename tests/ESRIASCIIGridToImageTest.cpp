/*
 * Checks the text grid format at three depths: the size probe on the header, the cell reader by
 * way of grayOf, and the whole decoder by way of decode. Text is built with header plus cells and
 * served from a stream. grayOf repeats the decoder's steps, size first, then an optional nodata
 * line, then the cells, and so shows grays before the tone curve, while decode gives finished
 * pixels to compare with curved. Further tests cover downsampling, pipes, cancelling and the float
 * scaling alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "grids/ReadRaster.h"
#include "grids/formats/ESRIASCIIGridToImage.h"
#include "grids/formats/ESRIASCIIGridToImageInternal.h"
#include "tests/TestSupport.h"

namespace {

// An empty nodataLine leaves the line out, so the cells follow cellsize directly. The counts are
// signed so that cases can ask for zero or negative sizes.
std::string header(long columns, long rows, const std::string &nodataLine = "NODATA_value -9999\n") {
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
           "\nxllcorner 0.0\nyllcorner 0.0\ncellsize 30.0\n" + nodataLine;
}

// A null buffer becomes an empty vector, so a refused grid fails a comparison with expected grays
// and is not dereferenced.
std::vector<std::uint8_t> bytesOf(const GrayBuffer &buffer, std::size_t count) {
    return buffer ? std::vector<std::uint8_t>(buffer.get(), buffer.get() + count) : std::vector<std::uint8_t>{};
}

// The gray bytes before the tone curve: reads the header as the decoder does, then the cells.
std::vector<std::uint8_t> grayOf(const std::string &text, RequestRef thumbnail = nullptr) {
    Stream stream = streamOf(text);
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    // On success the stream stands after the three lines that follow the counts, at either the
    // nodata keyword or the first cell.
    if (!readESRIASCIIGridSize(stream, nullptr, &columns, &rows)) return {};
    float nodata = kDefaultNodataValue;
    const int c = stream.getChar();
    // Any word beginning with n is taken for the keyword here, which is why grids whose first cell
    // is nan are tested through decode.
    if (std::tolower(c) == 'n') {
        while (!std::isspace(stream.getChar())) {
        }
        if (stream.scanFloat(nodata) != Scan::value) return {};
    } else {
        // The character was the start of the first cell, such as the minus sign of -9999, and has
        // to go back to be read with the number.
        stream.ungetChar(c);
    }
    // The buffer carries no length. Its size is that of the downsampled picture, which is smaller
    // than columns * rows for large grids.
    const std::size_t count = static_cast<std::size_t>(resampledWidth(columns, rows)) *
                              static_cast<std::size_t>(resampledHeight(columns, rows));
    return bytesOf(readESRIASCIIGrid(stream, columns, rows, DecodeRequest{nullptr, thumbnail}, nodata), count);
}

// Takes the path of the real decoder, tone curve included. A refusal comes back as Pixels{}.
Pixels decode(const std::string &text, RequestRef thumbnail = nullptr) {
    Stream stream = streamOf(text);
    return takePixels(readESRIASCIIGridImage(stream, nullptr, DecodeRequest{nullptr, thumbnail}));
}

TEST(ESRIASCIIGridSizeTest, Probe) {
    // The expected counts are compared only where the header is accepted. Counts of 99999999999
    // are held at 2147483647 and do not wrap round. The binary case passes its length of 9, since
    // the text starts with a NUL.
    struct Case {
        const char *name;
        std::string text;
        bool accepted;
        std::int32_t columns, rows;
    } cases[] = {
        {"standard header", header(300, 200), true, 300, 200},
        {"upper case, CRLF", "NCOLS 4\r\nNROWS 3\r\nXLLCORNER 0\r\n", true, 4, 3},
        {"mixed case, blanks before", " \n\tNcOlS   5 nRoWs\n6", true, 5, 6},
        {"cut short after the rows", "ncols 7\nnrows 8", true, 7, 8},
        {"zero columns are no size", "ncols 0\nnrows 5\n", false, 0, 0},
        {"negative rows are no size", "ncols 5\nnrows -5\n", false, 0, 0},
        {"counts beyond 32 bits stop at the limit", "ncols 99999999999\nnrows 99999999999\n", true, 2147483647,
         2147483647},
        {"and below it are no size", "ncols 5\nnrows -99999999999\n", false, 0, 0},
        {"rows before columns", "nrows 3\nncols 4\n", false, 0, 0},
        {"keyword without a number", "ncols x\nnrows 3\n", false, 0, 0},
        {"rows keyword without a number", "ncols 3\nnrows\n", false, 0, 0},
        {"misspelt keyword", "ncol 3\nnrows 3\n", false, 0, 0},
        {"empty file", "", false, 0, 0},
        {"binary", std::string("\0\1\2\3ncols", 9), false, 0, 0},
    };
    for (const Case &c : cases) {
        Stream stream = streamOf(c.text);
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        EXPECT_EQ(readESRIASCIIGridSize(stream, nullptr, &columns, &rows), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(columns, c.columns) << c.name;
            EXPECT_EQ(rows, c.rows) << c.name;
        }
    }
}

TEST(ESRIASCIIGridSizeTest, LeavesTheStreamAfterTheThreeHeaderLines) {
    // The blanks before NODATA must be gone as well, since the next character is expected to be
    // the N itself.
    Stream stream =
        streamOf("ncols 2\r\nnrows 2\r\n\r\nxllcorner 0\r\n\r\nyllcorner 0\r\ncellsize 1\r\n  NODATA 5\r\n");
    std::int32_t columns, rows;
    ASSERT_TRUE(readESRIASCIIGridSize(stream, nullptr, &columns, &rows));
    EXPECT_EQ(stream.getChar(), 'N') << "blank lines do not count as header lines";
}

TEST(ESRIASCIIGridTest, ScalesBetweenMinimumAndMaximum) {
    // 4 x 3 cells 0 to 11: v * 255 / 11, truncated.
    const std::vector<std::uint8_t> expected = {0, 23, 46, 69, 92, 115, 139, 162, 185, 208, 231, 255};
    // Tests the scaling by itself, then the same text through the whole decoder. Cell 5 shows the
    // truncation: 5 * 255 / 11 = 115.9 gives 115.
    EXPECT_EQ(grayOf(header(4, 3) + "0 1 2 3\n4 5 6 7\n8 9 10 11\n"), expected);
    EXPECT_EQ(decode(header(4, 3) + "0 1 2 3\n4 5 6 7\n8 9 10 11\n"), curved(4, 3, expected));
}

TEST(ESRIASCIIGridTest, CellValues) {
    // Nodata cells are left out of the range and drawn 255: in 0 5 -9999 10 the range is 0 to 10,
    // so 5 gives 127.5, cut to 127. When the header names -1 as nodata, -9999 becomes an ordinary
    // cell and the minimum. A NaN cell is drawn 0 and does not disturb the range of the others.
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::uint8_t> gray;
    } cases[] = {
        {"nodata is white and outside the range", header(4, 1) + "0 5 -9999 10\n", {0, 127, 255, 255}},
        {"worked example", header(3, 1) + "0 500 1000\n", {0, 127, 255}},
        {"all equal is black, nodata white (a mask)", header(3, 1) + "7 7 -9999\n", {0, 0, 255}},
        {"all nodata is white", header(2, 1) + "-9999 -9999\n", {255, 255}},
        {"values spread over lines", header(2, 2) + "1\n2\n\n3 4", {0, 85, 170, 255}},
        {"values on one line", header(2, 2) + "1 2 3 4", {0, 85, 170, 255}},
        {"CRLF and tabs", header(2, 2) + "1\t2\r\n3\t4\r\n", {0, 85, 170, 255}},
        {"exponents and signs", header(3, 1) + "-1e2 +0.0 1E2\n", {0, 127, 255}},
        {"no nodata line: every value but -9999 is a cell", header(2, 1, "") + "5 10\n", {0, 255}},
        {"no nodata line: -9999, the default, is white", header(3, 1, "") + "-9999 5 10\n", {255, 0, 255}},
        {"a nodata line keeps its value", header(3, 1, "NODATA_value -1\n") + "-9999 -1 10\n", {0, 255, 255}},
        {"nodata keyword in any case", header(3, 1, "nOdAtA_vAlUe -1\n") + "-1 3 5\n", {255, 0, 255}},
        {"a NaN cell is 0", header(3, 1) + "0 nan 10\n", {0, 0, 255}},
        {"text after the last cell is not read", header(2, 1) + "0 1 trailing words", {0, 255}},
    };
    for (const Case &c : cases) EXPECT_EQ(grayOf(c.text), c.gray) << c.name;
}

TEST(ESRIASCIIGridTest, WithoutANodataLineAFirstCellOfNaNIsACell) {
    // GDAL writes cells without a value as nan; without a nodata line such a first cell
    // must not be taken for the nodata keyword.
    struct Case {
        const char *name;
        std::string text;
        // Pixels after the tone curve, because these cases run the whole decoder. It has to look
        // at the complete word: nan alone is a cell, nanvalue is a keyword.
        Pixels expected;
    } cases[] = {
        {"nan", header(3, 1, "") + "nan 0 10\n", curved(3, 1, {0, 0, 255})},
        {"NaN", header(3, 1, "") + "NaN 0 10\n", curved(3, 1, {0, 0, 255})},
        {"NAN on CRLF lines", header(2, 2, "") + "NAN 0\r\n5 10\r\n", curved(2, 2, {0, 0, 127, 255})},
        {"an n-word is still the nodata keyword", header(3, 1, "nodata -1\n") + "-1 0 10\n",
         curved(3, 1, {255, 0, 255})},
        {"so is an n-word that starts like nan", header(3, 1, "nanvalue -1\n") + "-1 0 10\n",
         curved(3, 1, {255, 0, 255})},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.name;
}

TEST(ESRIASCIIGridTest, DecodesFromAStreamWhosePositionIsUnknown) {
    // 2600 x 2 cells, step 2: most cells are skipped. A pipe cannot tell its position.
    std::string text = header(2600, 2);
    // Values 0 to 6 on one long line. The period of 7 does not divide the step of 2, so a slip of
    // one column changes the picture.
    for (int k = 0; k < 2 * 2600; ++k) text += std::to_string(k % 7) + " ";
    Stream file = streamOf(text);
    const Pixels expected = takePixels(readESRIASCIIGridImage(file, nullptr, DecodeRequest{}));
    ASSERT_EQ(expected.width, 1300);
    Stream pipe = pipeStreamOf(text);
    // Makes sure that the stream really has no position; otherwise the comparison below would
    // prove nothing about pipes.
    ASSERT_EQ(pipe.tell(), -1);
    EXPECT_EQ(takePixels(readESRIASCIIGridImage(pipe, nullptr, DecodeRequest{})), expected);
    // Text that is no number before a kept cell still ends the grid, and does not hang.
    Stream garbage = pipeStreamOf(header(2600, 2) + "1 x 2 3\n");
    // The x stands in column 1, which is skipped, but column 2 after it is kept and can no longer
    // be reached.
    EXPECT_EQ(readESRIASCIIGridImage(garbage, nullptr, DecodeRequest{}), nullptr);
}

TEST(ESRIASCIIGridTest, DownsamplesKeepingEveryStepthRowAndColumn) {
    // 3000 x 100 cells, step 2: file rows 0, 2, ..., 98 and columns 0, 2, ..., 2998.
    std::string text = header(3000, 100);
    for (int r = 0; r < 100; ++r) {
        // Each cell has a value of its own, so a wrong row or column shows in the result.
        for (int k = 0; k < 3000; ++k) text += std::to_string(r * 10000 + k) + (k == 2999 ? "\n" : " ");
    }
    // The largest kept cell is row 98, column 2998, or 982998. The last cell of the file, 992999,
    // is skipped and must not widen the range. The minimum is 0, from the first cell.
    const float maximum = 98 * 10000 + 2998;
    std::vector<std::uint8_t> expected;
    for (int r = 0; r < 100; r += 2) {
        for (int k = 0; k < 3000; k += 2) {
            // Computed in float and truncated through int, so that rounding falls the same way as
            // in the decoder. The cell values are below 2^24 and therefore exact in a float.
            expected.push_back(
                static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(r * 10000 + k) * 255.0f / maximum)));
        }
    }
    EXPECT_EQ(decode(text), curved(1500, 50, expected));
}

TEST(ESRIASCIIGridTest, TextAfterTheLastKeptCellEndsTheGridQuickly) {
    // 25000 x 10 cells, step 10: only row 0 is kept. What follows it is not numbers; the
    // skipped rows pass over it without error, and without reading it 225000 times.
    std::string text = header(25000, 10);
    // Even columns hold 0 and odd ones 1. A step of 10 keeps even columns only, so the kept cells
    // have one value and draw as 0; a single odd column kept by mistake would give a range and a
    // 255.
    for (int k = 0; k < 25000; ++k) text += k % 2 ? "1 " : "0 ";
    const Pixels expected = curved(2500, 1, std::vector<std::uint8_t>(2500, 0));
    EXPECT_EQ(decode(text + "end of data\n"), expected);
    // Text before a kept cell is an error.
    EXPECT_EQ(decode(header(3, 1) + "1 x 3\n"), Pixels{});
    // The bad text is in column 1, which is skipped, yet column 10 is still to come, so the grid
    // is refused.
    EXPECT_EQ(decode(header(25000, 10) + "0 -x 1\n"), Pixels{});
}

TEST(ESRIASCIIGridTest, Refusals) {
    // The cases fail at different stages: the counts, the nodata line, a kept cell, or a skipped
    // cell. The case of 2600 columns has step 2 and runs out of text between kept cells. The huge
    // one must be refused although its header is well formed.
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"not a grid", "hello world\n"},
        {"zero columns", header(0, 3) + "1 2 3\n"},
        {"negative rows", header(3, -1) + "1 2 3\n"},
        {"ends before the last kept cell", header(2, 2) + "1 2 3"},
        {"ends while skipping", header(2600, 1) + "1 2 3"},
        {"header only", header(2, 2)},
        {"nodata without a value", header(2, 2, "NODATA_value") + ""},
        {"nodata that is not a number", header(2, 2, "NODATA_value none\n") + "1 2 3 4\n"},
        {"a cell that is not a number", header(2, 1) + "1 abc\n"},
        {"huge dimensions, little data", header(2147483647, 2147483647) + "1 2 3\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), Pixels{}) << c.name;
}

TEST(ESRIASCIIGridTest, CancelledBeforeAnyCellIsRead) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    Stream stream = streamOf(header(2, 2) + "1 2 3 4\n");
    std::int32_t columns, rows;
    ASSERT_TRUE(readESRIASCIIGridSize(stream, nullptr, &columns, &rows));
    // Passes over the nodata keyword by hand, so that the next read gives its value and the stream
    // then stands before the first cell.
    while (!std::isspace(stream.getChar())) {
    }
    float nodata;
    ASSERT_EQ(stream.scanFloat(nodata), Scan::value);
    // Taken after the header, so that any movement found below is the cell reader's own.
    const std::int64_t start = stream.tell();
    EXPECT_EQ(readESRIASCIIGrid(stream, columns, rows, DecodeRequest{nullptr, thumbnail}, nodata), nullptr);
    // An unmoved position proves that the request is looked at before the first cell and not only
    // between rows.
    EXPECT_EQ(stream.tell(), start);
    EXPECT_EQ(decode(header(2, 2) + "1 2 3 4\n", thumbnail), Pixels{});
    RequestRelease(thumbnail);
}

TEST(ScaleFloatToByteTest, RangesThatAreNotPositiveGiveZerosAndWhiteNodata) {
    const float values[] = {1.0f, 2.0f, -9999.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An empty range, a reversed one and one with a NaN end. In none of them is maximum - minimum
    // greater than 0, so there is nothing to divide by and cells with data become 0.
    for (auto [minimum, maximum] : {std::pair{2.0f, 2.0f}, {3.0f, 1.0f}, {nan, 2.0f}}) {
        EXPECT_EQ(bytesOf(scaleFloatToByte(values, minimum, maximum, 3, 1, -9999.0f), 3),
                  (std::vector<std::uint8_t>{0, 0, 255}));
    }
    // Infinite cells give no undefined conversion.
    const float extremes[] = {-INFINITY, 0.0f, INFINITY};
    // The infinite range makes the scaled values infinite or NaN, and converting those to an
    // integer is undefined in C++. The cells are expected to be 0, and since nodata is NaN here,
    // none of them equals it.
    EXPECT_EQ(bytesOf(scaleFloatToByte(extremes, -INFINITY, INFINITY, 3, 1, nan), 3),
              (std::vector<std::uint8_t>{0, 0, 0}));
}

}  // namespace
