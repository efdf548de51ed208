/*
 * Checks the binary float grid format, a .flt file of raw floats described by a .hdr file beside
 * it. Header text goes through parse into a Header that starts with marker values, which shows
 * what readHeader wrote and what it left alone. The fixture class writes both files into its own
 * directory and runs the decoder on them, comparing with grays passed through curved. The size
 * probe and the scaling function are tested on their own, and the last test draws a fixture file
 * through readRaster.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/ESRIBinaryGridToImage.h"
#include "grids/formats/ESRIBinaryGridToImageInternal.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The floats as a data file stores them.
std::string floats(std::initializer_list<float> values, bool msbFirst = false) {
    // The bytes are copied in the order of the host and reversed on request, so the default is
    // least significant byte first on a little-endian host.
    std::string bytes;
    for (float v : values) {
        char raw[4];
        std::memcpy(raw, &v, 4);
        if (msbFirst) std::reverse(raw, raw + 4);
        bytes.append(raw, 4);
    }
    return bytes;
}

// The starting values are ones a case can tell from a real result: counts of -1 mean never set,
// and a msbFirst of 9 would show that readHeader did not write it, since the cases expect 0 or 1.
struct Header {
    bool read = false;
    std::int32_t ncols = -1, nrows = -1;
    // Starts at 0 and not at NaN, so that the NaN expected without a nodata line must have been
    // stored by readHeader.
    float nodata = 0.0f;
    std::uint8_t msbFirst = 9;
};

Header parse(const std::string &text) {
    Stream stream = streamOf(text);
    Header h;
    h.read = readHeader(&stream, &h.ncols, &h.nrows, &h.nodata, &h.msbFirst);
    return h;
}

// Compares bit patterns, because NaN == NaN is false. This also means that the NaN of the reader
// must have the same bits as kNaN.
bool sameFloat(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(ESRIBinaryGridHeaderTest, Keywords) {
    // The outputs are checked even where the header is refused, since they show how far reading
    // got: after "ncols abc" nrows is still -1, although its line is well formed. In nodata_valuex
    // the first 12 characters are the keyword and the x is left where a number should be. That
    // ends the header, but both counts are known by then, so it is accepted with nodata NaN.
    struct Case {
        const char *name;
        std::string text;
        bool read;
        std::int32_t ncols, nrows;
        float nodata;
        std::uint8_t msbFirst;
    } cases[] = {
        {"upper case", "NCOLS 4\nNROWS 3\nNODATA_VALUE -9999\nBYTEORDER MSBFIRST\n", true, 4, 3, -9999.0f, 1},
        {"GDAL's header, CRLF",
         "ncols        4\r\nnrows        3\r\nxllcorner    0\r\nyllcorner    0\r\ncellsize     30\r\n"
         "NODATA_value -3.4e38\r\nbyteorder    LSBFIRST\r\n",
         true, 4, 3, -3.4e38f, 0},
        {"no nodata line: NaN, least significant byte first", "ncols 4\nnrows 3\n", true, 4, 3, kNaN, 0},
        {"byteorder m is not msbfirst", "ncols 1\nnrows 1\nbyteorder m\n", true, 1, 1, kNaN, 0},
        {"NODATA, as GDAL and R write it", "ncols 1\nnrows 1\nNODATA -1\ncellsize 30\n", true, 1, 1, -1.0f, 0},
        {"the later nodata line wins", "NODATA -1\nnodata_value -2\nncols 1\nnrows 1\n", true, 1, 1, -2.0f, 0},
        {"no nrows", "ncols 4\n", false, 4, -1, kNaN, 0},
        {"a count that does not parse ends the header", "ncols abc\nnrows 5\n", false, -1, -1, kNaN, 0},
        {"so does a nodata value", "ncols 4\nnodata_value abc\nnrows 5\n", false, 4, -1, kNaN, 0},
        {"keywords are split after 12 characters", "ncols 2\nnrows 2\nnodata_valuex 5\n", true, 2, 2, kNaN, 0},
        {"empty", "", false, -1, -1, kNaN, 0},
    };
    for (const Case &c : cases) {
        const Header h = parse(c.text);
        EXPECT_EQ(h.read, c.read) << c.name;
        EXPECT_EQ(h.ncols, c.ncols) << c.name;
        EXPECT_EQ(h.nrows, c.nrows) << c.name;
        EXPECT_TRUE(sameFloat(h.nodata, c.nodata)) << c.name << ": " << h.nodata;
        EXPECT_EQ(h.msbFirst, c.msbFirst) << c.name;
    }
    std::int32_t columns = -1, rows = -1;
    float nodata = 0;
    std::uint8_t msb = 0;
    // A null stream is a plain refusal, not a crash.
    EXPECT_FALSE(readHeader(nullptr, &columns, &rows, &nodata, &msb));
}

class ESRIBinaryGridImageTest : public ::testing::Test {
protected:
    // Writes name.flt and name.hdr and decodes them as the dispatch would.
    Pixels decode(const std::string &header, const std::string &data, const std::string &name = "grid",
                  RequestRef thumbnail = nullptr) {
        // Both files take the same stem, which is how the decoder gets from the path of the data
        // to the header. A second call with the same name replaces both.
        dir.write(name + ".hdr", header);
        const std::string path = dir.write(name + ".flt", data);
        Stream stream = Stream::open(path.c_str());
        return takePixels(readESRIBinaryGridImage(stream, path.c_str(), DecodeRequest{nullptr, thumbnail}));
    }
    // GoogleTest makes a new fixture object for each test, so no test sees the files of another.
    TempDir dir;
};

TEST_F(ESRIBinaryGridImageTest, Cells) {
    // The grays are (v - minimum) * 255 / range, truncated. With 0, 1 and 4 the middle cell is
    // 63.75, hence 63, and 250.5 of 1000 is 63.9, also 63. In the case with bytes after the last
    // row, the value 100 must stay out of the range, or 2 would not be 255. The case written as
    // raw bytes passes its length because it starts with NULs.
    struct Case {
        const char *name;
        std::string header;
        std::string data;
        Pixels expected;
    } cases[] = {
        {"least significant byte first", "ncols 2\nnrows 2\nnodata_value -9999\n", floats({0, 1, -9999, 4}),
         curved(2, 2, {0, 63, 255, 255})},
        {"most significant byte first", "ncols 2\nnrows 2\nnodata_value -9999\nbyteorder msbfirst\n",
         floats({0, 1, -9999, 4}, true), curved(2, 2, {0, 63, 255, 255})},
        {"bytes 3F 80 00 00 are 1.0 when msbfirst", "ncols 2\nnrows 1\nbyteorder MSBFIRST\n",
         std::string("\0\0\0\0\x3F\x80\0\0", 8), curved(2, 1, {0, 255})},
        {"worked example", "ncols 3\nnrows 1\n", floats({0, 250.5f, 1000}), curved(3, 1, {0, 63, 255})},
        {"no nodata line: -9999 is a value, NaN gives 0", "ncols 3\nnrows 1\n", floats({-9999, kNaN, 1}),
         curved(3, 1, {0, 0, 255})},
        {"NODATA marks cells without data", "ncols 3\nnrows 1\nNODATA -9999\n", floats({-9999, 0, 10}),
         curved(3, 1, {255, 0, 255})},
        {"NODATA nan marks the NaN cells", "ncols 3\nnrows 1\nNODATA nan\n", floats({kNaN, 0, 10}),
         curved(3, 1, {255, 0, 255})},
        {"nodata_value NaN too, any case", "ncols 3\nnrows 1\nnodata_value NaN\n", floats({0, kNaN, 10}),
         curved(3, 1, {0, 255, 255})},
        {"one value with data is black, nodata white", "ncols 3\nnrows 1\nnodata_value -1\n",
         floats({12.5f, -1, 12.5f}), curved(3, 1, {0, 255, 0})},
        {"no value with data is all white", "ncols 2\nnrows 1\nnodata_value -1\n", floats({-1, -1}),
         curved(2, 1, {255, 255})},
        {"bytes after the last row are not read", "ncols 2\nnrows 1\n", floats({1, 2, 100}), curved(2, 1, {0, 255})},
        {"an upper-case header", "NCOLS 2\nNROWS 1\n", floats({1, 2}), curved(2, 1, {0, 255})},
    };
    // Numbers the files so that each case has its own pair, g0, g1 and so on.
    int n = 0;
    for (const Case &c : cases) EXPECT_EQ(decode(c.header, c.data, "g" + std::to_string(n++)), c.expected) << c.name;
    // Written by hand because decode always uses lower-case extensions; here the header has to be
    // found as .HDR beside .FLT.
    dir.write("UPPER.HDR", "ncols 2\nnrows 1\n");
    const std::string path = dir.write("UPPER.FLT", floats({1, 2}));
    Stream stream = Stream::open(path.c_str());
    EXPECT_EQ(takePixels(readESRIBinaryGridImage(stream, path.c_str(), DecodeRequest{})), curved(2, 1, {0, 255}));
}

TEST_F(ESRIBinaryGridImageTest, DownsamplesWithOneSeekBetweenKeptRows) {
    // 5000 x 3 cells, step 2: rows 0 and 2, columns 0, 2, ...; the skipped cells hold 1e6.
    std::vector<float> cells(5000 * 3, 1e6f);
    Bytes expected;
    for (int r = 0; r < 3; r += 2) {
        // The kept columns are even, so their values run from 0 to 254 and never reach 255.
        for (int k = 0; k < 5000; k += 2) cells[static_cast<std::size_t>(r * 5000 + k)] = static_cast<float>(k % 256);
    }
    for (int r = 0; r < 3; r += 2) {
        for (int k = 0; k < 5000; k += 2) {
            // Divides by the kept maximum, 254: a cell of 128 gives 128.5, hence 128. If one
            // skipped 1e6 came into the range, even 254 would fall to 0.
            expected.push_back(static_cast<std::uint8_t>(truncf(static_cast<float>(k % 256) * 255.0f / 254.0f)));
        }
    }
    std::string data(cells.size() * 4, '\0');
    // Copies the floats in host order, which fits the header below on a little-endian host because
    // it has no byteorder line.
    std::memcpy(data.data(), cells.data(), data.size());
    EXPECT_EQ(decode("ncols 5000\nnrows 3\n", data), curved(2500, 2, expected));
}

TEST_F(ESRIBinaryGridImageTest, Refusals) {
    // The two band rasters hold 8 bytes, just as many as two floats: 2 cells of 2 bands of 16
    // bits, or 2 cells of 4 bands of one byte. The length of the file cannot tell them from a
    // grid, so nbits and nbands must. In the short case 2 x 2 floats need 16 bytes and there are
    // 12.
    struct Case {
        const char *name;
        std::string header;
        std::string data;
    } cases[] = {
        {"no nrows", "ncols 2\n", floats({1, 2})},
        {"ncols abc", "ncols abc\nnrows 1\n", floats({1, 2})},
        {"nodata_value abc ends the header", "ncols 2\nnodata_value abc\nnrows 1\n", floats({1, 2})},
        {"data shorter than the kept rows", "ncols 2\nnrows 2\n", floats({1, 2, 3})},
        {"no rows", "ncols 4\nnrows 0\n", floats({1, 2, 3, 4})},
        {"negative rows", "ncols 4\nnrows -3\n", floats({1, 2, 3, 4})},
        {"huge sizes, little data", "ncols 2147483647\nnrows 2147483647\n", floats({1, 2, 3, 4})},
        {"a 16-bit band raster is no float grid", "ncols 2\nnrows 1\nnbits 16\nnbands 2\n", floats({1, 2})},
        {"nor is an 8-bit one of four bands", "ncols 2\nnrows 1\nnbands 4\n", floats({1, 2})},
    };
    int n = 0;
    for (const Case &c : cases) EXPECT_EQ(decode(c.header, c.data, "r" + std::to_string(n++)), Pixels{}) << c.name;
    // No alone.hdr is written, so the data is there but nothing describes it.
    const std::string alone = dir.write("alone.flt", floats({1, 2}));
    Stream stream = Stream::open(alone.c_str());
    EXPECT_EQ(readESRIBinaryGridImage(stream, alone.c_str(), DecodeRequest{}), nullptr) << "no header";
}

TEST_F(ESRIBinaryGridImageTest, NoColumnsLeavesItsDiagnosticOnStandardError) {
    // Capturing has to start before the decode, and both streams are taken so that the message is
    // known to go to one and not the other.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode("ncols 0\nnrows 5\n", floats({1, 2})), Pixels{});
    // The text is compared exactly, including the blank before the line end; the 0 is the column
    // count from the header.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ESRI Binary 0 \n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ESRIBinaryGridImageTest, Cancelled) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    // Header and data are valid, so the empty result can only be due to the cancelled request.
    EXPECT_EQ(decode("ncols 2\nnrows 1\n", floats({1, 2}), "cancelled", thumbnail), Pixels{});
    RequestRelease(thumbnail);
}

TEST(ESRIBinaryGridSizeTest, Probe) {
    TempDir dir;
    std::int32_t columns = -1, rows = -1;
    dir.write("grid.hdr", "NCOLS 4\nNROWS 3\nNODATA_VALUE -9999\nBYTEORDER MSBFIRST\n");
    // 4 x 3 cells of 4 bytes make 48. Zeros will do, since the probe is asked for the size and not
    // for the cells.
    dir.write("grid.flt", std::string(4 * 3 * 4, '\0'));
    EXPECT_TRUE(probeFile(readESRIBinaryGridSize, dir.path() + "/grid.flt", &columns, &rows));
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(rows, 3);
    // The header itself, a file beside the grid, and floats cut short are no float grids.
    dir.write("grid.stx", "1 0 100\n");
    dir.write("cut.hdr", "NCOLS 4\nNROWS 3\n");
    dir.write("cut.flt", std::string(4 * 3 * 4 - 1, '\0'));
    // grid.stx shares its stem with a good header, and its 8 bytes are far from the 48 described.
    // cut.flt has 47 bytes, one too few.
    for (const char *name : {"grid.hdr", "grid.stx", "cut.flt"}) {
        columns = rows = -1;
        EXPECT_FALSE(probeFile(readESRIBinaryGridSize, dir.path() + "/" + name, &columns, &rows)) << name;
    }
    for (const char *header : {"ncols 4\n", "ncols 0\nnrows 3\n", "ncols 4\nnrows -3\n", "ncols x\nnrows 3\n"}) {
        dir.write("bad.hdr", header);
        columns = rows = -1;
        EXPECT_FALSE(probeFile(readESRIBinaryGridSize, dir.path() + "/bad.flt", &columns, &rows)) << header;
        // A refusal must leave the caller's value as it was, here the -1 set just before the call.
        EXPECT_EQ(columns, -1) << header;
    }
    EXPECT_FALSE(probeFile(readESRIBinaryGridSize, dir.path() + "/missing.flt", &columns, &rows));
}

TEST(ScaleESRIBinaryToByteTest, SwapsInPlaceAndMapsInFloat) {
    std::string bytes = floats({0, 1000, 250.5f}, true);
    std::vector<float> values(3);
    std::memcpy(values.data(), bytes.data(), 12);
    // The 1 goes with the reversed bytes made above, and the call for values already in host order
    // passes 0 in its place.
    const GrayBuffer gray = scaleESRIBinaryToByte(values.data(), kNaN, false, 1, 3, DecodeRequest{});
    ASSERT_NE(gray, nullptr);
    // In file order the values are 0, 1000 and 250.5, so the maximum comes before the middle gray
    // of 63.
    EXPECT_EQ(Bytes(gray.get(), gray.get() + 3), (Bytes{0, 255, 63}));
    // The swap happens in the caller's buffer, so the values must not be swapped a second time
    // after the call.
    EXPECT_EQ(values, (std::vector<float>{0, 1000, 250.5f})) << "left in host order";
    // Infinite values give no undefined conversion.
    std::vector<float> extremes = {-INFINITY, 0.0f, INFINITY};
    const GrayBuffer edges = scaleESRIBinaryToByte(extremes.data(), kNaN, false, 0, 3, DecodeRequest{});
    ASSERT_NE(edges, nullptr);
    // An infinite range leaves no finite scaled value, and converting infinity or NaN to an
    // integer is undefined, so 0 is expected for all three cells.
    EXPECT_EQ(Bytes(edges.get(), edges.get() + 3), (Bytes{0, 0, 0}));
}

}  // namespace

namespace {

// GDAL's EHdr driver writes NODATA nan for a float grid whose nodata is NaN: its NaN cells
// (make-fixtures.py's holes) are white.
TEST(ESRIBinaryGridFixtureTest, NaNCellsOfANaNNodataAreWhite) {
    const std::string path = FIXTURES_DIR "/float-nan.flt";
    const Pixels pixels = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
    // Stops the test when the decode fails, before the loops index the pixels.
    ASSERT_EQ(pixels.width, 48);
    ASSERT_EQ(pixels.height, 36);
    int white = 0;
    for (int r = 0; r < 36; ++r) {
        for (int c = 0; c < 48; ++c) {
            const std::uint8_t gray = pixels.bytes[static_cast<std::size_t>(r * 48 + c)];
            // Column 35 of row 1 is one such cell, as 35 + 2 = 37. Over the 48 x 36 cells the rule
            // picks 46.
            if ((c + 2 * r) % 37 == 0) {
                EXPECT_EQ(gray, 255) << c << ", " << r;
            }
            // Counts white cells in the whole picture, holes or not; the comparison adds 1 or 0.
            white += gray == 255;
        }
    }
    // The 46 holes leave room for 13 cells with data that reach 255, as the maximum does. A
    // picture drawn all white would count 1728 and fail, though it would pass the check of the
    // holes.
    EXPECT_LT(white, 60) << "the cells with data are drawn, not white";
}

}  // namespace
