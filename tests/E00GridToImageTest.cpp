#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/decode/Gray.h"
#include "grids/formats/E00GridToImage.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string e14(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%14.7E", value);
    return text;
}

// An export whose grid section has the header line `header` and the value lines `lines`,
// followed by the sections ARC's EXPORT writes after a grid.
std::string e00(const std::string &header, const std::vector<std::string> &lines) {
    std::string text = "EXP  0 /USERS/GIS/TEST\nGRD  2\n" + header + "\n" +
                       " 1.0000000E+01 1.0000000E+01\n 0.0000000E+00 0.0000000E+00\n 1.0000000E+02 1.0000000E+02\n";
    for (const std::string &line : lines) text += line + "\n";
    return text + "EOG\nPRJ  2\nProjection    UTM\nEOP\nIFO  2\nEOI\nEOS\n";
}

std::string header(int columns, int rows, const char *nodata = "-2.14748364700000E+09") {
    char text[64];
    std::snprintf(text, sizeof text, "%10d%10d%10d%s", columns, rows, 2, nodata);
    return text;
}

// Each row's values, five to a line.
std::vector<std::string> rowsOf(const std::vector<std::vector<double>> &rows) {
    std::vector<std::string> lines;
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); i += 5) {
            std::string line;
            for (std::size_t k = i; k < row.size() && k < i + 5; ++k) line += e14(row[k]);
            lines.push_back(line);
        }
    }
    return lines;
}

// The decoder on the file at `path`, given the stream as the dispatch gives it.
Pixels decodeFile(const std::string &path, RequestRef thumbnail = nullptr) {
    Stream stream = Stream::open(path.c_str());
    return takePixels(readE00GridToImage(stream, path.c_str(), DecodeRequest{nullptr, thumbnail}));
}

class E00GridTest : public ::testing::Test {
protected:
    Pixels decode(const std::string &text, RequestRef thumbnail = nullptr) {
        return decodeFile(dir.write("grid" + std::to_string(files++) + ".e00", text), thumbnail);
    }
    TempDir dir;
    int files = 0;
};

TEST_F(E00GridTest, Values) {
    struct Case {
        const char *name;
        std::string text;
        Pixels expected;
    } cases[] = {
        {"worked example", e00(header(3, 1), rowsOf({{100, 600, 1100}})), curved(3, 1, {0, 127, 255})},
        {"the nodata value and below it are white",
         e00(header(4, 1, "-9.99900000000000E+03"), rowsOf({{-9999, -10000, 0, 10}})),
         curved(4, 1, {255, 255, 0, 255})},
        {"an integer touching a negative nodata value", e00("     3     1     1-5.0", {"-5.0 0.0 10.0"}),
         curved(3, 1, {255, 0, 255})},
        {"below -1e36 is without data too", e00(header(3, 1, "-3.0E+38"), rowsOf({{-1e37, -1e35, 0}})),
         curved(3, 1, {255, 0, 255})},
        {"all equal is black, nodata white", e00(header(3, 1), rowsOf({{7, 7, -2147483647}})),
         curved(3, 1, {0, 0, 255})},
        {"no valid value is white", e00(header(2, 1), rowsOf({{-2147483647, -2147483647}})), curved(2, 1, {255, 255})},
        {"values above 2^31 scale against 2^31", e00(header(2, 1), rowsOf({{3e9, 4e9}})),
         curved(2, 1,
                {static_cast<std::uint8_t>(static_cast<int>((3e9f - 2147483648.0f) * 255.0f / (4e9f - 2147483648.0f))),
                 255})},
        {"lines running out leave the rest white", e00(header(2, 3), {e14(1) + e14(2), e14(3)}),
         curved(2, 3, {0, 127, 255, 255, 255, 255})},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.name;
}

TEST_F(E00GridTest, RowsStartOnLinesOfTheirOwn) {
    // 7 columns: five values and then two a row. A second line with five values has its
    // last three dropped; a blank line or a line of text does not advance the row.
    const std::string first = e14(0) + e14(1) + e14(2) + e14(3) + e14(4);
    const Pixels expected = curved(7, 2, {0, 19, 39, 58, 78, 98, 117, 137, 156, 176, 196, 215, 235, 255});
    const auto row = [](int start) {
        std::string line;
        for (int k = start; k < start + 5; ++k) line += e14(k);
        return line;
    };
    EXPECT_EQ(decode(e00(header(7, 2),
                         {first, e14(5) + e14(6), row(7), e14(12) + e14(13) + e14(99) + e14(99) + e14(99), e14(14)})),
              expected)
        << "(the last value, 14, belongs to no row)";
    EXPECT_EQ(decode(e00(header(7, 2), {first, "", e14(5) + e14(6), "text", row(7), e14(12) + e14(13)})), expected);
}

TEST_F(E00GridTest, PlainAndCompressedDecodeAlike) {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 40; ++r) {
        rows.emplace_back();
        for (int k = 0; k < 33; ++k) rows.back().push_back(r == 5 && k == 5 ? -2147483647 : 100.25 * k - 3.5 * r);
    }
    const std::string plain = dir.write("plain.e00", e00(header(33, 40), rowsOf(rows)));
    const std::string compressed = dir.path() + "/compressed.e00";
    const ToolRun run = runTool("/usr/bin/e00conv", {plain, compressed, "FULL"});
    ASSERT_EQ(run.exitCode, 0) << "e00conv (Debian's e00compr) makes the compressed file: " << run.errors;
    const Pixels fromPlain = decodeFile(plain);
    EXPECT_EQ(fromPlain.width, 33);
    EXPECT_EQ(decodeFile(compressed), fromPlain);
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, compressed.c_str(), "public.data")), fromPlain);
}

TEST_F(E00GridTest, ExportsAsArcWritesThem) {
    // CRLF line ends, single and double precision, other sections after the grid.
    const Pixels plain = decodeFile(EXAMPLES_DIR "/lakes.e00");
    EXPECT_EQ(plain.width, 120);
    EXPECT_EQ(plain.height, 90);
    EXPECT_EQ(decodeFile(EXAMPLES_DIR "/lakes-compressed.e00"), plain);
    const Pixels twice = decodeFile(EXAMPLES_DIR "/lakes-double.e00");
    EXPECT_EQ(twice.width, 97);
    EXPECT_EQ(twice.height, 61);
}

TEST_F(E00GridTest, DownsamplesKeepingEveryStepthRowAndColumn) {
    // 5001 x 100, step 3: rows 0, 3, ..., 99 and columns 0, 3, ..., 4998: 1667 x 34.
    std::vector<std::vector<double>> rows(100, std::vector<double>(5001, 1e6));
    for (int r = 0; r < 100; r += 3) {
        for (int k = 0; k < 5001; k += 3) rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] = r;
    }
    const Pixels p = decode(e00(header(5001, 100), rowsOf(rows)));
    ASSERT_EQ(p.width, 1667);
    ASSERT_EQ(p.height, 34);
    EXPECT_EQ(p.bytes.front(), 0);
    EXPECT_EQ(p.bytes.back(), 255);
    EXPECT_EQ(p.bytes[1667 * 17], toneCurve(static_cast<std::uint8_t>(static_cast<int>(51.0f * 255.0f / 99.0f))));
}

TEST_F(E00GridTest, Refusals) {
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"no grid section", "EXP  0 /A/B\nARC  2\n         1         1\nEOS\n"},
        {"not an E00 file", "ncols 2\nnrows 1\nx\ny\nc\n1 2\n"},
        {"a header without a nodata value", "EXP  0 /A\nGRD  2\n     3     1\n1\n2\n3\n1 2 3\n"},
        {"fewer than three lines after the header", "EXP  0 /A\nGRD  2\n" + header(1, 1) + "\n1\n2\n"},
        {"zero columns", e00(header(0, 2), {"1 2"})},
        {"negative rows", e00(header(2, -2), {"1 2"})},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.text), Pixels{}) << c.name;
    // A grid that claims billions of cells and has no lines ends at once: no cell has a
    // valid value, so the image is white.
    const Pixels huge = decode(e00(" 2147483647 2147483647 2 -2147483647", {}));
    EXPECT_EQ(huge.width, 2500);
    EXPECT_EQ(huge.bytes, Bytes(2500u * 2500u, 255));
}

TEST_F(E00GridTest, SizeProbe) {
    struct Case {
        std::string text;
        bool read;
        std::int32_t columns, rows;
    } cases[] = {
        {e00(header(300, 200), {}), true, 300, 200},
        {e00(header(0, -4), {}), true, 0, -4},
        {"EXP  0 /A\nGRD  2\n    7\n", false, -1, -1},
        {"EXP  0 /A\nEOS\n", false, -1, -1},
        {"GRD  2\n 3 4\n", false, -1, -1},
    };
    for (const Case &c : cases) {
        const std::string path = dir.write("probe" + std::to_string(files++) + ".e00", c.text);
        std::int32_t columns = -1, rows = -1;
        EXPECT_EQ(probeFile(readE00GridSize, path, &columns, &rows), c.read) << c.text;
        EXPECT_EQ(columns, c.columns) << c.text;
        EXPECT_EQ(rows, c.rows) << c.text;
    }
    std::int32_t columns = -1, rows = -1;
    EXPECT_FALSE(probeFile(readE00GridSize, dir.path() + "/missing.e00", &columns, &rows));
    // The importer does not ask it.
    EXPECT_FALSE(importedSize(EXAMPLES_DIR "/lakes.e00").reported);
}

TEST_F(E00GridTest, FilesThatAreNotE00KeepNoFileOpen) {
    // Every file that no earlier decoder takes is offered to this one: a host that runs
    // for days must not lose a file descriptor on each.
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const std::string other = dir.write("notes.txt", "not an export\n");
    const std::string empty = dir.write("empty.e00", "");
    const auto before = openFiles();
    for (int i = 0; i < 50; ++i) {
        std::int32_t columns, rows;
        EXPECT_EQ(decodeFile(other), Pixels{});
        EXPECT_FALSE(probeFile(readE00GridSize, empty, &columns, &rows));
        EXPECT_EQ(readRaster(nullptr, nullptr, other.c_str(), "public.data"), nullptr);
    }
    EXPECT_EQ(openFiles(), before);
}

TEST_F(E00GridTest, LibraryErrorsNeverReachStandardError) {
    // A compressed file with a code the format does not have makes the library report an
    // error, which it would print.
    const std::string plain = dir.write("plain.e00", e00(header(3, 1), rowsOf({{1, 2, 3}})));
    const std::string compressed = dir.path() + "/compressed.e00";
    ASSERT_EQ(runTool("/usr/bin/e00conv", {plain, compressed, "FULL"}).exitCode, 0);
    std::string text;
    {
        Stream stream = Stream::open(compressed.c_str());
        for (int c; (c = stream.getChar()) != EOF;) text.push_back(static_cast<char>(c));
    }
    const std::size_t code = text.find('~', text.find('\n'));
    ASSERT_NE(code, std::string::npos);
    text[code + 1] = '{';
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(text), Pixels{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(E00GridTest, ReadsTheStreamItIsGivenAndNeverOpensThePathAgain) {
    // The dispatch opened the file once, as a regular file. Opened again by its path, a
    // file put in its place meanwhile would be read instead: here a FIFO, which would hold
    // a second open until a writer comes (this one has a writer, so that the test cannot
    // hang, and it holds no export).
    const std::string path = dir.write("swapped.e00", contentsOf(EXAMPLES_DIR "/lakes.e00"));
    Stream stream = Stream::open(path.c_str());
    ASSERT_TRUE(stream);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "not an export\n", 14), 14);
    const Pixels image = takePixels(readE00GridToImage(stream, path.c_str(), DecodeRequest{}));
    close(writer);
    EXPECT_EQ(image, decodeFile(EXAMPLES_DIR "/lakes.e00"));
}

TEST_F(E00GridTest, CompressedLinesAcrossMillionsOfEmptyLines) {
    // The decompressor takes its next character across empty source lines, however many.
    const std::string plain = dir.write("plain.e00", e00(header(3, 2), rowsOf({{1, 2, 3}, {4, 5, 6}})));
    const std::string compressed = dir.path() + "/compressed.e00";
    ASSERT_EQ(runTool("/usr/bin/e00conv", {plain, compressed, "FULL"}).exitCode, 0);
    std::string text = contentsOf(compressed);
    const std::size_t secondLineEnd = text.find('\n', text.find('\n') + 1);
    ASSERT_NE(secondLineEnd, std::string::npos);
    text.insert(secondLineEnd + 1, std::string(3000000, '\n'));
    const Pixels image = decode(text);
    EXPECT_EQ(image, decodeFile(plain));
    EXPECT_EQ(image.width, 3);
}

TEST_F(E00GridTest, AnExportOfBlankLinesIsReadOnceBeforeItIsDeclined) {
    // The library looks past blank lines for the first line of data, then starts again;
    // when the file ends first there is no section to look for.
    const std::size_t blank = std::size_t{8} << 20;
    const std::string path = dir.write("blank.e00", "EXP  0 /A\n" + std::string(blank, '\n'));
    const std::uint64_t before = bytesReadSoFar();
    EXPECT_EQ(decodeFile(path), Pixels{});
    EXPECT_LT(bytesReadSoFar() - before, blank + (std::size_t{1} << 20));
}

TEST_F(E00GridTest, CancelledBeforeAnyValueIsRead) {
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    EXPECT_EQ(decode(e00(header(2, 1), {e14(1) + e14(2)}), thumbnail), Pixels{});
    RequestRelease(thumbnail);
}

}  // namespace
