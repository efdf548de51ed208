#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <string>
#include <vector>

#include "grids/File.h"
#include "grids/ReadRaster.h"
#include "grids/strlwr.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

TEST(FileTest, FileSystemRepresentationOfPathsAndURLs) {
    struct Case {
        std::string url;
        bool converts;
        std::string path;
    } cases[] = {
        {"/data/grid.asc", true, "/data/grid.asc"},
        {"relative/grid.asc", true, "relative/grid.asc"},
        {"file:///data/grid.asc", true, "/data/grid.asc"},
        {"FILE:///data/grid.asc", true, "/data/grid.asc"},
        {"file://localhost/data/grid.asc", true, "/data/grid.asc"},
        {"file:/data/grid.asc", true, "/data/grid.asc"},
        {"file:///data/my%20grid%2Easc", true, "/data/my grid.asc"},
        {"file:///data/%c3%a9t%C3%A9.asc", true, "/data/\xc3\xa9t\xc3\xa9.asc"},
        {"file:///data/grid.asc?x=1#top", true, "/data/grid.asc"},
        {"file://otherhost/data/grid.asc", false, ""},
        {"file://localhost", false, ""},
        {"file:relative", false, ""},
        {"file:///data/bad%2", false, ""},
        {"file:///data/bad%zz", false, ""},
        {"file:///data/nul%00byte", false, ""},
        {"file:///", true, "/"},
    };
    for (const Case &c : cases) {
        char path[kPathBufferSize] = "untouched";
        EXPECT_EQ(fileSystemRepresentation(c.url.c_str(), path, sizeof path), c.converts) << c.url;
        if (c.converts) {
            EXPECT_EQ(std::string(path), c.path) << c.url;
        }
    }
    char path[kPathBufferSize];
    EXPECT_FALSE(fileSystemRepresentation(nullptr, path, sizeof path));
}

TEST(FileTest, PathsMustFitTheBufferWithTheirTerminator) {
    char path[kPathBufferSize];
    const std::string longest(kPathBufferSize - 1, 'a');
    EXPECT_TRUE(fileSystemRepresentation(longest.c_str(), path, sizeof path));
    EXPECT_FALSE(fileSystemRepresentation((longest + "a").c_str(), path, sizeof path));
    const std::string longestURL = "file:///" + std::string(kPathBufferSize - 2, 'a');
    EXPECT_TRUE(fileSystemRepresentation(longestURL.c_str(), path, sizeof path));
    EXPECT_FALSE(fileSystemRepresentation((longestURL + "a").c_str(), path, sizeof path));
    // An escape takes three characters of the URL but one byte of the path.
    const std::string escaped = "file:///" + std::string(kPathBufferSize - 3, 'a') + "%41";
    EXPECT_TRUE(fileSystemRepresentation(escaped.c_str(), path, sizeof path));
}

TEST(FileTest, OpenFileOpensWhatTheURLNames) {
    TempDir dir;
    const std::string file = dir.write("a b.asc", "ncols");
    char path[kPathBufferSize];
    Stream stream = openFile(("file://" + dir.path() + "/a%20b.asc").c_str(), path);
    ASSERT_TRUE(stream);
    EXPECT_EQ(std::string(path), file);
    EXPECT_EQ(stream.getChar(), 'n');
    EXPECT_FALSE(openFile((dir.path() + "/missing.asc").c_str(), path));
    EXPECT_FALSE(openFile("file://elsewhere/x", path));
}

TEST(FileTest, GetFileLength) {
    TempDir dir;
    EXPECT_EQ(getFileLength(dir.write("five", "12345").c_str()), 5);
    EXPECT_EQ(getFileLength(dir.write("empty", "").c_str()), 0);
    EXPECT_EQ(getFileLength((dir.path() + "/missing").c_str()), 0);
    // Sizes beyond 32 bits are whole: a file of 4 GiB and 7 bytes is not one of 7 bytes.
    const std::string large = dir.write("large", "");
    ASSERT_EQ(truncate(large.c_str(), (off_t{1} << 32) + 7), 0);
    EXPECT_EQ(getFileLength(large.c_str()), (std::int64_t{1} << 32) + 7);
}

TEST(FileTest, OverreadWhiteChars) {
    Stream stream = streamOf("  \t\r\n 42");
    EXPECT_TRUE(overreadWhiteChars(stream));
    EXPECT_EQ(stream.getChar(), '4');
    Stream blanks = streamOf("   \v\f");
    EXPECT_FALSE(overreadWhiteChars(blanks));
    Stream empty = streamOf("");
    EXPECT_FALSE(overreadWhiteChars(empty));
}

TEST(FileTest, ChangeExtension) {
    struct Case {
        const char *path;
        const char *extension;
        const char *expected;  // null: no result
    } cases[] = {
        {"grid.bil", "hdr", "grid.hdr"}, {"a.bil", "hdr", "a.hdr"},     {"/data/ELEV.BIL", "hdr", "/data/ELEV.hdr"},
        {"dir.v1/grid", "hdr", nullptr}, {".bil", "hdr", nullptr},      {"grid.bi", "hdr", nullptr},
        {"grid.bil", "hd", nullptr},     {"grid.bil", "hdrx", nullptr}, {nullptr, "hdr", nullptr},
        {"grid.bil", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const CString result = changeExtension(c.path, c.extension);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << (c.path ? c.path : "null");
        } else {
            ASSERT_NE(result, nullptr) << c.path;
            EXPECT_STREQ(result.get(), c.expected);
        }
    }
}

TEST(FileTest, GetParentDirectory) {
    EXPECT_EQ(getParentDirectory("grid.asc"), nullptr);
    EXPECT_STREQ(getParentDirectory("/data/grid.asc").get(), "/data/");
    EXPECT_STREQ(getParentDirectory("/data/grids/a.asc").get(), "/data/grids/");
    EXPECT_STREQ(getParentDirectory("/a").get(), "/");
}

TEST(FileTest, SetDefaultPathToParentDirectory) {
    char original[PATH_MAX];
    ASSERT_NE(getcwd(original, sizeof original), nullptr);
    TempDir dir;
    EXPECT_TRUE(setDefaultPathToParentDirectory((dir.path() + "/grid.asc").c_str()));
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), dir.path());
    EXPECT_FALSE(setDefaultPathToParentDirectory("grid.asc"));
    EXPECT_FALSE(setDefaultPathToParentDirectory((dir.path() + "/missing/grid.asc").c_str()));
    ASSERT_EQ(chdir(original), 0);
}

TEST(FileTest, Strlwr) {
    char text[] = "NoData_Value 12\xC9";
    EXPECT_EQ(strlwr(text), text);
    EXPECT_STREQ(text, "nodata_value 12\xC9");
}

TEST(FileTest, CompanionFilesAreFoundInEitherCase) {
    struct Case {
        const char *name;
        std::vector<std::string> present;  // companion files beside the data file
        std::string data;
        std::string found;  // the content of the file opened, or empty for none
    } cases[] = {
        {"lower beside lower", {"g.hdr"}, "g.bil", "g.hdr"},
        {"upper beside upper", {"G.HDR"}, "G.BIL", "G.HDR"},
        {"upper beside lower", {"g.HDR"}, "g.bil", "g.HDR"},
        {"lower beside upper", {"G.hdr"}, "G.BIL", "G.hdr"},
        {"the data file's case first", {"G.hdr", "G.HDR"}, "G.BIL", "G.HDR"},
        {"lower first for lower", {"g.hdr", "g.HDR"}, "g.bil", "g.hdr"},
        {"mixed case reads as lower", {"g.hdr", "g.HDR"}, "g.Bil", "g.hdr"},
        {"the name's case is kept", {"g.hdr"}, "G.BIL", ""},
        {"no companion", {}, "g.bil", ""},
        {"no extension", {"g.hdr"}, "g", ""},
    };
    for (const Case &c : cases) {
        const TempDir dir;
        for (const std::string &name : c.present) dir.write(name, name);
        Stream stream = openCompanionFile((dir.path() + "/" + c.data).c_str(), "hdr");
        std::string content;
        for (int ch; stream && (ch = stream.getChar()) != EOF;) content.push_back(static_cast<char>(ch));
        EXPECT_EQ(content, c.found) << c.name;
    }
}

TEST(FileTest, ACompanionLargerThanAHeaderIsRefusedUnread) {
    // A valid header padded with blanks to the limit is read; one byte more and it is no
    // header. A huge sparse one beside a grid of one byte is refused without being read,
    // by both readers that look for a .hdr, through the importer and the dispatch alike.
    const std::string header = "nrows 2\nncols 3\nnbits 8\n";
    const TempDir dir;
    const auto padded = [&](std::int64_t size) {
        return header + std::string(static_cast<std::size_t>(size) - header.size(), ' ');
    };
    dir.write("limit.hdr", padded(kMaxCompanionSize));
    dir.write("beyond.hdr", padded(kMaxCompanionSize + 1));
    EXPECT_TRUE(openCompanionFile((dir.path() + "/limit.bil").c_str(), "hdr"));
    EXPECT_FALSE(openCompanionFile((dir.path() + "/beyond.bil").c_str(), "hdr"));
    EXPECT_EQ(importedSize(dir.write("limit.bil", "abcdef")), (ImportedSize{true, 3, 2}));
    EXPECT_FALSE(importedSize(dir.write("beyond.bil", "abcdef")).reported);

    const std::string grid = dir.write("sparse.bil", "x");
    const std::string sparse = dir.write("sparse.hdr", "");
    ASSERT_EQ(truncate(sparse.c_str(), std::int64_t{256} << 20), 0);
    const std::uint64_t before = bytesReadSoFar();
    EXPECT_FALSE(importedSize(grid).reported);
    EXPECT_EQ(readRaster(nullptr, nullptr, grid.c_str(), "public.data"), nullptr);
    EXPECT_LT(bytesReadSoFar() - before, std::uint64_t{1} << 20);
}

TEST(FileTest, NumberSkipperTellsStuckTextFromProgress) {
    using Result = NumberSkipper::Result;
    using Kind = NumberSkipper::Kind;
    struct Case {
        const char *name;
        std::string text;
        Kind kind;
        std::vector<std::uint64_t> counts;  // one skip call each
        std::vector<Result> results;
    } cases[] = {
        {"numbers, then the end", "1 -2.5e3\r\n", Kind::real, {2, 1}, {Result::passed, Result::end}},
        {"text counts as a place, then is stuck", "1 x 2", Kind::real, {2, 1}, {Result::passed, Result::stuck}},
        {"stuck in the middle of a run", "1 x 2", Kind::real, {3}, {Result::stuck}},
        {"a sign alone is taken, then stuck", "-x", Kind::real, {1, 1}, {Result::passed, Result::stuck}},
        {"a failure that moved on is not stuck", "-+5", Kind::real, {2, 1}, {Result::passed, Result::end}},
        {"integer fields split long digit runs", "1234567 8", Kind::integer, {2, 1, 1},
         {Result::passed, Result::passed, Result::end}},
        {"a point is no integer", "1 2.5", Kind::integer, {2, 1, 1},
         {Result::passed, Result::passed, Result::stuck}},
    };
    for (const Case &c : cases) {
        Stream stream = streamOf(c.text);
        NumberSkipper skipper(c.kind, c.kind == Kind::integer ? 6 : 0);
        std::vector<Result> results;
        for (std::uint64_t count : c.counts) results.push_back(skipper.skip(stream, count));
        EXPECT_EQ(results, c.results) << c.name;
    }
    // Where the position cannot be known, text that is no number counts as stuck at once.
    Stream pipe = pipeStreamOf("1 x 2");
    NumberSkipper skipper;
    EXPECT_EQ(skipper.skip(pipe, 1), Result::passed);
    EXPECT_EQ(skipper.skip(pipe, 1), Result::stuck);
}

TEST(FileTest, ManyNumbersPassedOverLeaveTheNextOneToRead) {
    // Runs long enough to cross blocks and buffer refills, in the spellings files use.
    struct Case {
        const char *name;
        std::string separator;
        std::string (*spell)(int);
    } cases[] = {
        {"plain integers", " ", [](int i) { return std::to_string(i); }},
        {"decimals over CRLF lines", "\r\n", [](int i) { return std::to_string(i) + ".25"; }},
        {"signed exponents", "\t", [](int i) { return "-" + std::to_string(i) + "E+00"; }},
    };
    for (const Case &c : cases) {
        std::string text;
        for (int i = 0; i < 200000; ++i) text += c.spell(i) + c.separator;
        for (const std::uint64_t count : {1u, 7u, 63u, 64u, 65u, 199999u}) {
            Stream stream = streamOf(text);
            NumberSkipper skipper;
            ASSERT_EQ(skipper.skip(stream, count), NumberSkipper::Result::passed) << c.name;
            float value = 0;
            ASSERT_EQ(stream.scanFloat(value), 1) << c.name << " after " << count;
            EXPECT_EQ(value, std::stof(c.spell(static_cast<int>(count)))) << c.name << " after " << count;
        }
    }
}

}  // namespace
