#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/formats/NetpbmPGMToImage.h"
#include "platform/ContentType.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

std::string words(const std::vector<std::uint16_t> &samples) {
    std::string bytes;
    for (const std::uint16_t s : samples) {
        bytes += static_cast<char>(s >> 8);
        bytes += static_cast<char>(s & 0xff);
    }
    return bytes;
}

// As readRaster offers it a file of `contentType`, after the classic reader when that is
// the PGM type.
Pixels decode(const std::string &file, double maxSide = 2500, const char *contentType = kContentTypePGM) {
    Stream stream = streamOf(file);
    return takePixels(readNetpbmPGMImage(stream, nullptr, DecodeRequest{nullptr, nullptr, maxSide, contentType}));
}

// What readRaster gives a file of the PGM type.
Pixels drawn(const TempDir &dir, const std::string &file) {
    const std::string path = dir.write("a.pgm", file);
    return takePixels(readRaster(nullptr, nullptr, path.c_str(), kContentTypePGM));
}

TEST(NetpbmPGMSizeTest, Probe) {
    const struct {
        const char *name;
        std::string text;
        bool read;
        std::int32_t width, height;
    } cases[] = {
        {"comments before every number, two in a row",
         "P5\n# a\n# b\n3\n# c\n# d\n4 # e\n# f\n65535\n" + std::string(24, '\1'), true, 3, 4},
        {"a dozen comment lines after the magic",
         "P5\n# 1\n# 2\n# 3\n# 4\n# 5\n# 6\n# 7\n# 8\n# 9\n# 10\n# 11\n# 12\n90 46\n65535\n" +
             std::string(90 * 46 * 2, '\1'),
         true, 90, 46},
        {"a comment right after the magic", "P2# made by hand\n3 4 255\n1 2 3\n", true, 3, 4},
        {"text raster", "P2 3 4 15\n# a comment first\n7", true, 3, 4},
        {"a comment right after the maxval", "P5 3 4 255# made by hand\n" + std::string(12, '\1'), true, 3, 4},
        {"maxval 0", "P5 3 4 0\n" + std::string(12, '\1'), false, 0, 0},
        {"maxval above 65535", "P5 3 4 65536\n" + std::string(24, '\1'), false, 0, 0},
        {"no maxval", "P5 3 4\n# nothing more", false, 0, 0},
        {"another magic", "P6 3 4 255\n" + std::string(36, '\1'), false, 0, 0},
        {"no magic", "XY 3 4 255\n" + std::string(12, '\1'), false, 0, 0},
        {"width 0", "P5 0 4 255\n", false, 0, 0},
        {"a comment that runs to the end", "P5 3 # 4 255", false, 0, 0},
        // A header claims more than the file holds: no size for what no preview can draw.
        {"one byte short", "P5 3 4 255\n" + std::string(11, '\1'), false, 0, 0},
        {"two-byte samples cut short", "P5\n# a\n# b\n3 4 65535\n" + std::string(23, '\1'), false, 0, 0},
        {"billions of samples in 100 bytes", "P5\n# a\n# b\n2000000000 2000000000\n255\n" + std::string(60, '\1'),
         false, 0, 0},
        {"a width beyond 32 bits", "P5\n# a\n# b\n4294967357 1\n255\n" + std::string(60, '\1'), false, 0, 0},
        {"a text raster without a value", "P2 3 4 15\n# nothing more\n", false, 0, 0},
    };
    for (const auto &c : cases) {
        std::int32_t width = 0, height = 0;
        Stream stream = streamOf(c.text);
        EXPECT_EQ(readNetpbmPGMSize(stream, nullptr, &width, &height), c.read) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
}

TEST(NetpbmPGMTest, TwoByteSamplesAreStretchedBetweenTheSmallestAndLargest) {
    const TempDir dir;
    // Most significant byte first: 0x01 0x02 is 258. 1000 .. 3000 and maxval above them.
    EXPECT_EQ(drawn(dir, "P5\n3 1\n65535\n" + words({1000, 2000, 3000})), curved(3, 1, {0, 127, 255}));
    EXPECT_EQ(drawn(dir, "P5\n2 1\n4095\n" + words({258, 513})), curved(2, 1, {0, 255}));
    EXPECT_EQ(drawn(dir, "P5\n3 1\n65535\n" + words({7, 7, 7})), curved(3, 1, {0, 0, 0}));
    // A header line ended by CR LF: the LF belongs to it when the raster is one byte short.
    EXPECT_EQ(drawn(dir, "P5\n2 1\n65535\r\n" + words({0, 65535})), curved(2, 1, {0, 255}));
    // A raster that ends early gives nothing.
    EXPECT_EQ(drawn(dir, "P5\n3 1\n65535\n" + words({1, 2})).width, 0);
}

TEST(NetpbmPGMTest, DownsamplesTwoByteSamplesByTheSamplingRule) {
    // 6 x 2 at a side limit of 3: step 2, columns 0, 2, 4 of row 0.
    const std::string file = "P5\n6 2\n65535\n" + words({0, 9, 100, 9, 200, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(decode(file, 3), curved(3, 1, {0, 127, 255}));
}

TEST(NetpbmPGMTest, HeadersWithManyCommentsDrawAsWithoutThem) {
    const TempDir dir;
    const std::string bytes("\x00\x40\x80\xff\x20\x60", 6);
    const std::string text = "0 5 10\n15 20 25\n";
    const struct {
        const char *name;
        std::string plain, commented;
    } cases[] = {
        {"bytes", "P5\n3 2\n255\n" + bytes, "P5\n# GIMP\n# again\n3 2\n# twice\n# more\n255\n" + bytes},
        {"bytes, a comment before the raster's white space", "P5\n3 2\n255\n" + bytes,
         "P5\n# a\n# b\n3 2\n255# the end of the header\n" + bytes},
        {"text", "P2\n3 2\n25\n" + text, "P2\n# a\n# b\n3 2 25\n# values follow\n" + text},
        {"text, one comment after the maxval", "P2\n3 2\n25\n" + text, "P2 3 2 25\n# values follow\n" + text},
    };
    for (const auto &c : cases) {
        const Pixels expected = drawn(dir, c.plain);
        ASSERT_EQ(expected.width, 3) << c.name;
        EXPECT_EQ(drawn(dir, c.commented), expected) << c.name;
    }
}

// The decoder's polls of the host, counted on this thread.
int pollsOf(const std::string &text, const char *contentType = kContentTypePGM) {
    int polls = 0;
    setCancellationPollHook([](void *count) { ++*static_cast<int *>(count); }, &polls);
    EXPECT_EQ(decode(text, 2500, contentType).width, 0) << text;
    setCancellationPollHook(nullptr, nullptr);
    return polls;
}

TEST(NetpbmPGMTest, LeavesWhatTheClassicReaderReadsToIt) {
    // One comment a separator: the classic reader's header. Its raster is damaged, so the
    // classic reader gave nothing, and this one does not read the raster again.
    EXPECT_EQ(pollsOf("P2\n# one\n3 2\n255\n1 2 x\n"), 0);
    EXPECT_EQ(pollsOf("P5 3 2 255\nab"), 0);
    // Two comments in a row: this reader's file, whose raster it reads (and finds damaged).
    EXPECT_EQ(pollsOf("P2\n# one\n# two\n3 2\n255\n1 2 x\n"), 1);
    // A file of another type (.pnm) the classic reader was never offered: this one reads it.
    EXPECT_EQ(pollsOf("P2\n# one\n3 2\n255\n1 2 x\n", "public.data"), 1);
}

TEST(NetpbmPGMTest, ReadsTheFixtures) {
    const struct {
        const char *name;
        std::int32_t width, height;
    } cases[] = {{"geoid-comments.pgm", 90, 46},
                 {"sixteen-bit.pgm", 64, 48},
                 {"comments-text.pgm", 33, 21},
                 {"comment-after-maxval.pgm", 61, 43}};
    for (const auto &c : cases) {
        const std::string path = std::string(FIXTURES_DIR "/") + c.name;
        EXPECT_EQ(importedSize(path, kContentTypePGM), (ImportedSize{true, c.width, c.height})) << c.name;
        const Pixels pixels = takePixels(readRaster(nullptr, nullptr, path.c_str(), kContentTypePGM));
        EXPECT_EQ(pixels.width, c.width) << c.name;
        EXPECT_EQ(pixels.height, c.height) << c.name;
    }
    // The raster after the comment, not from it: as the same bytes under a plain header.
    const std::string commented = contentsOf(FIXTURES_DIR "/comment-after-maxval.pgm");
    const std::string raster = commented.substr(commented.find('\n', commented.find('#')) + 1);
    ASSERT_EQ(raster.size(), 61u * 43u);
    const TempDir dir;
    const std::string plain = dir.write("plain.pgm", "P5\n61 43\n255\n" + raster);
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, (FIXTURES_DIR "/comment-after-maxval.pgm"), kContentTypePGM)),
              takePixels(readRaster(nullptr, nullptr, plain.c_str(), kContentTypePGM)));
}

}  // namespace
