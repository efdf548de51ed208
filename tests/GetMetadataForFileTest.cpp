/*
 * Writes small grid files into a temporary directory, runs GetMetadataForFile on them and checks
 * the width and height that end up in an attribute dictionary. The fixture gives each test a new
 * dictionary, which extract() passes along with the path, so a test can check both the return
 * value and what the call left behind. The cases cover text grids, raw cells with a header beside
 * them, sizes that are refused and paths that yield no grid.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "grids/input/Files.h"
#include "importer/GetMetadataForFile.h"
#include "tests/TestSupport.h"

namespace {

class GetMetadataForFileTest : public ::testing::Test {
protected:
    void SetUp() override { attributes = AttributeDictionaryCreate(); }
    void TearDown() override { AttributeDictionaryRelease(attributes); }

    bool extract(const std::string &path) {
        return GetMetadataForFile(nullptr, attributes, "public.data", path.c_str()) != 0;
    }

    TempDir dir;
    AttributeDictionaryRef attributes = nullptr;
};

TEST_F(GetMetadataForFileTest, ReportsColumnsAsWidthAndRowsAsHeight) {
    ASSERT_TRUE(extract(dir.write("grid.asc", "ncols 300\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 1\n")));
    ASSERT_EQ(AttributeDictionaryGetCount(attributes), 2u);
    EXPECT_STREQ(AttributeDictionaryGetKeyAtIndex(attributes, 0), kMDItemPixelHeight) << "height first";
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(AttributeDictionaryGetInt32(attributes, kMDItemPixelWidth, &width));
    EXPECT_TRUE(AttributeDictionaryGetInt32(attributes, kMDItemPixelHeight, &height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
}

TEST_F(GetMetadataForFileTest, TheFirstProbeThatRecognisesTheFileAnswers) {
    // The first file holds 300 * 200 * 2 = 120000 bytes, just what its 16-bit header calls for. In
    // the second case the header says 7 by 9 and the text itself 30 by 20, so the expected size
    // shows which one was used.
    struct Case {
        const char *name;
        std::string header;  // written beside the file as NAME.hdr when not empty
        std::string file;
        std::int32_t width, height;
    } cases[] = {
        {"band raster, from its header", "NCOLS 300\nNROWS 200\nNBITS 16\n", std::string(300 * 200 * 2, '\0'), 300,
         200},
        {"a text grid beside a header is a text grid", "ncols 7\nnrows 9\n", "ncols 30\nnrows 20\n", 30, 20},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new base name per case (grid0, grid1) keeps one case's header from sitting beside the
        // other's data.
        const std::string name = "grid" + std::to_string(n++);
        dir.write(name + ".hdr", c.header);
        AttributeDictionaryRef found = AttributeDictionaryCreate();
        const std::string path = dir.write(name + ".bil", c.file);
        EXPECT_TRUE(GetMetadataForFile(nullptr, found, "public.data", path.c_str())) << c.name;
        std::int32_t width = 0, height = 0;
        AttributeDictionaryGetInt32(found, kMDItemPixelWidth, &width);
        AttributeDictionaryGetInt32(found, kMDItemPixelHeight, &height);
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        AttributeDictionaryRelease(found);
    }
    // Band raster data without its header is nothing the importer knows.
    EXPECT_FALSE(extract(dir.write("alone.bil", std::string(16, '\1'))));
}

TEST_F(GetMetadataForFileTest, SizesThatAreNoSizeAreNotReported) {
    EXPECT_FALSE(extract(dir.write("zero.asc", "NCOLS 0\r\nNROWS 4\r\n")));
    EXPECT_FALSE(extract(dir.write("negative.asc", "ncols -5\nnrows 4\n")));
    // At one byte per cell, 4 * 3 * 1 = 12 matches the file's length, so the refusal is not down
    // to missing data.
    dir.write("envi.hdr", "ENVI\nsamples = 4\nlines = 3\nbands = 1\n");
    EXPECT_FALSE(extract(dir.write("envi.bil", std::string(12, '\0'))));
    EXPECT_EQ(AttributeDictionaryGetCount(attributes), 0u);
}

TEST_F(GetMetadataForFileTest, FailuresLeaveTheAttributesUnchanged) {
    // This entry makes the final count of 1 catch a failure path that clears the dictionary as
    // well as one that adds to it.
    AttributeDictionaryAddInt32(attributes, "kMDItemTitle", 1);
    const std::string tooLong = dir.path() + "/" + std::string(kPathBufferSize, 'a');
    // A FIFO without a writer must not hold the indexer up; a device is no grid either.
    const std::string fifo = dir.path() + "/waiting.asc";
    // A blocking open for reading waits for a writer, so a regression would hang this test, not
    // fail an expectation.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {dir.write("notes.txt", "just some text\n"), dir.write("empty.asc", ""),
                                    dir.path() + "/missing.asc", dir.path(), tooLong, fifo, std::string("/dev/zero")}) {
        EXPECT_FALSE(extract(path)) << path.substr(0, 80);
    }
    EXPECT_FALSE(GetMetadataForFile(nullptr, attributes, nullptr, nullptr));
    EXPECT_EQ(AttributeDictionaryGetCount(attributes), 1u);
}

TEST_F(GetMetadataForFileTest, PathOfTheLongestLengthIsStillTried) {
    // A path of 10239 bytes fits the buffer with its terminator; it is opened (and fails
    // here only because no such file exists).
    const std::string longest = dir.path() + "/" + std::string(kPathBufferSize - 2 - dir.path().size(), 'a');
    // Directory, slash and name add up to the buffer size less one, so the terminator takes the
    // last byte: 10239 + 1 = 10240.
    ASSERT_EQ(longest.size() + 1, kPathBufferSize);
    EXPECT_FALSE(extract(longest));
}

}  // namespace
