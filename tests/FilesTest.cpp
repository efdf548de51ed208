#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/input/Files.h"
#include "grids/input/HandedFiles.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

TEST(FilesTest, FileSystemRepresentationOfPathsAndURLs) {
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

TEST(FilesTest, PathsMustFitTheBufferWithTheirTerminator) {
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

TEST(FilesTest, OpenFileOpensWhatTheURLNames) {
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

TEST(FilesTest, ChangeExtension) {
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

// Companions as an opener finds them: each file in `present` holds its own name, beside the
// data and again in the folder DIR, so that a case can tell which one was opened.
struct CompanionCase {
    const char *name;
    std::vector<std::string> present;
    std::string data;
    std::string found;  // the content of the file opened, or empty for none
};

void expectCompanions(Stream (*open)(const char *, const char *, std::string *),
                      const std::vector<CompanionCase> &cases) {
    for (const CompanionCase &c : cases) {
        const TempDir dir;
        for (const std::string &name : c.present) {
            for (const std::string &place : {name, "DIR/" + name}) {
                std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + place).parent_path());
                dir.write(place, name);
            }
        }
        std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + c.data).parent_path());
        Stream stream = open((dir.path() + "/" + c.data).c_str(), "hdr", nullptr);
        std::string content;
        for (int ch; stream && (ch = stream.getChar()) != EOF;) content.push_back(static_cast<char>(ch));
        EXPECT_EQ(content, c.found) << c.name;
    }
}

TEST(FilesTest, CompanionFilesAreFoundInEitherCase) {
    expectCompanions(openCompanionFile, {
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
                                        });
}

TEST(FilesTest, CompanionsNamedAfterTheWholeNameAreFoundInEitherCase) {
    expectCompanions(openAppendedCompanionFile,
                     {
                         {"name and extension", {"g.img.hdr"}, "g.img", "g.img.hdr"},
                         {"no extension", {"g.hdr"}, "g", "g.hdr"},
                         {"upper for an upper-case name", {"G.IMG.hdr", "G.IMG.HDR"}, "G.IMG", "G.IMG.HDR"},
                         {"lower for a mixed name", {"Scene.hdr", "Scene.HDR"}, "Scene", "Scene.hdr"},
                         {"the other case when the first is missing", {"g.img.HDR"}, "g.img", "g.img.HDR"},
                         {"the extension replaced is another file", {"g.hdr"}, "g.img", ""},
                         {"only the file's own name decides the case", {"g.hdr"}, "DIR/g", "g.hdr"},
                     });
}

// As GDAL and ENVI find a header: the last extension replaced, whatever its length.
TEST(FilesTest, CompanionsNamedAfterTheStemAreFoundWhateverTheExtensionsLength) {
    expectCompanions(openRenamedCompanionFile,
                     {
                         {"four letters", {"out.hdr"}, "out.envi", "out.hdr"},
                         {"a TIFF's", {"scene.hdr"}, "scene.tiff", "scene.hdr"},
                         {"only the last of several", {"x_2020.01.hdr", "x_2020.hdr"}, "x_2020.01.15", "x_2020.01.hdr"},
                         {"three letters as before", {"g.hdr"}, "g.img", "g.hdr"},
                         {"upper case for an upper-case extension", {"G.hdr", "G.HDR"}, "G.ENVI", "G.HDR"},
                         {"the other case when the first is missing", {"g.HDR"}, "g.envi", "g.HDR"},
                         {"no extension, nothing to replace", {"g.hdr"}, "g", ""},
                         {"a dot in a folder is no extension", {"d.x/g.hdr"}, "d.x/g", ""},
                     });
}

// What a confined reader of a file may open besides it: every name any opener tries, once.
TEST(FilesTest, CompanionFileNamesListEveryNameTheOpenersTry) {
    EXPECT_EQ(companionFileNames("/d/g.bil", "hdr"),
              (std::vector<std::string>{"/d/g.hdr", "/d/g.HDR", "/d/g.bil.hdr", "/d/g.bil.HDR"}));
    EXPECT_EQ(companionFileNames("/d/G.ENVI", "hdr"),
              (std::vector<std::string>{"/d/G.HDR", "/d/G.hdr", "/d/G.ENVI.HDR", "/d/G.ENVI.hdr"}));
    // The classic rule looks at the path's last four characters only, folders included.
    EXPECT_EQ(companionFileNames("/d.x/g", "hdr"),
              (std::vector<std::string>{"/d.hdr", "/d.HDR", "/d.x/g.hdr", "/d.x/g.HDR"}));
}

// A companion that is a link is read only when it stays beneath the grid's folder: a header
// beside a grid never brings a file from elsewhere (a user's key, a device) into a reading.
TEST(FilesTest, ACompanionLinkIsFollowedOnlyBeneathTheGridsFolder) {
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/grids/sub");
    dir.write("grids/shared.hdr", "nrows 1\n");
    dir.write("grids/sub/deep.hdr", "nrows 2\n");
    dir.write("outside.hdr", "nrows 3\n");
    ASSERT_EQ(mkfifo((dir.path() + "/grids/fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() + "/grids/folder.hdr");
    const struct Case {
        const char *link;  // grids/NAME.hdr -> this
        std::string read;  // what the header reads as, or empty when refused
        const char *why;   // the refusal's reason, after "the header NAME.hdr "
    } cases[] = {
        {"shared.hdr", "nrows 1\n", ""},
        {"./sub/../shared.hdr", "nrows 1\n", ""},
        {"sub/deep.hdr", "nrows 2\n", ""},
        {"../outside.hdr", "", "is a link that leads out of the grid's folder, which is not followed"},
        {"../grids/shared.hdr", "", "is a link that leads out of the grid's folder, which is not followed"},
        {"/etc/passwd", "", "is a link that leads out of the grid's folder, which is not followed"},
        {"fifo", "", "is not a regular file"},
        {"folder.hdr", "", "is not a regular file"},
        {"loop.hdr", "", "is a link that cannot be followed"},
    };
    int k = 0;
    for (const Case &c : cases) {
        const std::string name = "g" + std::to_string(k++);
        const std::string grid = dir.path() + "/grids/" + name + ".bil";
        ASSERT_EQ(symlink(c.link, (dir.path() + "/grids/" + name + ".hdr").c_str()), 0);
        if (std::string_view(c.link) == "loop.hdr") {
            ASSERT_EQ(symlink("loop.hdr", (dir.path() + "/grids/loop.hdr").c_str()), 0);
        }
        std::string why;
        Stream stream = openCompanionFile(grid.c_str(), "hdr", &why);
        std::string text(64, '\0');
        text.resize(stream.read(text.data(), text.size()));
        EXPECT_EQ(text, c.read) << c.link;
        EXPECT_EQ(why, c.read.empty() ? "the header " + name + ".hdr " + c.why : "") << c.link;
        EXPECT_EQ(hasCompanionFile(grid.c_str(), "hdr"), !c.read.empty()) << c.link;
    }
    // The grid itself is the user's to name: a link to it is followed wherever it leads.
    ASSERT_EQ(symlink((dir.path() + "/outside.hdr").c_str(), (dir.path() + "/grids/named.asc").c_str()), 0);
    EXPECT_TRUE(openGridFile((dir.path() + "/grids/named.asc").c_str()));
}

// A decoder opens nothing: with a table of handed files in use, every file comes from it,
// each read from its start whatever read it before, and any other is refused unopened.
TEST(FilesTest, WithHandedFilesNothingIsOpened) {
    const TempDir dir;
    const std::string grid = dir.write("g.bil", "abcdef");
    dir.write("g.hdr", "nrows 2\nncols 3\nnbits 8\n");
    dir.write("other.asc", "ncols 1\n");
    std::vector<HandedFile> files = openFilesOfDecode(grid.c_str());
    ASSERT_EQ(files.size(), namesOfDecode(grid.c_str()).size());
    EXPECT_GE(files[0].descriptor, 0);
    EXPECT_GE(files[1].descriptor, 0);  // g.hdr
    EXPECT_EQ(files[2].error, ENOENT);  // g.HDR
    const HandedFiles handed(std::move(files));
    const HandedFiles::Use use(handed);
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(importedSize(grid), (ImportedSize{true, 3, 2}));
        const GrayImageRef image = readRaster(nullptr, nullptr, grid.c_str(), "public.data");
        EXPECT_NE(image, nullptr);
        GrayImageRelease(image);
    }
    EXPECT_FALSE(openGridFile((dir.path() + "/other.asc").c_str()));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(importedSize(dir.path() + "/other.asc").reported);
    // The grid's header, asked for as a companion of another name, is not handed.
    EXPECT_FALSE(openCompanionFile((dir.path() + "/other.bil").c_str(), "hdr"));
}

TEST(FilesTest, ACompanionLargerThanAHeaderIsRefusedUnread) {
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

}  // namespace
