// What a decode may cost whatever the file says: heap held (its output, not the file's
// rows or the header's claims), and how soon it gives up when the host cancels or the
// file shrinks under it. Each decoder meets these through readRaster, as the host calls it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "grids/ReadRaster.h"
#include "grids/formats/TiffLibrary.h"
#include "platform/ContentType.h"
#include "tests/HeapWatch.h"
#include "tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string example(const std::string &name) { return contentsOf(std::string(EXAMPLES_DIR) + "/" + name); }
std::string fixture(const std::string &name) { return contentsOf(std::string(FIXTURES_DIR) + "/" + name); }

template <typename T>
std::string patchedAt(std::string bytes, std::size_t offset, T value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    return bytes.replace(offset, sizeof value, raw, sizeof value);
}

// A file of `length` bytes that starts with `start` and reads as zeros after it (sparse:
// a grid of hundreds of megabytes costs nothing to make).
std::string sparse(const TempDir &dir, const std::string &name, const std::string &start, std::uintmax_t length) {
    const std::string path = dir.write(name, start);
    fs::resize_file(path, length);
    return path;
}

const char *contentTypeOf(const std::string &path) { return ContentTypeForPath(path.c_str()); }

// Keeps the compiler from leaving out a block that nothing reads.
void *used(void *block) {
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

// The watch itself: without it every bound below would hold trivially.
TEST(HeapWatchTest, CountsWhatThisThreadTakesAndGivesBack) {
    std::int64_t twoBlocks = 0, grown = 0, withArray = 0, atEnd = 0, peak = 0, peakAfterThread = 0;
    {
        HeapWatch watch;
        void *block = used(std::malloc(100000));
        void *zeroed = used(std::calloc(1000, 100));
        twoBlocks = watch.held();
        block = used(std::realloc(block, 300000));
        grown = watch.held();
        std::free(block);
        std::free(zeroed);
        auto *array = static_cast<std::uint8_t *>(used(new std::uint8_t[500000]));
        withArray = watch.held();
        delete[] array;
        atEnd = watch.held();
        peak = watch.peak();
        std::thread([] { std::free(used(std::malloc(10000000))); }).join();
        peakAfterThread = watch.peak();
    }
    EXPECT_GE(twoBlocks, 200000);
    EXPECT_GE(grown, 400000);
    EXPECT_GE(withArray, 500000);
    EXPECT_EQ(atEnd, 0);
    EXPECT_GE(peak, 500000);
    EXPECT_LT(peak, 600000) << "the freed blocks are no longer held";
    EXPECT_LT(peakAfterThread, 10000000) << "another thread's blocks are its own";
}

// ---------------------------------------------------------------------------------------
// Memory: a decode holds at most 5 bytes a kept cell (a value of up to 4 bytes and its gray
// byte), plus the stream's buffer, one window of a binary row and a little more, however
// many columns and rows the header claims and however short the file is. Rows wider than
// all of that are read through the window, never held whole.

constexpr std::int64_t kStreamBuffer = 1 << 20;
constexpr std::int64_t kRowWindow = 64 << 10;
constexpr std::int64_t kSmallChange = 128 << 10;

std::int64_t keptCells(std::int32_t columns, std::int32_t rows) {
    if (columns <= 0 || rows <= 0) return 0;
    return std::int64_t{resampledWidth(columns, rows)} * resampledHeight(columns, rows);
}

// A GeoTIFF that claims `columns` x `rows` floats in tiles of `side` but holds only its
// first tile, the others left out as in a sparse file.
std::string claimingTIFF(const TempDir &dir, std::uint32_t columns, std::uint32_t rows, std::uint32_t side) {
    const std::string path = dir.path() + "/claim.tif";
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, columns);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
    std::vector<std::uint8_t> tile(std::size_t{side} * side * 4);
    TIFFWriteRawTile(tiff, 0, tile.data(), static_cast<tmsize_t>(tile.size()));
    TIFFClose(tiff);
    return path;
}

constexpr std::int32_t kHuge = 2147483647;

struct MemoryCase {
    const char *name;
    // Writes the grid (and its companions) into the folder; returns the path to decode.
    std::function<std::string(const TempDir &)> make;
    std::int64_t kept;  // cells of the output the header asks for
    bool decodes;
};

// A raster `name` (with its extension) and its header beside it.
std::string withHeader(const TempDir &dir, const std::string &name, const std::string &header,
                       const std::string &data) {
    dir.write(fs::path(name).replace_extension(".hdr"), header);
    return dir.write(name, data);
}

std::vector<MemoryCase> memoryCases() {
    const std::string asc = example("coast.asc");
    const std::string grd = example("crater.grd");
    const std::string grd6 = example("crater6.grd");
    const std::string grd7 = example("crater7.grd");
    const std::string bilHeader = example("ridge.hdr");
    const std::string fltHeader = example("valley.hdr");
    const std::string p2 = example("shade-text.pgm");
    const std::string e00 = example("lakes.e00");
    const std::string dem = example("mesa.dem");
    // The type A record's last field: the number of profiles.
    const std::string profiles = "     1   120";
    // Where the binary Surfer examples keep their counts (16 bits in Surfer 6, 32 in 7).
    constexpr std::size_t k6Columns = 4, k6Rows = 6, k7Rows = 0x14, k7Columns = 0x18, k7DataSize = 0x60, k7Data = 0x64;
    auto file = [](std::string name, std::string bytes) {
        return [name, bytes](const TempDir &dir) { return dir.write(name, bytes); };
    };
    // A raster with its header beside it: the data of an example, or `length` bytes of zeros.
    auto pair = [](std::string name, std::string header, std::string data) {
        return [name, header, data](const TempDir &dir) { return withHeader(dir, name, header, example(data)); };
    };
    // An ENVI band raster: its data and the header beside it.
    auto envi = [](std::string name, std::string header, std::string data) {
        return [name, header, data](const TempDir &dir) { return withHeader(dir, name, header, data); };
    };
    auto sparsePair = [](std::string name, std::string header, std::uintmax_t length) {
        return [name, header, length](const TempDir &dir) {
            withHeader(dir, name, header, "");
            return sparse(dir, name, "", length);
        };
    };
    return {
        // Each format's own example, whole.
        {"ESRI ASCII", file("a.asc", asc), 120 * 90, true},
        {"Surfer text", file("a.grd", grd), 150 * 110, true},
        {"Surfer 6", file("a.grd", grd6), 150 * 110, true},
        {"Surfer 7", file("a.grd", grd7), 150 * 110, true},
        {"band raster", pair("a.bil", bilHeader, "ridge.bil"), 200 * 150, true},
        {"ESRI float", pair("a.flt", fltHeader, "valley.flt"), 180 * 120, true},
        {"PGM text", file("a.pgm", p2), 80 * 60, true},
        {"PGM bytes", file("a.pgm", example("shade.pgm")), keptCells(160, 120), true},
        {"USGS DEM", file("a.dem", dem), keptCells(120, 100), true},
        {"E00", file("a.e00", e00), 120 * 90, true},
        {"SRTM 1201", file("N46E008.hgt", example("N46E008.hgt")), 1201 * 1201, true},
        {"ESRI ASCII, any order", file("a.asc", fixture("landlab-order.asc")), 76 * 55, true},
        {"ENVI", envi("a.bil", fixture("envi-int16-bil.hdr"), fixture("envi-int16-bil.bil")), 48 * 36, true},
        {"PGM, two-byte samples", file("a.pgm", fixture("geoid-comments.pgm")), 90 * 46, true},

        // Headers that claim 2^31 - 1 columns and rows over a few bytes of data.
        {"ESRI ASCII, huge claim",
         file("h.asc",
              replacedOnce(replacedOnce(asc, "NCOLS 120", "NCOLS 2147483647"), "NROWS 90", "NROWS 2147483647")),
         keptCells(kHuge, kHuge), false},
        {"Surfer text, huge claim", file("h.grd", replacedOnce(grd, "150 110", "2147483647 2147483647")),
         keptCells(kHuge, kHuge), false},
        {"Surfer 6, widest claim",
         file("h.grd", patchedAt(patchedAt(grd6, k6Columns, std::int16_t{32767}), k6Rows, std::int16_t{32767})),
         keptCells(32767, 32767), false},
        {"Surfer 7, huge claim", file("h.grd", patchedAt(patchedAt(grd7, k7Rows, kHuge), k7Columns, kHuge)),
         keptCells(kHuge, kHuge), false},
        {"band raster, huge claim",
         pair("h.bil",
              replacedOnce(replacedOnce(bilHeader, "NROWS          150", "NROWS 2147483647"), "NCOLS          200",
                           "NCOLS 2147483647"),
              "ridge.bil"),
         keptCells(kHuge, kHuge), false},
        {"ESRI float, huge claim",
         pair("h.flt",
              replacedOnce(replacedOnce(fltHeader, "ncols         180", "ncols 2147483647"), "nrows         120",
                           "nrows 2147483647"),
              "valley.flt"),
         keptCells(kHuge, kHuge), false},
        {"PGM text, huge claim", file("h.pgm", replacedOnce(p2, "80 60", "2147483647 2147483647")),
         keptCells(kHuge, kHuge), false},
        {"PGM bytes, huge claim", file("h.pgm", "P5\n2147483647 2147483647\n255\n" + std::string(100, '\x7f')),
         keptCells(kHuge, kHuge), false},
        {"USGS DEM, most profiles", file("h.dem", replacedOnce(dem, profiles, "     1999999")), keptCells(999999, 100),
         true},
        {"E00, huge claim", file("h.e00", replacedOnce(e00, "       120        90", " 2147483647 2147483647")),
         keptCells(kHuge, kHuge), true},
        {"ESRI ASCII any order, huge claim", file("h.asc", "nrows 2147483647\nncols 2147483647\n1 2 3\n"),
         keptCells(kHuge, kHuge), false},
        {"ENVI, huge claim",
         envi("h.img", "ENVI\nsamples = 2147483647\nlines = 2147483647\ndata type = 4\n", std::string(100, '\x7f')),
         keptCells(kHuge, kHuge), false},
        {"PGM two-byte samples, huge claim",
         file("h.pgm", "P5\n2147483647 2147483647\n65535\n" + std::string(100, '\x7f')), keptCells(kHuge, kHuge),
         false},

        // Negative and zero counts.
        {"ESRI ASCII, negative columns", file("n.asc", replacedOnce(asc, "NCOLS 120", "NCOLS -120")), 0, false},
        {"ESRI ASCII, no rows", file("n.asc", replacedOnce(asc, "NROWS 90", "NROWS 0")), 0, false},
        {"Surfer text, negative rows", file("n.grd", replacedOnce(grd, "150 110", "150 -110")), 0, false},
        {"Surfer 6, negative columns", file("n.grd", patchedAt(grd6, k6Columns, std::int16_t{-150})), 0, false},
        {"Surfer 7, no columns", file("n.grd", patchedAt(grd7, k7Columns, std::int32_t{0})), 0, false},
        {"band raster, negative rows",
         pair("n.bil", replacedOnce(bilHeader, "NROWS          150", "NROWS -150"), "ridge.bil"), 0, false},
        {"ESRI float, negative columns",
         pair("n.flt", replacedOnce(fltHeader, "ncols         180", "ncols -180"), "valley.flt"), 0, false},
        {"PGM text, negative width", file("n.pgm", replacedOnce(p2, "80 60", "-80 60")), 0, false},
        {"PGM bytes, no rows", file("n.pgm", "P5\n160 0\n255\n"), 0, false},
        {"USGS DEM, negative profiles", file("n.dem", replacedOnce(dem, profiles, "     1  -120")), 0, false},
        {"E00, negative rows", file("n.e00", replacedOnce(e00, "       120        90", "       120       -90")), 0,
         false},

        // Headers that promise far more data than the file holds.
        {"ESRI ASCII, short file",
         file("s.asc", replacedOnce(replacedOnce(asc, "NCOLS 120", "NCOLS 12000"), "NROWS 90", "NROWS 9000")),
         keptCells(12000, 9000), false},
        {"Surfer text, short file", file("s.grd", replacedOnce(grd, "150 110", "15000 11000")), keptCells(15000, 11000),
         false},
        {"Surfer 7, short file",
         file("s.grd", patchedAt(patchedAt(grd7, k7Rows, std::int32_t{11000}), k7Columns, std::int32_t{15000})),
         keptCells(15000, 11000), false},
        {"Surfer 6, short file",
         file("s.grd", patchedAt(patchedAt(grd6, k6Columns, std::int16_t{15000}), k6Rows, std::int16_t{11000})),
         keptCells(15000, 11000), false},
        {"band raster, short file",
         pair("s.bil",
              replacedOnce(replacedOnce(bilHeader, "NROWS          150", "NROWS 15000"), "NCOLS          200",
                           "NCOLS 20000"),
              "ridge.bil"),
         keptCells(20000, 15000), false},
        {"ESRI float, short file",
         pair("s.flt",
              replacedOnce(replacedOnce(fltHeader, "ncols         180", "ncols 18000"), "nrows         120",
                           "nrows 12000"),
              "valley.flt"),
         keptCells(18000, 12000), false},
        {"PGM bytes, short file", file("s.pgm", "P5\n16000 12000\n255\n" + std::string(1000, '\x7f')),
         keptCells(16000, 12000), false},
        {"PGM text, short file", file("s.pgm", replacedOnce(p2, "80 60", "8000 6000")), keptCells(8000, 6000), false},
        {"E00, short file", file("s.e00", replacedOnce(e00, "       120        90", "     12000      9000")),
         keptCells(12000, 9000), true},
        {"ESRI ASCII any order, short file", file("s.asc", "nrows 9000\nncols 12000\n1 2 3\n"), keptCells(12000, 9000),
         false},
        {"PGM two-byte samples, short file", file("s.pgm", "P5\n16000 12000\n65535\n" + std::string(1000, '\x7f')),
         keptCells(16000, 12000), false},

        // Rows of megabytes, really there (as zeros): one window of each is read at a time.
        {"band raster 8-bit, wide rows", sparsePair("w.bil", "NROWS 4\nNCOLS 3000000\nNBITS 8\n", 12000000),
         keptCells(3000000, 4), true},
        {"band raster 16-bit, wide rows", sparsePair("w.bil", "NROWS 4\nNCOLS 3000000\nNBITS 16\n", 24000000),
         keptCells(3000000, 4), true},
        {"ESRI float, wide rows",
         sparsePair("w.flt", "ncols 3000000\nnrows 4\ncellsize 1\nbyteorder LSBFIRST\n", 48000000),
         keptCells(3000000, 4), true},
        {"Surfer 7, wide rows",
         [=](const TempDir &d) {
             std::string start = patchedAt(patchedAt(grd7, k7Rows, std::int32_t{4}), k7Columns, std::int32_t{3000000});
             start = patchedAt(start.substr(0, k7Data), k7DataSize, std::int32_t{96000000});
             return sparse(d, "w.grd", start, k7Data + 96000000);
         },
         keptCells(3000000, 4), true},
        {"PGM bytes, wide rows",
         [](const TempDir &d) { return sparse(d, "w.pgm", "P5\n3000000 4\n255\n", 17 + 12000000); },
         keptCells(3000000, 4), true},
        {"ENVI, three bands by pixel, wide rows",
         [](const TempDir &d) {
             d.write("w.hdr", "ENVI\nsamples = 1000000\nlines = 4\nbands = 3\ndata type = 2\ninterleave = bip\n");
             return sparse(d, "w.img", "", 24000000);
         },
         keptCells(1000000, 4), true},
        {"PGM two-byte samples, wide rows",
         [](const TempDir &d) { return sparse(d, "w.pgm", "P5\n3000000 4\n65535\n", 19 + 24000000); },
         keptCells(3000000, 4), true},
        {"SRTM 3601, read whole", [](const TempDir &d) { return sparse(d, "N00E000.hgt", "", 25934402); }, 3601 * 3601,
         true},
        {"GeoTIFF, 244 million tiles claimed", [](const TempDir &d) { return claimingTIFF(d, 1000000, 1000000, 64); },
         keptCells(1000000, 1000000), false},
        {"GeoTIFF, one tile of 9322 held, the others left out",
         [](const TempDir &d) { return claimingTIFF(d, 30000, 20000, 256); }, keptCells(30000, 20000), true},
        {"SRTM 4800 x 6000, every other row", [](const TempDir &d) { return sparse(d, "N00E001.hgt", "", 57600000); },
         2400 * 3000, true},
    };
}

TEST(DecodeBoundsTest, MemoryIsTheOutputsWhateverTheHeaderClaims) {
    // libtiff is loaded by the first TIFF decoded and stays, as the process's and no decode's.
    ASSERT_NE(tiffLibrary(), nullptr) << tiffLibraryProblem();
    for (const MemoryCase &c : memoryCases()) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = c.make(dir);
        std::int64_t peak = 0;
        std::int64_t held = 0;
        bool decoded = false;
        {
            HeapWatch watch;
            GrayImageRef image = readRaster(nullptr, nullptr, path.c_str(), contentTypeOf(path));
            decoded = image != nullptr;
            GrayImageRelease(image);
            peak = watch.peak();
            held = watch.held();
        }
        EXPECT_EQ(decoded, c.decodes);
        EXPECT_LE(peak, 5 * c.kept + kStreamBuffer + kRowWindow + kSmallChange)
            << c.kept << " kept cells; peak " << peak;
        EXPECT_EQ(held, 0) << "left on the heap";
    }
}

// ---------------------------------------------------------------------------------------
// Cancellation and shrinking files: each decoder's polls, and what happens at each one.

// Runs `action` at the `at`-th cancellation poll of this thread while it lives; counts polls.
class AtPoll {
public:
    AtPoll(int at, std::function<void()> action) : at_(at), action_(std::move(action)) {
        setCancellationPollHook(&AtPoll::poll, this);
    }
    ~AtPoll() { setCancellationPollHook(nullptr, nullptr); }
    AtPoll(const AtPoll &) = delete;
    AtPoll &operator=(const AtPoll &) = delete;

    int polls() const { return polls_; }

private:
    static void poll(void *context) {
        auto *self = static_cast<AtPoll *>(context);
        if (++self->polls_ == self->at_) self->action_();
    }

    int at_;
    std::function<void()> action_;
    int polls_ = 0;
};

// The host's own thread: it cancels a request when asked, and the asking thread waits
// until it has. Started before the heap is watched, so that only the decode counts.
class HostThread {
public:
    HostThread() : thread_([this] { run(); }) {}
    ~HostThread() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HostThread(const HostThread &) = delete;
    HostThread &operator=(const HostThread &) = delete;

    void cancel(RequestRef request) {
        std::unique_lock lock(mutex_);
        pending_ = request;
        changed_.notify_all();
        changed_.wait(lock, [this] { return pending_ == nullptr; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || pending_ != nullptr; });
            if (quit_) return;
            RequestCancel(pending_);
            pending_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    RequestRef pending_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

struct PollCase {
    const char *name;
    std::function<std::string(const TempDir &)> make;
    int polls;  // an uncancelled decode asks this often: once every so many rows, and around scaling
};

std::vector<PollCase> pollCases() {
    auto copy = [](std::string name, std::string from) {
        return [name, from](const TempDir &dir) { return dir.write(name, example(from)); };
    };
    auto pair = [](std::string name, std::string from, std::string header) {
        return [name, from, header](const TempDir &dir) {
            dir.write(fs::path(name).replace_extension(".hdr"), example(header));
            return dir.write(name, example(from));
        };
    };
    return {
        {"ESRI ASCII, 90 rows, every 10", copy("a.asc", "coast.asc"), 9},
        {"Surfer text, 110 rows, every 10", copy("a.grd", "crater.grd"), 11},
        {"Surfer 6, 110 rows, every 10", copy("a.grd", "crater6.grd"), 11},
        {"Surfer 7, 110 rows, every 10", copy("a.grd", "crater7.grd"), 11},
        {"band raster, 150 rows, every 30", pair("a.bil", "ridge.bil", "ridge.hdr"), 5},
        {"ESRI float, 120 rows, every 20, around scaling", pair("a.flt", "valley.flt", "valley.hdr"), 8},
        {"PGM text, 60 rows, every 10", copy("a.pgm", "shade-text.pgm"), 6},
        {"PGM bytes, 30 rows kept at step 2, every 10",
         [](const TempDir &dir) {
             std::string raster(2600 * 30, '\0');
             for (std::size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<char>(i % 251);
             return dir.write("a.pgm", "P5\n2600 30\n255\n" + raster);
         },
         3},
        {"USGS DEM, 120 profiles, every 10", copy("a.dem", "mesa.dem"), 12},
        {"E00, 90 rows, every 10", copy("a.e00", "lakes.e00"), 9},
        {"SRTM, after reading, around scaling", copy("N46E008.hgt", "N46E008.hgt"), 3},
        {"ESRI ASCII any order, 55 rows, every 10",
         [](const TempDir &dir) { return dir.write("a.asc", fixture("landlab-order.asc")); }, 6},
        {"ENVI 16-bit, 36 rows, every 30",
         [](const TempDir &dir) {
             dir.write("a.hdr", fixture("envi-int16-bil.hdr"));
             return dir.write("a.bil", fixture("envi-int16-bil.bil"));
         },
         2},
        {"ENVI floats, 36 rows, every 30, in scaling",
         [](const TempDir &dir) {
             dir.write("a.hdr", fixture("envi-float32-msb.HDR"));
             return dir.write("a.bsq", fixture("envi-float32-msb.bsq"));
         },
         3},
        {"PGM two-byte samples, 46 rows, every 10",
         [](const TempDir &dir) { return dir.write("a.pgm", fixture("geoid-comments.pgm")); }, 5},
        // A poll a tile (3 x 3 of 16) or a strip (one), and one after the reading.
        {"GeoTIFF, 9 tiles",
         [](const TempDir &dir) { return dir.write("a.tif", fixture("geotiff-float32-deflate-pred3-tiled.tif")); }, 10},
        {"GeoTIFF, one strip a band",
         [](const TempDir &dir) { return dir.write("a.tif", fixture("geotiff-float32-bands-separate.tif")); }, 2},
    };
}

TEST(DecodeBoundsTest, EachDecoderPollsAtItsRowInterval) {
    for (const PollCase &c : pollCases()) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = c.make(dir);
        RequestRef request = RequestCreate();
        AtPoll never(0, [] {});
        GrayImageRef image = readRaster(nullptr, request, path.c_str(), contentTypeOf(path));
        EXPECT_NE(image, nullptr);
        EXPECT_EQ(never.polls(), c.polls);
        GrayImageRelease(image);
        RequestRelease(request);
    }
}

// The host cancels on its own thread while the decode runs on the caller's: whichever
// poll comes next gives up, with nothing left on the heap.
TEST(DecodeBoundsTest, CancelledFromAnotherThreadAtAnyPollGivesNullAtOnce) {
    ASSERT_NE(tiffLibrary(), nullptr) << tiffLibraryProblem();
    HostThread host;
    for (const PollCase &c : pollCases()) {
        for (int at = 1; at <= c.polls; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", cancelled at poll " + std::to_string(at));
            const TempDir dir;
            const std::string path = c.make(dir);
            RequestRef preview = RequestCreate();
            RequestRef thumbnail = RequestCreate();
            RequestRef cancelled = at % 2 == 0 ? preview : thumbnail;
            GrayImageRef image = nullptr;
            int polls = 0;
            std::int64_t held = 0;
            {
                HeapWatch watch;
                AtPoll poll(at, [&host, cancelled] { host.cancel(cancelled); });
                image = readRaster(preview, thumbnail, path.c_str(), contentTypeOf(path));
                polls = poll.polls();
                held = watch.held();
            }
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(polls, at) << "asked again after the cancellation was seen";
            EXPECT_EQ(held, 0);
            GrayImageRelease(image);
            RequestRelease(preview);
            RequestRelease(thumbnail);
        }
    }
}

// A file cut short (to half, or to nothing) between two polls: the decode ends, with an
// image of the uncut file's size or none, and nothing left on the heap.
TEST(DecodeBoundsTest, FileShrinkingAtAnyPollEndsTheDecodeCleanly) {
    for (const PollCase &c : pollCases()) {
        for (int at = 1; at <= c.polls; ++at) {
            for (const double kept : {0.5, 0.0}) {
                SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(kept) + " at poll " +
                             std::to_string(at));
                const TempDir dir;
                const std::string path = c.make(dir);
                const Pixels uncut = takePixels(readRaster(nullptr, nullptr, path.c_str(), contentTypeOf(path)));
                const auto length = static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * kept);
                std::int32_t width = 0;
                std::int32_t height = 0;
                std::int64_t held = 0;
                {
                    HeapWatch watch;
                    AtPoll poll(at, [&] { fs::resize_file(path, length); });
                    GrayImageRef image = readRaster(nullptr, nullptr, path.c_str(), contentTypeOf(path));
                    if (image != nullptr) {
                        width = GrayImageGetWidth(image);
                        height = GrayImageGetHeight(image);
                    }
                    GrayImageRelease(image);
                    held = watch.held();
                }
                EXPECT_EQ(held, 0);
                if (width != 0) {
                    EXPECT_EQ(width, uncut.width);
                    EXPECT_EQ(height, uncut.height);
                }
            }
        }
    }
}

}  // namespace
