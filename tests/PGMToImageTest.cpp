/*
 * Checks PGM reading at three levels: the size probe and the decoder on in-memory streams, then
 * readRaster and the importer on files in a temporary folder. The table-driven tests pair a small
 * raster with the result it must give, and a raster the decoder refuses shows as an empty Pixels.
 * Text rasters are stretched between their smallest and largest value while byte rasters keep
 * their bytes, so the same numbers lead to different expected greys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/PGMToImage.h"
#include "platform/ContentType.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies by range, so zero bytes stay in the string; reading the data as a C string would stop at
// the first one.
std::string bytes(const Bytes &raster) { return std::string(raster.begin(), raster.end()); }

// Runs the PGM decoder alone, with no other reader to fall back on, so what it refuses comes back
// empty.
Pixels decode(const std::string &file, RequestRef thumbnail = nullptr) {
    Stream stream = streamOf(file);
    return takePixels(readPGMImage(stream, nullptr, DecodeRequest{nullptr, thumbnail}));
}

struct Size {
    bool read;
    std::int32_t width, height;
    bool operator==(const Size &) const = default;
};

TEST(PGMSizeTest, Probe) {
    // One comment between two fields is passed over, but two in a row fail. Any two leading
    // characters will do, yet something must follow the height: "XY 3 4 z" gives 3 x 4 and "XY 3
    // 4" fails.
    struct Case {
        const char *name;
        std::string text;
        Size expected;
    } cases[] = {
        {"text raster", "P2\n3 4\n255\n1 2 3", {true, 3, 4}},
        {"byte raster", "P5 640 480 255\n", {true, 640, 480}},
        {"one comment between width and height", "P2 3\n# made by hand\n4 255\n", {true, 3, 4}},
        {"a comment after the magic", "P5\n# GIMP\n3 4\n255\n", {true, 3, 4}},
        {"two comments in a row", "P2 3\n# one\n# two\n4 255\n", {false, -1, -1}},
        {"a comment that runs to the end", "P2 3 # no line end", {false, -1, -1}},
        {"any two bytes and numbers", "XY 3 4 z", {true, 3, 4}},
        {"nothing after the height", "XY 3 4", {false, -1, -1}},
        {"width 0", "P2 0 4 255\n", {false, -1, -1}},
        {"height 0", "P2 3 0 255\n", {false, -1, -1}},
        {"negative height", "P2 3 -4 255\n", {false, -1, -1}},
        {"no number", "P2 three four\n", {false, -1, -1}},
        {"empty", "", {false, -1, -1}},
    };
    for (const Case &c : cases) {
        Stream stream = streamOf(c.text);
        stream.getChar();  // the probe rewinds by itself
        // Starting from -1 shows that a failure leaves no half result: in "P2 3 0 255" the width
        // is good in itself, yet both sides must end as -1.
        Size size{false, -1, -1};
        size.read = readPGMSize(stream, nullptr, &size.width, &size.height);
        EXPECT_EQ(size, c.expected) << c.name;
    }
}

TEST(PGMTest, TextRasters) {
    // A value v becomes (v - min) * 255 / (max - min), rounded down: 5 between 0 and 10 gives 1275
    // / 10 = 127. Equal values, which would divide by zero, come out as 0.
    struct Case {
        const char *name;
        std::string text;
        Pixels expected;
    } cases[] = {
        {"stretched between the smallest and largest", "P2\n3 1\n10\n0 5 10\n", curved(3, 1, {0, 127, 255})},
        {"maxval plays no part", "P2\n3 1\n255\n100 150 200\n", curved(3, 1, {0, 127, 255})},
        {"all equal is black", "P2 2 2 255 9 9 9 9", curved(2, 2, {0, 0, 0, 0})},
        {"comments and CRLF in the header", "P2\r\n# a\r\n2 1\r\n# b\r\n65535\r\n0 65535\r\n", curved(2, 1, {0, 255})},
        {"numbers far outside 16 bits still give a byte each", "P2 3 1 255 -5000000000 0 5000000000",
         curved(3, 1, {127, 127, 127})},
        {"ends early", "P2 2 2 255 1 2 3", Pixels{}},
        {"text in the raster", "P2 2 1 255 1 x", Pixels{}},
        {"no maxval", "P2 2 1 x", Pixels{}},
        {"other magic", "P3 1 1 255 1 1 1", Pixels{}},
        {"not P", "Q2 1 1 255 1", Pixels{}},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.name;
}

TEST(PGMTest, ByteRasters) {
    // After maxval comes one separator, then pixels, even if the first looks like white space. CR
    // LF is the delicate case: after the CR, the row with {5, 6, 7} has four bytes left for three
    // pixels, so the line feed is part of the separator; the row with {10, 6, 7} has just three,
    // so the 10 is a pixel.
    struct Case {
        const char *name;
        std::string file;
        Pixels expected;
    } cases[] = {
        {"bytes are drawn as they are", "P5\n3 1\n255\n" + bytes({0, 100, 255}), curved(3, 1, {0, 100, 255})},
        {"maxval 15 keeps its dark bytes", "P5 3 1 15\n" + bytes({0, 7, 15}), curved(3, 1, {0, 7, 15})},
        {"a first byte of 32 is a pixel", "P5 3 1 255\n" + bytes({32, 1, 2}), curved(3, 1, {32, 1, 2})},
        {"and so is a line feed", "P5 3 1 255\n" + bytes({10, 1, 2}), curved(3, 1, {10, 1, 2})},
        {"a header line ended by CR LF", "P5\r\n3 1\r\n255\r\n" + bytes({5, 6, 7}), curved(3, 1, {5, 6, 7})},
        {"CR alone before a line feed pixel", "P5 3 1 255\r" + bytes({10, 6, 7}), curved(3, 1, {10, 6, 7})},
        {"a comment in the header", "P5\n# CREATOR: GIMP\n2 1\n255\n" + bytes({1, 2}), curved(2, 1, {1, 2})},
        {"maxval 256 is 16-bit", "P5 2 1 256\n" + bytes({0, 1, 0, 2}), Pixels{}},
        {"maxval 65535 is 16-bit", "P5 2 1 65535\n" + bytes({0, 1, 0, 2}), Pixels{}},
        {"negative maxval", "P5 2 1 -1\n" + bytes({0, 1}), Pixels{}},
        {"one byte short", "P5 3 1 255\n" + bytes({1, 2}), Pixels{}},
        {"nothing after maxval", "P5 3 1 255", Pixels{}},
        // Left to the reader of Netpbm's whole header, which passes over the comment.
        {"a comment right after maxval", "P5\n3 1\n255#comment\n" + bytes({1, 2, 3}), Pixels{}},
        {"a byte right after maxval", "P5 3 1 255" + bytes({7, 1, 2, 3}), Pixels{}},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.file), c.expected) << c.name;
    // Both chains draw the commented one as Netpbm does, from the byte after the comment.
    const TempDir dir;
    const std::string path = dir.write("comment.pgm", "P5\n3 1\n255#comment\n" + bytes({0, 100, 255}));
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), kContentTypePGM)), curved(3, 1, {0, 100, 255}));
}

TEST(PGMTest, DownsamplesKeepingEveryStepthRowAndColumn) {
    // 5000 x 4, step 2: rows 0 and 2, columns 0, 2, ...; the others hold 255.
    Bytes raster(5000 * 4, 255);
    Bytes expected;
    for (int r = 0; r < 4; r += 2) {
        for (int k = 0; k < 5000; k += 2) {
            // The remainder keeps these cells within 0 to 199, so a 255 in the result betrays a
            // skipped cell. Adding r tells the rows apart: column 0 holds 0 in row 0 and 2 in row
            // 2.
            raster[static_cast<std::size_t>(r * 5000 + k)] = static_cast<std::uint8_t>((k / 2 + r) % 200);
            expected.push_back(static_cast<std::uint8_t>((k / 2 + r) % 200));
        }
    }
    EXPECT_EQ(decode("P5 5000 4 255\n" + bytes(raster)), curved(2500, 2, expected));
    std::string text = "P2 5000 4 255\n";
    for (std::uint8_t b : raster) text += std::to_string(b) + " ";
    Bytes stretched;
    // The range comes from the kept cells alone, 0 to 199: a grey of 100 becomes 25500 / 199 =
    // 128. Had the skipped 255s counted, it would have stayed 100.
    for (std::uint8_t g : expected) stretched.push_back(static_cast<std::uint8_t>(g * 255 / 199));
    EXPECT_EQ(decode(text), curved(2500, 2, stretched));
}

TEST(PGMTest, Cancellation) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    // Both rasters are complete, the second with 5000 * 2 = 10000 bytes, so the empty results come
    // from the cancelled request and not from short input.
    EXPECT_EQ(decode("P2 2 1 255 1 2", thumbnail), Pixels{});
    EXPECT_EQ(decode("P5 5000 2 255\n" + std::string(10000, '\1'), thumbnail), Pixels{});
    // A byte raster that needs no downsampling is read in one go, without asking.
    EXPECT_EQ(decode("P5 2 1 255\n" + bytes({1, 2}), thumbnail), curved(2, 1, {1, 2}));
    RequestRelease(thumbnail);
}

TEST(PGMTest, OnlyContentOfThePGMTypeIsOfferedToTheClassicReader) {
    TempDir dir;
    const std::string pgm = dir.write("gray.pgm", "P2 2 1 255 0 9");
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, pgm.c_str(), kContentTypePGM)), curved(2, 1, {0, 255}));
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, pgm.c_str(), "image/x-portable-graymap")),
              curved(2, 1, {0, 255}));
    // Of another type, it goes to the Netpbm reader, which draws it alike.
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, pgm.c_str(), "public.data")), curved(2, 1, {0, 255}));
    // PGM content that the PGM decoder refuses goes on to the others, from the first byte.
    const std::string grid = dir.write("grid.pgm", "ncols 2\nnrows 1\nx\ny\nc\nnodata -1\n1 2\n");
    // A reader starting after the bytes the PGM decoder had consumed would miss the beginning of
    // the ncols line.
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, grid.c_str(), kContentTypePGM)), curved(2, 1, {0, 255}));
}

TEST(PGMTest, TheImporterAsksThePGMProbeLast) {
    TempDir dir;
    // The raster has 16 bytes where 640 * 480 = 307200 are due, so the size must come from the
    // header alone.
    const std::string pgm = dir.write("gray.pgm", "P5\n# GIMP\n640 480\n255\n" + std::string(16, '\0'));
    EXPECT_EQ(importedSize(pgm, kContentTypePGM), (ImportedSize{true, 640, 480}));
}

}  // namespace
