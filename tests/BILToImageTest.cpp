/*
 * Checks how band rasters, a data file with a text header beside it, are sized and turned into
 * gray pixels. The table tests hand header text and bytes to the 8-bit or 16-bit reader in memory
 * and compare the gray values before the tone curve. The fixture tests write real files instead
 * and go through the image reader, so that finding the header, the tone curve and the position
 * left in the data are covered too. Input that is refused shows up as a false probe, an empty byte
 * vector or empty pixels.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/decode/Gray.h"
#include "grids/decode/Sampling.h"
#include "grids/formats/BILToImage.h"
#include "grids/formats/BILToImageInternal.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Throws on a header that cannot be parsed, so that a mistake in a test's own text is not taken
// for the empty result of a refused grid.
BILHeader parse(const std::string &text) {
    Stream stream = streamOf(text);
    BILHeader header;
    if (!readHeaderFile(stream, header)) throw std::runtime_error("bad header in test: " + text);
    return header;
}

std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// The gray buffer carries no length, so its size is worked out from the downsampled width and
// height. The casts would not hold for the oversized headers tested below; gray calls this only
// once a reader has returned a buffer.
std::size_t cells(const BILHeader &h) {
    const auto columns = static_cast<std::int32_t>(h.ncols), rows = static_cast<std::int32_t>(h.nrows);
    return static_cast<std::size_t>(resampledWidth(columns, rows)) *
           static_cast<std::size_t>(resampledHeight(columns, rows));
}

// The gray bytes (before the tone curve) that the reader for the header's depth makes of `data`.
Bytes gray(const std::string &headerText, const Bytes &data, RequestRef thumbnail = nullptr) {
    const BILHeader header = parse(headerText);
    Stream stream = streamOf(text(data));
    const GrayBuffer buffer =
        header.nbits == 16 ? read16BitGrid(stream, header, header.byteorder != 0, DecodeRequest{nullptr, thumbnail})
                           : read8BitGrid(stream, header, DecodeRequest{nullptr, thumbnail});
    // A null buffer, the reader's refusal, becomes an empty vector, which the refusal cases
    // compare with.
    return buffer ? Bytes(buffer.get(), buffer.get() + cells(header)) : Bytes{};
}

// 16-bit samples, least significant byte first unless `msbFirst`.
Bytes samples16(std::initializer_list<int> values, bool msbFirst = false) {
    Bytes bytes;
    for (int v : values) {
        // The conversion wraps negative values to two's complement: -100 becomes 0xFF9C, stored as
        // 9C FF, or as FF 9C with the most significant byte first.
        const auto u = static_cast<std::uint16_t>(v);
        const auto low = static_cast<std::uint8_t>(u & 0xFF), high = static_cast<std::uint8_t>(u >> 8);
        if (msbFirst)
            bytes.insert(bytes.end(), {high, low});
        else
            bytes.insert(bytes.end(), {low, high});
    }
    return bytes;
}

// A header and data file, and the gray bytes the reader for the header's depth makes of them.
struct GrayCase {
    // Printed when the case fails, since all cases of a table share one assertion.
    const char *name;
    std::string header;
    Bytes data;
    Bytes expected;
};

TEST(BILSizeTest, ReportsTheHeaderBesideTheData) {
    TempDir dir;
    dir.write("elev.hdr", "NROWS 200\nNCOLS 300\n");
    // One byte for each of the 300 x 200 cells, exactly what a single 8-bit band needs.
    dir.write("elev.bil", std::string(300 * 200, '\1'));
    std::int32_t columns = -1, rows = -1;
    EXPECT_TRUE(probeFile(readBILSize, dir.path() + "/elev.bil", &columns, &rows));
    EXPECT_EQ(columns, 300);
    EXPECT_EQ(rows, 200);

    // The header itself and the files beside the raster are no band rasters, nor is data
    // that cannot hold the first band.
    dir.write("elev.prj", "PROJCS[\"UTM\"]\n");
    dir.write("short.hdr", "NROWS 200\nNCOLS 300\nNBANDS 3\nNBITS 16\nLAYOUT BIL\n");
    // The first band alone takes 2 x 300 x 200 = 120000 bytes, so this file is one byte short of
    // it even before the other two bands are counted.
    dir.write("short.bil", std::string(2 * 300 * 200 - 1, '\1'));
    for (const char *name : {"elev.hdr", "elev.prj", "short.bil"}) {
        columns = rows = -1;
        EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/" + name, &columns, &rows)) << name;
    }

    // A header that gives no size (an ENVI header beside an image, say) is not a band
    // raster's: the probe refuses it, so that later probes are asked.
    for (const char *text : {"", "ncols 5\n", "ncols 0\nnrows 5\n", "ncols 2147483648\nnrows 5\n",
                             "ncols 5\nnrows 4294967295\n", "ENVI\nsamples = 5\nlines = 4\n"}) {
        dir.write("nosize.hdr", text);
        // Set again before each probe, so that a column count stored by a refused one would show.
        columns = rows = -1;
        EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/nosize.bil", &columns, &rows)) << text;
        EXPECT_EQ(columns, -1) << text;
    }
    // The largest width that a signed 32-bit number holds; one more is among the refused headers
    // above. One row of 8-bit cells makes the data file exactly as many bytes long.
    dir.write("largest.hdr", "ncols 2147483647\nnrows 1\n");
    const std::string largest = dir.write("largest.bil", "");
    // An assertion that ends the test, because with the file still empty the probe below would
    // fail for want of data and not because of the width.
    ASSERT_EQ(truncate(largest.c_str(), 2147483647), 0);  // sparse: it costs no space
    EXPECT_TRUE(probeFile(readBILSize, largest, &columns, &rows));
    EXPECT_EQ(columns, 2147483647);

    dir.write("cut.hdr", "ncols 5\nnrows");
    columns = rows = -1;
    EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/cut.bil", &columns, &rows));
    EXPECT_EQ(columns, -1) << "nothing stored";
    EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/missing.bil", &columns, &rows));
    EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/elev", &columns, &rows)) << "no extension";
    EXPECT_FALSE(probeFile(readBILSize, dir.path() + "/elev.bil2", &columns, &rows));
}

TEST(BILSizeTest, FindsAHeaderWhoseExtensionDiffersInCase) {
    TempDir dir;
    dir.write("UPPER.HDR", "NROWS 2\nNCOLS 3\n");
    dir.write("lower.HDR", "NROWS 4\nNCOLS 5\n");
    // Six and twenty bytes are exactly the 3 x 2 and 5 x 4 cells of the two headers, so the data
    // gives no reason for a refusal.
    dir.write("UPPER.BIL", std::string(6, '\1'));
    dir.write("lower.bil", std::string(20, '\1'));
    std::int32_t columns = -1, rows = -1;
    EXPECT_TRUE(probeFile(readBILSize, dir.path() + "/UPPER.BIL", &columns, &rows));
    EXPECT_EQ(columns, 3);
    EXPECT_TRUE(probeFile(readBILSize, dir.path() + "/lower.bil", &columns, &rows));
    EXPECT_EQ(columns, 5);
}

TEST(BILToImageTest, EightBitSamples) {
    // Cells with data become (value - minimum) * 255 / (maximum - minimum), rounded down: 100
    // between 10 and 200 gives 90 * 255 / 190 = 120. Cells without data are 255. The 99s mark
    // bytes that must not be read: one taken as a cell would raise the maximum and change the
    // other values as well. Row sizes count differently by layout: with BSQ the second row follows
    // the first at once although totalrowbytes is 4, while the float grid header with
    // totalrowbytes 8 has its second row at byte 8.
    const GrayCase cases[] = {
        {"scaled between minimum and maximum",
         "ncols 3\nnrows 2\n",
         {10, 100, 200, 10, 10, 10},
         {0, 120, 255, 0, 0, 0}},
        {"one value with data comes back unscaled", "ncols 3\nnrows 1\nnodata 0\n", {7, 0, 7}, {7, 255, 7}},
        {"no cell with data is all white", "ncols 2\nnrows 1\nnodata 3\n", {3, 3}, {255, 255}},
        {"the default nodata never matches a byte", "ncols 2\nnrows 1\n", {0, 255}, {0, 255}},
        {"three bands: the first is read",
         "ncols 2\nnrows 2\nnbands 3\n",
         {0, 10, 99, 99, 99, 99, 20, 30, 99, 99, 99, 99},
         {0, 85, 170, 255}},
        {"padding after each row is passed over",
         "ncols 2\nnrows 2\nbandrowbytes 4\n",
         {0, 10, 99, 99, 20, 30, 99, 99},
         {0, 85, 170, 255}},
        {"one band BIP", "ncols 2\nnrows 2\nlayout bip\n", {0, 10, 20, 30}, {0, 85, 170, 255}},
        {"BSQ rows of the first band follow each other",
         "ncols 2\nnrows 2\nnbands 2\nlayout bsq\n",
         {0, 10, 20, 30, 99, 99, 99, 99},
         {0, 85, 170, 255}},
        {"BSQ with row sizes",
         "ncols 2\nnrows 2\nnbands 2\nlayout bsq\nbandrowbytes 2\ntotalrowbytes 4\n",
         {0, 10, 20, 30, 99, 99, 99, 99},
         {0, 85, 170, 255}},
        {"a float grid header given 8 bits: rows lie totalrowbytes apart",
         "ncols 4\nnrows 2\nnbands 2\ncellsize 30\nnbits 8\nbandrowbytes 4\ntotalrowbytes 8\n",
         {0, 10, 20, 30, 99, 99, 99, 99, 40, 50, 60, 70, 99, 99, 99, 99},
         {0, 36, 72, 109, 145, 182, 218, 255}},
        {"a float grid header given 8 bits and a band row size",
         "ncols 2\nnrows 2\ncellsize 30\nnbits 8\nbandrowbytes 3\n",
         {0, 10, 99, 20, 30, 99},
         {0, 85, 170, 255}},
        {"a float grid header given 8 bits and no row sizes",
         "ncols 2\nnrows 2\ncellsize 30\nnbits 8\n",
         {0, 10, 20, 30},
         {0, 85, 170, 255}},
        {"leading bytes are skipped",
         "ncols 2\nnrows 2\nskipbytes 3\n",
         {99, 99, 99, 0, 10, 20, 30},
         {0, 85, 170, 255}},
    };
    for (const GrayCase &c : cases) EXPECT_EQ(gray(c.header, c.data), c.expected) << c.name;
}

TEST(BILToImageTest, SixteenBitSamples) {
    // Scaling rounds down as for 8 bits: 400 between -100 and 900 gives 500 * 255 / 1000 = 127.
    // Two things differ from the 8-bit table: a single value with data becomes 0 instead of
    // keeping its value, and the default nodata can occur among the samples. The two byte order
    // cases share the middle bytes 01 02, which read as 258 or as 513 and so give 65 or 130.
    const GrayCase cases[] = {
        {"worked example", "ncols 3\nnrows 1\nnbits 16\n", samples16({-100, 400, 900}), {0, 127, 255}},
        {"most significant byte first",
         "ncols 3\nnrows 1\nnbits 16\nbyteorder M\n",
         Bytes{0, 0, 0x01, 0x02, 0x03, 0xE8},
         {0, 65, 255}},  // 0, 258, 1000
        {"least significant byte first",
         "ncols 3\nnrows 1\nnbits 16\nbyteorder I\n",
         Bytes{0, 0, 0x01, 0x02, 0xE8, 0x03},
         {0, 130, 255}},  // 0, 513, 1000
        {"one value with data is black, nodata white",
         "ncols 3\nnrows 1\nnbits 16\nnodata 5\n",
         samples16({9, 5, 9}),
         {0, 255, 0}},
        {"no cell with data is all white", "ncols 2\nnrows 1\nnbits 16\nnodata 5\n", samples16({5, 5}), {255, 255}},
        {"the default nodata matches -9999", "ncols 3\nnrows 1\nnbits 16\n", samples16({-9999, 0, 10}), {255, 0, 255}},
        {"-32768 with data is the minimum, drawn white",
         "ncols 3\nnrows 1\nnbits 16\n",
         samples16({-32768, 0, 32767}),
         {255, 127, 255}},
        {"three bands", "ncols 2\nnrows 1\nnbands 3\nnbits 16\n", samples16({0, 10, 7, 7, 7, 7}), {0, 255}},
        {"BSQ", "ncols 1\nnrows 3\nnbands 2\nnbits 16\nlayout bsq\n", samples16({0, 5, 10, 99, 99, 99}), {0, 127, 255}},
        {"BSQ with row sizes",
         "ncols 1\nnrows 3\nnbands 2\nnbits 16\nlayout bsq\nbandrowbytes 2\ntotalrowbytes 4\n",
         samples16({0, 5, 10, 99, 99, 99}),
         {0, 127, 255}},
    };
    for (const GrayCase &c : cases) EXPECT_EQ(gray(c.header, c.data), c.expected) << c.name;
}

TEST(BILToImageTest, DownsamplesKeepingEveryStepthRowAndColumn) {
    // 5000 x 3000, step 2. Kept cells hold 1 to 200; the others 250, which would show.
    Bytes data(5000u * 3000u, 250);
    // Filled in the order the reader writes its output, row by row over the kept cells, 1500 rows
    // of 2500.
    Bytes expected;
    for (std::size_t r = 0; r < 3000; r += 2) {
        for (std::size_t k = 0; k < 5000; k += 2) {
            // Neighbouring kept cells differ, so a row or column picked one step off would show.
            // The values run from 1 to 200: the cell at row 0, column 398 gets 1 + 199 = 200.
            const auto value = static_cast<std::uint8_t>(1 + (r / 2 + k / 2) % 200);
            data[r * 5000 + k] = value;
            // The scale spans 1 to 200, so 101 gives 100 * 255 / 199 = 128. This holds only if the
            // minimum and maximum come from the kept cells alone; a skipped 250 would stretch the
            // range to 249.
            expected.push_back(static_cast<std::uint8_t>((value - 1) * 255 / 199));
        }
    }
    EXPECT_EQ(gray("ncols 5000\nnrows 3000\n", data), expected);
}

TEST(BILToImageTest, RefusalsAndFailures) {
    // Sixteen bytes just fill a packed 4 x 4 grid of 8 bits, so the first case is one byte short.
    // The rest have a zero or very large number in the header; the 16-bit row, for example, takes
    // 300000000 x 16 = 4800000000 bits, more than the 4294967295 that 32 bits can count.
    struct Case {
        const char *name;
        std::string header;
        std::size_t dataBytes;
    } cases[] = {
        {"data shorter than the kept rows", "ncols 4\nnrows 4\n", 15},
        {"no columns", "ncols 0\nnrows 4\n", 16},
        {"no rows", "ncols 4\nnrows 0\n", 16},
        {"rows beyond 32-bit signed", "ncols 4\nnrows 4294967295\n", 16},
        {"columns beyond 32-bit signed", "ncols 2147483648\nnrows 1\n", 16},
        {"a row of more than 32 bits", "ncols 300000000\nnrows 2\nnbits 16\n", 16},
        {"bands whose product wraps", "ncols 4\nnrows 4\nnbands 4294967295\n", 16},
        {"a closing seek that wraps", "ncols 4\nnrows 4\ntotalrowbytes 4000000000\n", 16},
        {"a band seek that wraps", "ncols 4\nnrows 4\nbandrowbytes 3000000000\n", 16},
        {"huge sizes, little data", "ncols 2147483647\nnrows 2147483647\n", 16},
    };
    for (const Case &c : cases) EXPECT_EQ(gray(c.header, Bytes(c.dataBytes, 1)), Bytes{}) << c.name;
}

// Decodes from files on disk. GoogleTest builds a new fixture for each test, so each starts with a
// temporary directory of its own.
class BILImageTest : public ::testing::Test {
protected:
    // Writes name.bil and name.hdr and decodes them as the dispatch would.
    Pixels decode(const std::string &name, const std::string &header, const Bytes &data, RequestRef thumbnail = nullptr,
                  std::int64_t *position = nullptr) {
        // Written before decoding, because the reader is given only the data's stream and path and
        // has to find the header beside it.
        dir.write(name + ".hdr", header);
        const std::string path = dir.write(name + ".bil", text(data));
        Stream stream = Stream::open(path.c_str());
        const Pixels pixels = takePixels(readBILImage(stream, path.c_str(), DecodeRequest{nullptr, thumbnail}));
        // Taken after the decode, so that a test can tell whether any of the data was consumed.
        if (position != nullptr) *position = stream.tell();
        return pixels;
    }
    TempDir dir;
};

TEST_F(BILImageTest, DecodesTheFirstBand) {
    // Each row holds two cells of the first band and then two of the second, the 99s. The gray
    // values are 0, 85, 170 and 255 as in the tables, now passed through the tone curve, which
    // leaves both ends as they are.
    EXPECT_EQ(decode("g8", "ncols 2\nnrows 2\nnbands 2\n", {0, 10, 99, 99, 20, 30, 99, 99}),
              (Pixels{2, 2, {0, toneCurve(85), toneCurve(170), 255}}));
    EXPECT_EQ(decode("g16", "ncols 2\nnrows 1\nnbits 16\nbyteorder M\n", Bytes{0, 1, 0, 3}), (Pixels{2, 1, {0, 255}}));
}

TEST_F(BILImageTest, FindsAnUpperCaseHeader) {
    dir.write("ELEV.HDR", "NCOLS 2\nNROWS 1\n");
    const std::string path = dir.write("ELEV.BIL", text({5, 9}));
    Stream stream = Stream::open(path.c_str());
    EXPECT_EQ(takePixels(readBILImage(stream, path.c_str(), DecodeRequest{})), (Pixels{2, 1, {0, 255}}));
}

TEST_F(BILImageTest, RefusedHeadersLeaveTheDataUnread) {
    // More than any of these headers needs for 2 x 2 cells, even at 32 bits, so a refusal cannot
    // come from missing data.
    const Bytes data(64, 1);
    for (const char *header : {"ncols 2\nnrows 2\nnbands 3\nlayout bip\n", "ncols 2\nnrows 2\nnbits 12\n",
                               "ncols 2\nnrows 2\nnbits 32\n", "ncols 2\nnrows 2\ncellsize 30\n", "ncols 2\nnrows"}) {
        // Starts at a value that no stream position has, so the 0 below was really reported by the
        // decode.
        std::int64_t position = -1;
        EXPECT_EQ(decode("refused", header, data, nullptr, &position), Pixels{}) << header;
        EXPECT_EQ(position, 0) << header;
    }
    // The directory still holds refused.hdr from the loop, so this also shows that a header with
    // another base name is not used.
    const std::string path = dir.write("alone.bil", text(data));
    Stream stream = Stream::open(path.c_str());
    EXPECT_EQ(readBILImage(stream, path.c_str(), DecodeRequest{}), nullptr) << "no header";
}

TEST_F(BILImageTest, CancelledBeforeAnyRowIsRead) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    std::int64_t position = -1;
    // The header and data are valid, so only the cancelled request can explain the empty result. A
    // failed EXPECT lets the test go on, so the request is still released below.
    EXPECT_EQ(decode("cancelled", "ncols 2\nnrows 2\n", {1, 2, 3, 4}, thumbnail, &position), Pixels{});
    EXPECT_EQ(position, 0);
    RequestRelease(thumbnail);
}

TEST_F(BILImageTest, ReadRasterFindsBandRastersLast) {
    dir.write("elev.hdr", "ncols 2\nnrows 1\n");
    const std::string path = dir.write("elev.bil", text({5, 9}));
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")), (Pixels{2, 1, {0, 255}}));
    // An ESRI ASCII grid with a header beside it is still read as a text grid.
    dir.write("text.hdr", "ncols 1\nnrows 1\n");
    // The two headers disagree on purpose: text.hdr says 1 x 1 and the grid's own lines say 2 x 1,
    // so the width of the result tells which reader drew it.
    const std::string grid = dir.write("text.asc", "ncols 2\nnrows 1\nx\ny\nc\nnodata -1\n1 2\n");
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, grid.c_str(), "public.data")), (Pixels{2, 1, {0, 255}}));
}

}  // namespace
