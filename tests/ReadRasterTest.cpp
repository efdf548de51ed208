#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "grids/Formats.h"
#include "grids/ReadRaster.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

constexpr char kSmallGrid[] = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n0 1\n2 3\n";

TEST(ReadRasterTest, DecodesFromAPathOrAFileURL) {
    TempDir dir;
    const std::string path = dir.write("small grid.asc", kSmallGrid);
    const Pixels expected{2, 2, {0, toneCurved(85), toneCurved(170), 255}};
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")), expected);
    const std::string url = "file://" + dir.path() + "/small%20grid.asc";
    EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, url.c_str(), kContentTypePGM)), expected);
}

TEST(ReadRasterTest, NullWhenNothingDecodes) {
    TempDir dir;
    EXPECT_EQ(readRaster(nullptr, nullptr, (dir.path() + "/missing.asc").c_str(), "public.data"), nullptr);
    EXPECT_EQ(readRaster(nullptr, nullptr, dir.write("text.txt", "not a grid\n").c_str(), "public.data"), nullptr);
    EXPECT_EQ(readRaster(nullptr, nullptr, dir.write("empty", "").c_str(), "public.data"), nullptr);
    EXPECT_EQ(readRaster(nullptr, nullptr, nullptr, nullptr), nullptr);
    // What is no regular file is not read, and nothing waits on it: a FIFO without a
    // writer, a folder, a device.
    const std::string fifo = dir.path() + "/waiting.e00";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, dir.path(), std::string("/dev/zero")}) {
        EXPECT_EQ(readRaster(nullptr, nullptr, path.c_str(), "public.data"), nullptr) << path;
    }
}

// What identifyGrid names, readRaster draws, and the other way round: the same readers in
// the same order under the same content type rule.
TEST(ReadRasterTest, IdentifiesWhatItDrawsAndNothingElse) {
    TempDir dir;
    const std::string shade = contentsOf(EXAMPLES_DIR "/shade.pgm");
    struct Case {
        std::string path;
        const char *contentType;
        const char *format;  // null: neither identified nor drawn
    } cases[] = {
        {dir.write("byte.pnm", shade), "public.data", "pgm-netpbm"},
        {dir.write("byte.pgm", shade), kContentTypePGM, "pgm"},
        {dir.write("byte.dat", shade), "image/x-portable-graymap", "pgm"},
        {dir.write("comma.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1,5 2,5\n"), "public.data",
         nullptr},
        {dir.write("comma-nodata.asc",
                   "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1,5 2,5\n"),
         "public.data", nullptr},
        {dir.write("comma-landlab.asc", "NROWS 1\nNCOLS 2\n1,5 2,5\n"), "public.data", nullptr},
        {dir.write("plus.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n+1.5 nan\n"), "public.data",
         "esri-ascii"},
        {dir.write("float.flt", contentsOf(EXAMPLES_DIR "/valley.flt")), "public.data", nullptr},
    };
    dir.write("float.hdr", contentsOf(EXAMPLES_DIR "/valley.hdr"));
    cases[std::size(cases) - 1].format = "esri-float";
    for (const Case &c : cases) {
        std::int32_t columns = 0, rows = 0;
        const GridFormat *format = identifyGrid(c.path.c_str(), c.contentType, &columns, &rows);
        const Pixels drawn = takePixels(readRaster(nullptr, nullptr, c.path.c_str(), c.contentType));
        if (c.format == nullptr) {
            EXPECT_EQ(format, nullptr) << c.path << " named " << format->code;
            EXPECT_EQ(drawn.width, 0) << c.path;
            continue;
        }
        ASSERT_NE(format, nullptr) << c.path;
        EXPECT_STREQ(format->code, c.format) << c.path;
        EXPECT_GT(drawn.width, 0) << c.path;
    }
}

// A drawing asked for the file's identity answers as identifyGrid does, for every example
// and fixture and for files that are identified and not drawn, drawn by a later reader, or
// neither; and asking leaves why a file was not drawn as it was.
TEST(ReadRasterTest, ADrawingIdentifiesAsIdentifyGridDoes) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const char *folder : {EXAMPLES_DIR, FIXTURES_DIR}) {
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) paths.push_back(entry.path());
        }
    }
    paths.push_back(dir.write("cut.asc", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n4"));
    paths.push_back(dir.write("free-order.asc", "cellsize 1\nnrows 1\nncols 2\nxllcorner 0\nyllcorner 0\n1 2\n"));
    paths.push_back(dir.write("cut.flt", std::string(20, '\0')));
    dir.write("cut.hdr", "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nbyteorder LSBFIRST\n");
    paths.push_back(dir.write("notes.txt", "survey notes\n"));
    paths.push_back(dir.write("empty.asc", ""));
    paths.push_back(dir.path() + "/missing.asc");
    for (const std::string &path : paths) {
        const char *type = ContentTypeForPath(path.c_str());
        std::int32_t columns = 0, rows = 0;
        const GridFormat *format = identifyGrid(path.c_str(), type, &columns, &rows);
        GridFacts facts;
        GrayImageRef plain = readRasterWithFacts(nullptr, nullptr, path.c_str(), type, 64, facts);
        char reason[512] = "";
        RefusalCopyReason(reason, sizeof reason);
        GridIdentity identity;
        GrayImageRef identified = readRasterWithFacts(nullptr, nullptr, path.c_str(), type, 64, facts, &identity);
        char reasonIdentified[512] = "";
        RefusalCopyReason(reasonIdentified, sizeof reasonIdentified);
        EXPECT_EQ(plain == nullptr, identified == nullptr) << path;
        EXPECT_STREQ(reason, reasonIdentified) << path;
        GrayImageRelease(plain);
        GrayImageRelease(identified);
        ASSERT_TRUE(identity.known) << path;
        EXPECT_EQ(identity.format, format) << path << ": " << (format != nullptr ? format->code : "none") << " / "
                                           << (identity.format != nullptr ? identity.format->code : "none");
        if (format == nullptr) continue;
        EXPECT_EQ(identity.columns, columns) << path;
        EXPECT_EQ(identity.rows, rows) << path;
    }
}

// A mask as GDAL writes one (one value in the cells of a catchment, nodata elsewhere) keeps
// its shape: the cells with data black, those without white, in every format.
TEST(ReadRasterTest, AMaskKeepsItsShape) {
    for (const char *name : {"gdal-mask.flt", "gdal-mask.asc"}) {
        const std::string path = std::string(FIXTURES_DIR "/") + name;
        const Pixels drawn = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
        ASSERT_EQ(drawn.width, 12) << name;
        ASSERT_EQ(drawn.height, 8) << name;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 12; ++c) {
                const bool inside = (r - 4) * (r - 4) / 9.0 + (c - 6) * (c - 6) / 25.0 < 1 && !(r < 3 && c > 8);
                EXPECT_EQ(drawn.bytes[static_cast<std::size_t>(r * 12 + c)], inside ? 0 : 255)
                    << name << " row " << r << " column " << c;
            }
        }
    }
}

TEST(ReadRasterTest, DecodesOnSeveralThreadsAtOnce) {
    // The host runs previews in parallel; decoders share no state.
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<Pixels> expected;
    for (int i = 0; i < 4; ++i) {
        std::string text = "ncols 300\nnrows 200\nx\ny\nc\nnodata -1\n";
        for (int cell = 0; cell < 300 * 200; ++cell) text += std::to_string((cell * (i + 1)) % 97) + " ";
        paths.push_back(dir.write("grid" + std::to_string(i) + ".asc", text));
        expected.push_back(takePixels(readRaster(nullptr, nullptr, paths.back().c_str(), "public.data")));
    }
    std::vector<Pixels> decoded(paths.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        threads.emplace_back(
            [&, i] { decoded[i] = takePixels(readRaster(nullptr, nullptr, paths[i].c_str(), "public.data")); });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(expected[0].width, 300);
}

// A thumbnail daemon meets paths as long as the system allows: every example decodes, and
// the importer reports it, there as at a short path.
TEST(ReadRasterTest, PathsUpToTheSystemsLimit) {
    TempDir dir;
    const std::string folder = examplesAtThePathLimit(dir.path());
    const std::vector<std::string> shortPaths = examplePaths();
    const std::vector<std::string> longPaths = examplePaths(folder);
    ASSERT_EQ(shortPaths.size(), longPaths.size());
    std::size_t longest = 0;
    for (std::size_t i = 0; i < longPaths.size(); ++i) {
        longest = std::max(longest, longPaths[i].size());
        const char *type = ContentTypeForPath(shortPaths[i].c_str());
        const Pixels expected = takePixels(readRaster(nullptr, nullptr, shortPaths[i].c_str(), type));
        ASSERT_GT(expected.width, 0) << shortPaths[i];
        EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, longPaths[i].c_str(), type)), expected) << shortPaths[i];
        EXPECT_EQ(importedSize(longPaths[i]), importedSize(shortPaths[i])) << shortPaths[i];
    }
    EXPECT_EQ(longest, PATH_MAX - 1u);
}

TEST(ReadRasterTest, CancelledRequestGivesNull) {
    TempDir dir;
    const std::string path = dir.write("small.asc", kSmallGrid);
    RequestRef thumbnail = RequestCreate();
    RequestCancel(thumbnail);
    EXPECT_EQ(readRaster(nullptr, thumbnail, path.c_str(), "public.data"), nullptr);
    RequestRelease(thumbnail);
}

}  // namespace

namespace {

// A float grid (.flt with its .hdr) whose cell (r, k) holds value(r, k).
std::string floatGrid(const TempDir &dir, const std::string &name, int columns, int rows,
                      float (*value)(int r, int k)) {
    std::string cells;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) {
            const float v = value(r, k);
            cells.append(reinterpret_cast<const char *>(&v), sizeof v);
        }
    }
    dir.write(name + ".hdr", "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
                                 "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\nbyteorder LSBFIRST\n");
    return dir.write(name + ".flt", cells);
}

}  // namespace

// A thumbnail's decode keeps every step-th cell of a coarser step: exactly the image of the
// grid made of those cells. The limit holds for that one call.
TEST(ReadRasterTest, FittingSamplesStraightToTheSmallerSize) {
    const TempDir dir;
    const auto relief = [](int r, int k) { return static_cast<float>((r * 7 + k * 13) % 101) - 50.0f; };
    const std::string large = floatGrid(dir, "large", 1000, 600, relief);
    // ceil(1000 / 300) = 4 and ceil(600 / 300) = 2: step 4.
    const std::string sampled = floatGrid(
        dir, "sampled", 250, 150, [](int r, int k) { return static_cast<float>((r * 28 + k * 52) % 101) - 50.0f; });
    const Pixels fitted = takePixels(readRasterFitting(nullptr, nullptr, large.c_str(), "public.data", 300));
    EXPECT_EQ(fitted.width, 250);
    EXPECT_EQ(fitted.height, 150);
    EXPECT_EQ(fitted, takePixels(readRaster(nullptr, nullptr, sampled.c_str(), "public.data")));
    const Pixels whole = takePixels(readRaster(nullptr, nullptr, large.c_str(), "public.data"));
    EXPECT_EQ(whole.width, 1000) << "the next decode samples by the usual rule";
}
