// Why a file gave nothing, as the tools tell a user: the reader that came closest and
// what stopped it, left beside the library's plain answers (a null image, false).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "grids/ReadRaster.h"
#include "importer/GetMetadataForFile.h"
#include "platform/AttributeDictionary.h"
#include "platform/Refusal.h"
#include "tests/TestSupport.h"

namespace {

// The reason is kept per thread, so this must run on the thread that made the read, before that
// thread reads something else. The reasons compared below are far shorter than the 512 bytes of
// the buffer.
std::string reason() {
    char text[512];
    RefusalCopyReason(text, sizeof text);
    return text;
}

constexpr const char *kReported = "(a size is reported)";

// The reason readRaster leaves, and the one the importer leaves (kReported when it reports
// a size: its probes read only a header).
std::pair<std::string, std::string> reasonsFor(const std::string &path) {
    EXPECT_EQ(readRaster(nullptr, nullptr, path.c_str(), "public.data"), nullptr) << path;
    // Copied out before the importer runs, since its refusal is fetched through the same call:
    // counts.asc gets one reason for its cells here and another for its header there.
    const std::string decoded = reason();
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    const bool reported = GetMetadataForFile(nullptr, attributes, "public.data", path.c_str());
    AttributeDictionaryRelease(attributes);
    // The importer's reason is fetched only when it reports no size. After a success the marker
    // takes its place, so no text left over from the decode can pass for a probe's reason.
    return {decoded, reported ? kReported : reason()};
}

// The files are written while the table is initialised, so they all lie in one directory before
// the first is read. The base name therefore decides which header a grid meets: lonely has none,
// while half, cut, scene, odd and bytes each find their own.
TEST(RefusalTest, EveryRefusalNamesTheReaderAndTheCause) {
    const TempDir dir;
    const std::string ridge = contentsOf(EXAMPLES_DIR "/ridge.bil");
    const std::string valley = contentsOf(EXAMPLES_DIR "/valley.flt");
    dir.write("half.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
    dir.write("cut.hdr", contentsOf(EXAMPLES_DIR "/valley.hdr"));
    // 40 samples by 30 lines at two bytes each make 2400 bytes, the count that the reason for the
    // 100-byte scene.img must name.
    dir.write("scene.hdr", "ENVI\nsamples = 40\nlines = 30\ndata type = 2\n");
    dir.write("odd.hdr", "ENVI\nsamples = 4\nlines = 3\ndata type = 6\n");
    // 4 columns by 3 rows must come to 12 bytes, so a cell of unstated depth counts as one byte;
    // four-byte floats would make it 48.
    dir.write("bytes.hdr", "ncols 4\nnrows 3\n");
    const struct {
        std::string path;
        std::string decoded, probed;  // probed: empty when it is as decoded
    } cases[] = {
        {dir.write("lonely.bil", ridge), "band raster: no header lonely.hdr beside it", ""},
        {dir.write("half.bil", ridge.substr(0, 30000)),
         "band raster: the file holds 30000 of the 60000 bytes its header describes", ""},
        // A header without NBITS reads as a float grid's too: the file's name says whose it is.
        {dir.write("bytes.bil", std::string(5, '\0')),
         "band raster: the file holds 5 of the 12 bytes its header describes", ""},
        {dir.write("cut.flt", valley.substr(0, 100)),
         "ESRI float grid: the file holds 100 of the 86400 bytes its header describes", ""},
        {dir.write("lonely.flt", valley), "ESRI float grid: no header lonely.hdr beside it", ""},
        {dir.path() + "/half.hdr", "not a grid: a header, read with the grid beside it", ""},
        {dir.write("scene.img", std::string(100, '\1')),
         "ENVI band raster: the file holds 100 of the 2400 bytes its header describes", ""},
        {dir.write("odd.img", std::string(100, '\1')),
         "ENVI band raster: its ENVI header gives no size, or a data type, interleave or byte order that is not "
         "drawn",
         ""},
        {dir.write("empty.asc", ""), "not a grid: the file is empty", ""},
        {dir.write("photo.jpg", "\xff\xd8\xff\xe0\x00\x10JFIF"), "not a grid: no reader recognises its content", ""},
        {dir.write("cells.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 x\n"),
         "ESRI ASCII grid: its cells end before the header's count, or one is no number", kReported},
        {dir.write("counts.asc", "ncols x\nnrows 2\n"),
         "ESRI ASCII grid: its cells end before the header's count, or "
         "one is no number",
         "ESRI ASCII grid: its header gives no size"},
        {dir.write("landlab.asc", "NROWS 2\nNCOLS 2\n"),
         "ESRI ASCII grid, header in any order: its cells end before the header's count, or one is no number",
         "ESRI ASCII grid, header in any order: its header is followed by no cell that reads as a number (1,5 "
         "with a decimal comma does not)"},
        {dir.write("surfer.grd", "DSAA\n3 2\n"), "Surfer grid: its header or its values are cut short or malformed",
         kReported},
        {dir.write("surfer6.grd", "DSBB\x03"), "Surfer grid: its header or its values are cut short or malformed",
         "Surfer grid: its header gives no size"},
        {dir.path() + "/missing.asc", "cannot open: No such file or directory", ""},
    };
    for (const auto &c : cases) {
        const auto [decoded, probed] = reasonsFor(c.path);
        EXPECT_EQ(decoded, c.decoded) << c.path;
        EXPECT_EQ(probed, c.probed.empty() ? c.decoded : c.probed) << c.path;
    }
}

TEST(RefusalTest, AHeaderThatCannotBeReadSaysWhy) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file: no header is unreadable to it";
    const TempDir dir;
    const std::string header = dir.write("locked.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
    // Mode 0 denies reading to the owner too. The header still exists, so the reason must be the
    // failed open and not the missing header that lonely.bil reports.
    ASSERT_EQ(chmod(header.c_str(), 0), 0);
    const std::string grid = dir.write("locked.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    EXPECT_EQ(reasonsFor(grid).first, "band raster: the header locked.hdr cannot be read: Permission denied");
}

TEST(RefusalTest, EachThreadKeepsItsOwnReason) {
    const TempDir dir;
    const std::string empty = dir.write("empty.asc", "");
    EXPECT_EQ(readRaster(nullptr, nullptr, empty.c_str(), "public.data"), nullptr);
    std::string other;
    // The join comes before the comparison, so the lambda's write has finished. The new thread has
    // read no file and must find an empty reason, although this thread already holds one.
    std::thread([&] { other = reason(); }).join();
    EXPECT_EQ(other, "");
    // Asking from another thread must not clear or replace what this one holds.
    EXPECT_EQ(reason(), "not a grid: the file is empty");
}

}  // namespace
