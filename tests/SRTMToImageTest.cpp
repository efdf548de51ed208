#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/decode/Gray.h"
#include "grids/formats/SRTMToImage.h"
#include "grids/formats/SRTMToImageInternal.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kLarge = 57600000;  // 4800 x 6000
constexpr std::int64_t kSmall = 2884802;   // 1201 x 1201
constexpr std::int64_t kFine = 25934402;   // 3601 x 3601

// A tile of `length` bytes, zero (a valid height) wherever `samples` puts nothing:
// sparse, so that even the large tile costs little. Each sample is (row, column, height).
struct Sample {
    std::int64_t row, column;
    std::int16_t height;
};
std::string tile(const TempDir &dir, const std::string &name, std::int64_t length, std::int64_t columns,
                 const std::vector<Sample> &samples) {
    const std::string path = dir.write(name, "");
    if (truncate(path.c_str(), length) != 0) throw std::runtime_error("truncate failed");
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Sample &s : samples) {
        out.seekp((s.row * columns + s.column) * 2);
        const auto bits = static_cast<std::uint16_t>(s.height);
        const char bigEndian[2] = {static_cast<char>(bits >> 8), static_cast<char>(bits & 0xFF)};
        out.write(bigEndian, 2);
    }
    return path;
}

Pixels decode(const std::string &path, RequestRef thumbnail = nullptr) {
    Stream stream = Stream::open(path.c_str());
    return takePixels(readSRTMImage(stream, path.c_str(), DecodeRequest{nullptr, thumbnail}));
}

std::uint8_t at(const Pixels &p, std::int64_t row, std::int64_t column) {
    return p.bytes.at(static_cast<std::size_t>(row * p.width + column));
}

TEST(SRTMSizeTest, KnownByItsLengthAlone) {
    TempDir dir;
    struct Case {
        std::int64_t length;
        bool tile;
        std::int32_t columns, rows;
    } cases[] = {
        {kLarge, true, 4800, 6000}, {kSmall, true, 1201, 1201}, {kFine, true, 3601, 3601},
        {kSmall - 1, false, 0, 0},  {kSmall + 1, false, 0, 0},  {(std::int64_t{1} << 32) + kLarge, false, 0, 0},
        {0, false, 0, 0},
    };
    for (const Case &c : cases) {
        const std::string path = tile(dir, "tile.hgt", c.length, 1, {});
        std::int32_t columns = -1, rows = -1;
        EXPECT_EQ(probeFile(readSRTMSize, path, &columns, &rows), c.tile) << c.length;
        EXPECT_EQ(columns, c.tile ? c.columns : -1) << c.length;
        EXPECT_EQ(rows, c.tile ? c.rows : -1) << c.length;
    }
    std::int32_t columns = -1, rows = -1;
    EXPECT_FALSE(probeFile(readSRTMSize, dir.path() + "/missing.hgt", &columns, &rows));
}

TEST(SRTMImageTest, SmallTileIsDecodedWhole) {
    TempDir dir;
    const Pixels p = decode(tile(dir, "N00E000.hgt", kSmall, 1201,
                                 {{0, 0, -10}, {0, 1, 1000}, {0, 2, 500}, {5, 5, -32768}, {6, 6, -9999}}));
    ASSERT_EQ(p.width, 1201);
    ASSERT_EQ(p.height, 1201);
    EXPECT_EQ(at(p, 0, 0), 0) << "the lowest height";
    EXPECT_EQ(at(p, 0, 1), 255) << "the highest height";
    EXPECT_EQ(at(p, 0, 2), toneCurve(128)) << "510 * 255 / 1010, truncated";
    EXPECT_EQ(at(p, 5, 5), 255) << "void";
    EXPECT_EQ(at(p, 6, 6), 255) << "void";
    EXPECT_EQ(at(p, 1200, 1200), toneCurve(2)) << "0: 10 * 255 / 1010";
}

TEST(SRTMImageTest, LargeTileKeepsEverySecondRowAndColumn) {
    TempDir dir;
    // File rows 0 and 2, columns 0 and 2 are kept; row 1 and column 1 are not, so their
    // heights (30000, -3000) must not move the range.
    const Pixels p = decode(tile(dir, "large.hgt", kLarge, 4800,
                                 {{0, 0, 100}, {0, 1, 30000}, {1, 0, -3000}, {2, 2, 200}, {5999, 4799, 7}}));
    ASSERT_EQ(p.width, 2400);
    ASSERT_EQ(p.height, 3000);
    EXPECT_EQ(at(p, 0, 0), toneCurve(127));
    EXPECT_EQ(at(p, 1, 1), 255);
    EXPECT_EQ(at(p, 0, 1), 0);
    EXPECT_EQ(at(p, 2999, 2399), 0);
}

TEST(SRTMImageTest, FineTileKeepsItsSize) {
    TempDir dir;
    const Pixels p = decode(tile(dir, "fine.hgt", kFine, 3601, {{3600, 3600, 9}}));
    EXPECT_EQ(p.width, 3601);
    EXPECT_EQ(p.height, 3601);
    EXPECT_EQ(at(p, 3600, 3600), 255);
}

// A thumbnail is no preview: asked for fewer cells, a tile is sampled by the common rule and
// only the rows kept are read. Heights in rows and columns not kept leave the range alone.
TEST(SRTMImageTest, AThumbnailReadsOnlyTheRowsItKeeps) {
    TempDir dir;
    const struct Case {
        std::int64_t length;
        std::int32_t columns, rows, step, width, height;
    } cases[] = {
        {kSmall, 1201, 1201, 3, 401, 401},
        {kFine, 3601, 3601, 8, 451, 451},
        {kLarge, 4800, 6000, 12, 400, 500},
    };
    for (const Case &c : cases) {
        const std::int64_t lastRow = (c.rows - 1) / c.step * c.step, lastColumn = (c.columns - 1) / c.step * c.step;
        const std::string path = tile(dir, "t" + std::to_string(c.columns) + ".hgt", c.length, c.columns,
                                      {{0, 0, 100},
                                       {0, 1, 30000},
                                       {1, 0, -3000},
                                       {c.step, c.step, 200},
                                       {lastRow, lastColumn, -32768},
                                       {c.rows - 2, c.columns - 2, -2000}});
        Stream stream = Stream::open(path.c_str());
        DecodeRequest request;
        request.maxSide = 512;
        const std::uint64_t before = bytesReadSoFar();
        const Pixels p = takePixels(readSRTMImage(stream, path.c_str(), request));
        const std::uint64_t read = bytesReadSoFar() - before;
        ASSERT_EQ(p.width, c.width) << c.columns;
        ASSERT_EQ(p.height, c.height) << c.columns;
        EXPECT_EQ(at(p, 0, 0), toneCurve(127)) << c.columns << ": 100 of 0..200";
        EXPECT_EQ(at(p, 1, 1), 255) << c.columns;
        EXPECT_EQ(at(p, 0, 1), 0) << c.columns;
        EXPECT_EQ(at(p, c.height - 1, c.width - 1), 255) << c.columns << ": void";
        const std::uint64_t keptRowBytes = static_cast<std::uint64_t>(c.height) * c.columns * 2;
        EXPECT_LE(read, keptRowBytes + 4096) << c.columns;
    }
    // The preview's limit keeps the tile's own size.
    const std::string path = tile(dir, "preview.hgt", kSmall, 1201, {});
    Stream stream = Stream::open(path.c_str());
    DecodeRequest request;
    request.maxSide = MAX_GRID_SIZE;
    EXPECT_EQ(takePixels(readSRTMImage(stream, path.c_str(), request)).width, 1201);
}

TEST(SRTMImageTest, TilesWithoutARangeAreBlackWithWhiteVoids) {
    TempDir dir;
    // All void, of both kinds: every sample given, since a sparse tile is zero elsewhere.
    std::string voids;
    for (int i = 0; i < 1201 * 1201; ++i) voids += i % 2 ? std::string("\x80\x00", 2) : "\xD8\xF1";
    EXPECT_EQ(decode(dir.write("void.hgt", voids)), (Pixels{1201, 1201, Bytes(1201u * 1201u, 255)}));
    // Flat ground with a few voids: the ground black, the voids white.
    Bytes flat(1201u * 1201u, 0);
    flat[0] = 255;
    flat[9u * 1201u + 9u] = 255;
    EXPECT_EQ(decode(tile(dir, "flat.hgt", kSmall, 1201, {{0, 0, -32768}, {9, 9, -9999}})), (Pixels{1201, 1201, flat}));
}

TEST(SRTMImageTest, VoidMarkersAreTheirBytesBigEndian) {
    // Bytes 80 00 and D8 F1 are voids; 00 80 is the height 128.
    std::int16_t samples[] = {0x0080, static_cast<std::int16_t>(0xF1D8), 0x0000, static_cast<std::int16_t>(0x0100)};
    const GrayBuffer gray = scaleSRTMToByte(samples, 4, DecodeRequest{});
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(Bytes(gray.get(), gray.get() + 4), (Bytes{255, 255, 0, 255}));
    EXPECT_EQ(samples[0], -32768) << "converted in place";
    EXPECT_EQ(samples[3], 1);
    EXPECT_FALSE(isValidSRTMValue(-32768));
    EXPECT_FALSE(isValidSRTMValue(-9999));
    EXPECT_TRUE(isValidSRTMValue(128));
    EXPECT_TRUE(isValidSRTMValue(-9998));
}

TEST(SRTMImageTest, FailuresGiveNull) {
    TempDir dir;
    // The length says tile, but the data read ends early (the file shrank while read).
    const std::string path = tile(dir, "large.hgt", kLarge, 4800, {});
    const std::string cut = dir.write("cut.hgt", std::string(9600 * 5, '\0'));
    Stream stream = Stream::open(cut.c_str());
    EXPECT_EQ(readSRTMImage(stream, path.c_str(), DecodeRequest{}), nullptr);
    EXPECT_EQ(decode(dir.write("short.hgt", std::string(100, '\0'))), Pixels{});
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    EXPECT_EQ(decode(tile(dir, "small.hgt", kSmall, 1201, {}), thumbnail), Pixels{});
    RequestRelease(thumbnail);
}

// A file of a tile's length is a tile only when nothing says it is another format's: a
// header beside it, or how it begins. Both chains agree.
TEST(SRTMDispatchTest, AFileOfATilesLengthThatIsAnotherFormatsIsNoTile) {
    const auto sized = [](std::string text) {
        text.resize(static_cast<std::size_t>(kSmall), ' ');
        return text;
    };
    const struct {
        const char *name;
        std::string file;
        std::string contents;
        std::string header;  // written beside it when not empty
    } cases[] = {
        {"an ESRI ASCII grid", "exact.asc",
         sized("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2\n3 4\n"), ""},
        {"landlab's header, upper case", "exact.asc", sized("NROWS 2\nNCOLS 2\nCELLSIZE 1\n"), ""},
        {"a Surfer text grid", "exact.grd", sized("DSAA\n2 2\n0 1\n0 1\n1 4\n1 2\n3 4\n"), ""},
        {"a text PGM", "exact.pgm", sized("P2\n2 2\n255\n1 2 3 4\n"), ""},
        {"an E00 export", "exact.e00", sized("EXP  0 /HOME/EXACT.E00\n"), ""},
        {"a band raster with its header", "N46E008.bil", std::string(static_cast<std::size_t>(kSmall), '\0'),
         "nrows 1201\nncols 1201\nnbits 16\nbyteorder I\n"},
    };
    for (const auto &c : cases) {
        const TempDir dir;
        const std::string path = dir.write(c.file, c.contents);
        if (!c.header.empty()) dir.write("N46E008.hdr", c.header);
        std::int32_t columns = 0, rows = 0;
        Stream stream = Stream::open(path.c_str());
        EXPECT_FALSE(readSRTMSize(stream, path.c_str(), &columns, &rows)) << c.name;
        EXPECT_EQ(decode(path).width, 0) << c.name;
    }
    // The same text grid as a whole: read as the grid it is, by both chains.
    const TempDir dir;
    const std::string path = dir.write("exact.asc", cases[0].contents);
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")).width, 2);
    EXPECT_EQ(importedSize(path), (ImportedSize{true, 2, 2}));
}

// gdal_translate -of EHdr N46E008.hgt N46E008.bil: little-endian samples with a header, of
// a tile's length. Read as the band raster it is, it draws as the tile itself.
TEST(SRTMDispatchTest, ATileThatGDALMadeABandRasterDrawsAsTheTile) {
    const std::string bil = FIXTURES_DIR "/srtm-ehdr.bil";
    const std::string hgt = EXAMPLES_DIR "/N46E008.hgt";
    EXPECT_EQ(importedSize(bil), (ImportedSize{true, 1201, 1201}));
    const Pixels drawn = takePixels(readRaster(nullptr, nullptr, bil.c_str(), "public.data"));
    EXPECT_EQ(drawn.width, 1201);
    EXPECT_EQ(drawn, takePixels(readRaster(nullptr, nullptr, hgt.c_str(), "public.data")));
}

// An .hgt is a tile whatever lies beside it; a tile whose first heights look like text
// cannot exist (they would be 8,000 m and 25,000 m), so a real one always passes.
TEST(SRTMDispatchTest, HgtTilesAndHeadersOfOtherNamesStayTiles) {
    const TempDir dir;
    dir.write("N45E007.hdr", "nrows 1201\nncols 1201\nnbits 16\n");
    const std::string hgt = tile(dir, "N45E007.hgt", kSmall, 1201, {{0, 0, 8302}, {0, 1, -32768}});
    EXPECT_EQ(decode(hgt).width, 1201);
    const std::string other = tile(dir, "other.dat", kSmall, 1201, {});
    EXPECT_EQ(decode(other).width, 1201);
}

TEST(SRTMDispatchTest, AHeaderThatGivesNoSizeLeavesTheTileToItsProbe) {
    TempDir dir;
    dir.write("N45E007.hdr", "ENVI\nsamples = 1201\nlines = 1201\n");
    const std::string path = tile(dir, "N45E007.hgt", kSmall, 1201, {});
    EXPECT_EQ(importedSize(path), (ImportedSize{true, 1201, 1201}));
}

}  // namespace
