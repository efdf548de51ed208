// GeoTIFFs written here with libtiff in every layout a GDAL or rasterio user meets, held to
// the float grid reader's drawing of the same values; images the desktops draw declined;
// overviews used; hostile headers refused within bounds.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/ESRIBinaryGridToImage.h"
#include "grids/formats/GeoTIFFToImage.h"
#include "platform/Refusal.h"
#include "tests/HandMadeTIFF.h"
#include "tests/HeapWatch.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

using namespace std::string_literals;

constexpr ttag_t kModelPixelScale = 33550;

// How a test TIFF is laid out.
struct TiffLayout {
    const char *name;
    std::uint16_t bits = 32;
    std::uint16_t format = SAMPLEFORMAT_IEEEFP;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    bool tiled = false;
    std::uint16_t samples = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    const char *mode = "wl";  // b: most significant byte first, 8: BigTIFF
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    const char *noData = "-9999";
    bool georeferenced = true;
};

// Grid values: a slope with bumps, a few cells without data, one NaN cell for floats.
double valueAt(std::uint32_t row, std::uint32_t column) {
    if (row == 3 && column >= 5 && column < 9) return -9999;
    return 100.0 + 3.0 * row + 2.0 * column + 25.0 * std::sin(row * 0.3) * std::cos(column * 0.2);
}

template <typename Sample>
void put(std::vector<std::uint8_t> &bytes, std::size_t index, double value) {
    const auto sample = static_cast<Sample>(value);
    std::memcpy(bytes.data() + index * sizeof(Sample), &sample, sizeof sample);
}

void putSample(const TiffLayout &layout, std::vector<std::uint8_t> &bytes, std::size_t index, double value) {
    if (layout.format == SAMPLEFORMAT_IEEEFP) {
        return layout.bits == 32 ? put<float>(bytes, index, value) : put<double>(bytes, index, value);
    }
    const bool isSigned = layout.format == SAMPLEFORMAT_INT;
    switch (layout.bits) {
    case 8:
        return isSigned ? put<std::int8_t>(bytes, index, value) : put<std::uint8_t>(bytes, index, value);
    case 16:
        return isSigned ? put<std::int16_t>(bytes, index, value) : put<std::uint16_t>(bytes, index, value);
    default:
        return isSigned ? put<std::int32_t>(bytes, index, value) : put<std::uint32_t>(bytes, index, value);
    }
}

// The GeoTIFF and GDAL tags libtiff does not know, declared to the file being written as
// GDAL declares them.
void declareGeoTIFFTags(TIFF *tiff) {
    static const TIFFFieldInfo kInfo[] = {
        {kModelPixelScale, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char *>("ModelPixelScaleTag")},
        {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char *>("GDALNoDataValue")}};
    TIFFMergeFieldInfo(tiff, kInfo, 2);
}

using Values = std::function<double(std::uint32_t row, std::uint32_t column)>;

// Writes the current image: `width` x `length` of `values` (other bands: the value plus 1000).
bool writeImage(TIFF *tiff, const TiffLayout &layout, std::uint32_t width, std::uint32_t length, const Values &values,
                std::uint32_t kind = 0) {
    declareGeoTIFFTags(tiff);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, kind);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.format);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.samples > 1 && layout.photometric == PHOTOMETRIC_MINISBLACK) {
        std::vector<std::uint16_t> extra(layout.samples - 1u, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
    }
    if (layout.noData != nullptr) TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, layout.noData);
    if (layout.georeferenced) {
        const double scale[3] = {30.0, 30.0, 0.0};
        TIFFSetField(tiff, kModelPixelScale, 3, scale);
    }
    const std::uint32_t chunkWidth = layout.tiled ? 16 : width;
    const std::uint32_t chunkLength = layout.tiled ? 16 : 5;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, chunkWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, chunkLength);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, chunkLength);
    }
    const std::uint16_t planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    const std::uint16_t interleaved = layout.planar == PLANARCONFIG_SEPARATE ? 1 : layout.samples;
    for (std::uint16_t plane = 0; plane < planes; ++plane) {
        for (std::uint32_t top = 0; top < length; top += chunkLength) {
            for (std::uint32_t left = 0; left < width; left += chunkWidth) {
                const std::uint32_t rows = layout.tiled ? chunkLength : std::min(chunkLength, length - top);
                std::vector<std::uint8_t> chunk(std::size_t{chunkWidth} * rows * interleaved * (layout.bits / 8u));
                for (std::uint32_t r = 0; r < rows; ++r) {
                    for (std::uint32_t c = 0; c < chunkWidth; ++c) {
                        for (std::uint16_t s = 0; s < interleaved; ++s) {
                            const std::uint32_t row = top + r, column = left + c;
                            const double value = row < length && column < width ? values(row, column) : 0.0;
                            putSample(layout, chunk, (std::size_t{r} * chunkWidth + c) * interleaved + s,
                                      value + 1000.0 * (s + plane));
                        }
                    }
                }
                const tmsize_t size = static_cast<tmsize_t>(chunk.size());
                const bool wrote =
                    layout.tiled
                        ? TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, plane), chunk.data(), size) >=
                              0
                        : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), chunk.data(), size) >= 0;
                if (!wrote) return false;
            }
        }
    }
    return TIFFWriteDirectory(tiff) != 0;
}

struct Image {
    std::uint32_t width;
    std::uint32_t length;
    Values values;
    std::uint32_t kind = 0;
};

std::string writeTIFF(const TempDir &dir, const TiffLayout &layout, const std::vector<Image> &images) {
    const std::string path = dir.path() + "/" + layout.name + ".tif";
    TIFF *tiff = TIFFOpen(path.c_str(), layout.mode);
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return path;
    for (const Image &image : images) {
        EXPECT_TRUE(writeImage(tiff, layout, image.width, image.length, image.values, image.kind)) << layout.name;
    }
    TIFFClose(tiff);
    return path;
}

std::string writeTIFF(const TempDir &dir, const TiffLayout &layout, std::uint32_t width = 41,
                      std::uint32_t length = 23) {
    return writeTIFF(dir, layout, {{width, length, valueAt}});
}

// The same values as an ESRI float grid, as GDAL's EHdr driver writes one.
std::string writeFloatGrid(const TempDir &dir, std::uint32_t width, std::uint32_t length, const Values &values) {
    std::string data;
    for (std::uint32_t row = 0; row < length; ++row) {
        for (std::uint32_t column = 0; column < width; ++column) {
            const auto value = static_cast<float>(values(row, column));
            data.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
    }
    dir.write("same.hdr", "ncols " + std::to_string(width) + "\nnrows " + std::to_string(length) +
                              "\nxllcorner 0\nyllcorner 0\ncellsize 30\nNODATA_value -9999\nbyteorder LSBFIRST\n");
    return dir.write("same.flt", data);
}

// An 8 x 8 image as an image editor writes one: `bits` a sample, one strip of zeros, and a
// grey colour map for a palette image (sized by the bits a sample, so set after them).
std::string writePlainImage(const TempDir &dir, const char *name, std::uint16_t bits, std::uint16_t photometric) {
    const std::string path = dir.path() + "/" + name;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    std::vector<std::uint16_t> map(std::size_t{1} << bits, 0);
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    std::vector<std::uint8_t> strip(8u * 8u * bits / 8u);
    TIFFWriteEncodedStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    return path;
}

Pixels decodeFile(const std::string &path, double maxSide = MAX_GRID_SIZE) {
    Stream stream = Stream::open(path.c_str());
    return takePixels(readGeoTIFFImage(stream, path.c_str(), DecodeRequest{nullptr, nullptr, maxSide}));
}

std::string refusalOf(const std::string &path) {
    RefusalClear();
    GrayImageRelease(readRaster(nullptr, nullptr, path.c_str(), nullptr));
    char reason[512];
    return RefusalCopyReason(reason, sizeof reason) ? reason : "";
}

TEST(GeoTIFFToImageTest, EveryLayoutDrawsAsTheFloatGridDrawsItsValues) {
    TempDir dir;
    const std::string grid = writeFloatGrid(dir, 41, 23, valueAt);
    Stream gridStream = Stream::open(grid.c_str());
    const Pixels expected = takePixels(readESRIBinaryGridImage(gridStream, grid.c_str(), DecodeRequest{}));
    ASSERT_EQ(expected.width, 41);

    const TiffLayout cases[] = {
        {"float32 strips"},
        {"float32 tiles deflate predictor 3", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_FLOATINGPOINT, true},
        {"float32 big-endian LZW", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PREDICTOR_NONE, false, 1,
         PLANARCONFIG_CONTIG, "wb"},
        {"float32 BigTIFF zstd tiles", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ZSTD, PREDICTOR_NONE, true, 1,
         PLANARCONFIG_CONTIG, "w8"},
        {"float64 packbits", 64, SAMPLEFORMAT_IEEEFP, COMPRESSION_PACKBITS},
        {"int16 LZW predictor 2", 16, SAMPLEFORMAT_INT, COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        {"int32 deflate tiles big-endian BigTIFF", 32, SAMPLEFORMAT_INT, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, true, 1, PLANARCONFIG_CONTIG, "wb8"},
        {"int16 three bands chunky", 16, SAMPLEFORMAT_INT, COMPRESSION_NONE, PREDICTOR_NONE, false, 3},
        {"float32 three bands separate tiles", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PREDICTOR_NONE, true, 3,
         PLANARCONFIG_SEPARATE},
    };
    for (const TiffLayout &layout : cases) {
        const std::string path = writeTIFF(dir, layout);
        std::int32_t columns = 0, rows = 0;
        ASSERT_TRUE(probeFile(readGeoTIFFSize, path, &columns, &rows)) << layout.name;
        EXPECT_EQ(columns, 41);
        EXPECT_EQ(rows, 23);
        const Pixels drawn = decodeFile(path);
        if (layout.format == SAMPLEFORMAT_IEEEFP) {
            EXPECT_EQ(drawn, expected) << layout.name;
        } else {
            // Integers hold the values truncated: the float grid of the truncated values.
            const std::string truncated =
                writeFloatGrid(dir, 41, 23, [](std::uint32_t r, std::uint32_t c) { return std::trunc(valueAt(r, c)); });
            Stream stream = Stream::open(truncated.c_str());
            EXPECT_EQ(drawn, takePixels(readESRIBinaryGridImage(stream, truncated.c_str(), DecodeRequest{})))
                << layout.name;
        }
    }
}

TEST(GeoTIFFToImageTest, NotANumberAndTheNoDataTagAreWhite) {
    TempDir dir;
    TiffLayout layout{"nan"};
    layout.noData = "nan";
    const std::string path = writeTIFF(
        dir, layout, {{8, 4, [](std::uint32_t r, std::uint32_t c) { return r == 1 && c == 2 ? NAN : 10.0 * r + c; }}});
    const Pixels drawn = decodeFile(path);
    ASSERT_EQ(drawn.width, 8);
    EXPECT_EQ(drawn.bytes[1 * 8 + 2], 255);
    EXPECT_EQ(drawn.bytes[0], 0);  // the smallest
    const Pixels withNoData = decodeFile(writeTIFF(dir, {"nodata"}));
    EXPECT_EQ(withNoData.bytes[3 * 41 + 5], 255);
    EXPECT_EQ(withNoData.bytes[3 * 41 + 4], decodeFile(writeTIFF(dir, {"nodata"})).bytes[3 * 41 + 4]);
}

TEST(GeoTIFFToImageTest, ImagesTheDesktopsDrawAreDeclined) {
    TempDir dir;
    TiffLayout rgb{"rgb", 8, SAMPLEFORMAT_UINT};
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    TiffLayout gray{"gray", 8, SAMPLEFORMAT_UINT};
    gray.noData = nullptr;
    gray.georeferenced = false;
    const struct {
        std::string path;
        const char *reason;
    } declined[] = {
        {writeTIFF(dir, rgb), "GeoTIFF: a colour image, which the desktops draw as an image"},
        {writeTIFF(dir, gray),
         "GeoTIFF: an 8-bit gray image without GeoTIFF or nodata tags, which the desktops draw as an image"},
        {writePlainImage(dir, "bilevel.tif", 1, PHOTOMETRIC_MINISWHITE),
         "GeoTIFF: a bilevel image, which the desktops draw as an image"},
        {writePlainImage(dir, "palette.tif", 8, PHOTOMETRIC_PALETTE),
         "GeoTIFF: a palette image, which the desktops draw as an image"},
    };
    for (const auto &file : declined) {
        std::int32_t columns = 0, rows = 0;
        EXPECT_FALSE(probeFile(readGeoTIFFSize, file.path, &columns, &rows)) << file.path;
        EXPECT_EQ(refusalOf(file.path), file.reason);
    }
    // Bytes with GeoTIFF tags are an elevation model.
    TiffLayout bytes{"bytes", 8, SAMPLEFORMAT_UINT};
    bytes.noData = nullptr;
    EXPECT_EQ(decodeFile(writeTIFF(dir, bytes)).width, 41);
}

TEST(GeoTIFFToImageTest, TheSmallestOverviewThatHoldsTheKeptCellsIsRead) {
    TempDir dir;
    const auto full = [](std::uint32_t r, std::uint32_t c) { return 1.0 * r + c; };
    const auto half = [](std::uint32_t r, std::uint32_t c) { return 5000.0 - 2.0 * r - c; };
    const auto quarter = [](std::uint32_t r, std::uint32_t c) { return (r * 7 + c * 3) % 50; };
    const std::string path = writeTIFF(dir, {"overviews", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW},
                                       {{400, 300, full},
                                        {200, 150, half, FILETYPE_REDUCEDIMAGE},
                                        {100, 75, quarter, FILETYPE_REDUCEDIMAGE},
                                        {400, 300, full, FILETYPE_MASK}});
    std::int32_t columns = 0, rows = 0;
    ASSERT_TRUE(probeFile(readGeoTIFFSize, path, &columns, &rows));
    EXPECT_EQ(columns, 400);
    EXPECT_EQ(rows, 300);
    // Each overview as a file of its own: what reading it must give.
    const Pixels halfAlone = decodeFile(writeTIFF(dir, {"half"}, {{200, 150, half}}));
    const Pixels quarterAlone = decodeFile(writeTIFF(dir, {"quarter"}, {{100, 75, quarter}}));
    // The preview keeps every cell: the full image.
    EXPECT_EQ(decodeFile(path).width, 400);
    // 150 a side keeps every third cell of 400 x 300, 134 x 100: the half image holds them.
    EXPECT_EQ(decodeFile(path, 150), decodeFile(writeTIFF(dir, {"half150"}, {{200, 150, half}}), 150));
    EXPECT_NE(halfAlone.width, 0);
    // 100 a side keeps every fourth, 100 x 75: the quarter image, whole.
    EXPECT_EQ(decodeFile(path, 100), quarterAlone);
}

TEST(GeoTIFFToImageTest, HostileHeadersAreRefusedWithinBounds) {
    TempDir dir;
    // A tile of 8192 x 8192 doubles decodes to 512 MiB.
    const std::string hugeTile = dir.path() + "/huge-tile.tif";
    {
        TIFF *tiff = TIFFOpen(hugeTile.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 100000u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 100000u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 64);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 8192u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 8192u);
        std::vector<std::uint8_t> nothing(16);
        TIFFWriteRawTile(tiff, 0, nothing.data(), static_cast<tmsize_t>(nothing.size()));
        TIFFClose(tiff);
    }
    EXPECT_EQ(decodeFile(hugeTile).width, 0);
    EXPECT_EQ(refusalOf(hugeTile), "GeoTIFF: a tile that decodes to more than 64 MiB, or to nothing");

    // Cut short in its data, and in its directory.
    const std::string whole = contentsOf(writeTIFF(dir, {"whole", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW}, 300, 200));
    for (const std::size_t length : {whole.size() / 2, std::size_t{8}, std::size_t{20}}) {
        const std::string cut = dir.write("cut.tif", whole.substr(0, length));
        EXPECT_EQ(decodeFile(cut).width, 0) << length;
        EXPECT_NE(refusalOf(cut), "") << length;
    }
    // A nodata text the file does not end with a zero (four bytes, held in its directory
    // entry): read within its count.
    TiffLayout unended{"unended"};
    unended.noData = "-99";
    std::string bytes = contentsOf(writeTIFF(dir, unended));
    const std::size_t text = bytes.find(std::string("-99\0", 4));
    ASSERT_NE(text, std::string::npos);
    bytes[text + 3] = '9';
    EXPECT_EQ(decodeFile(dir.write("unended.tif", bytes)).width, 41);
    // Not a TIFF: the magic alone decides, before libtiff is asked.
    EXPECT_EQ(decodeFile(dir.write("text.tif", "II*\0 no directory here")).width, 0);
    EXPECT_EQ(decodeFile(dir.write("other.tif", "hello")).width, 0);
}

// A directory of 40 unknown tags of 64 MiB each that all point at one place of a sparse
// file: libtiff would hold 2.5 GB to read it. The size probe, which runs inside indexers,
// reads no tag's values and holds a constant; the decoder refuses to have libtiff read it.
// Named as a band raster without a header, so that every probe before GeoTIFF's passes it by.
TEST(GeoTIFFToImageTest, ADirectoryOfHugeTagsCostsTheProbeNothing) {
    TempDir dir;
    const std::string path = writeTagBomb(dir.path() + "/tags.bil");
    {
        const HeapWatch heap;
        EXPECT_EQ(importedSize(path), (ImportedSize{true, 10, 10}));
        EXPECT_LT(heap.peak(), 1 << 20);
    }
    const HeapWatch heap;
    EXPECT_EQ(decodeFile(path).width, 0);
    EXPECT_LT(heap.peak(), 1 << 20);
    EXPECT_EQ(refusalOf(path), "GeoTIFF: its directory's tags hold " + std::to_string(40ull * kTagBombTagBytes) +
                                   " bytes, more than a grid's ever need");
}

// 64 x 64 tiles of 4096 x 4096 floats (64 MiB each, Deflate with the floating-point
// predictor) that all point at one stream of 64 KB: a 100 KB file that claims 256 GiB of
// work. Whatever the drawing's size, it is refused by the work it would take.
TEST(GeoTIFFToImageTest, ATileBombIsRefusedByTheWorkItWouldTake) {
    TempDir dir;
    std::vector<std::uint8_t> zeros(std::size_t{4096} * 4096 * 4);
    std::vector<std::uint8_t> stream(compressBound(static_cast<uLong>(zeros.size())));
    uLongf length = static_cast<uLongf>(stream.size());
    ASSERT_EQ(compress2(stream.data(), &length, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    zeros = {};
    constexpr std::uint32_t kTiles = 64 * 64;
    // Every tile's place is the stream's, after the directory and its two arrays.
    const auto bombAt = [&](std::uint32_t streamAt) {
        HandMadeTIFF tiff;
        tiff.entry(256, 4, 1, HandMadeTIFF::u32(4096 * 64));
        tiff.entry(257, 4, 1, HandMadeTIFF::u32(4096 * 64));
        tiff.entry(258, 3, 1, HandMadeTIFF::u16(32));
        tiff.entry(259, 3, 1, HandMadeTIFF::u16(COMPRESSION_ADOBE_DEFLATE));
        tiff.entry(262, 3, 1, HandMadeTIFF::u16(PHOTOMETRIC_MINISBLACK));
        tiff.entry(317, 3, 1, HandMadeTIFF::u16(PREDICTOR_FLOATINGPOINT));
        tiff.entry(322, 4, 1, HandMadeTIFF::u32(4096));
        tiff.entry(323, 4, 1, HandMadeTIFF::u32(4096));
        tiff.entry(339, 3, 1, HandMadeTIFF::u16(SAMPLEFORMAT_IEEEFP));
        std::string offsets, counts;
        for (std::uint32_t i = 0; i < kTiles; ++i) {
            offsets += HandMadeTIFF::u32(streamAt);
            counts += HandMadeTIFF::u32(static_cast<std::uint32_t>(length));
        }
        tiff.entry(324, 4, kTiles, offsets);
        tiff.entry(325, 4, kTiles, counts);
        return tiff;
    };
    HandMadeTIFF bomb = bombAt(bombAt(0).tailOffset());
    const std::string bytes = bomb.bytes(std::string(reinterpret_cast<const char *>(stream.data()), length));
    const std::string path = dir.write("bomb.tif", bytes);
    for (const double side : {2500.0, 512.0, 64.0}) {
        EXPECT_EQ(decodeFile(path, side).width, 0) << side;
    }
    EXPECT_EQ(refusalOf(path), "GeoTIFF: its strips and tiles decode to far more than the drawing keeps or the file "
                               "holds: too much work for a drawing (a decompression bomb, or a grid too large to draw "
                               "without overviews)");
}

// A TIFF of an SRTM tile's length, and one with an ENVI header beside it (ENVI writes such
// headers), are drawn as the GeoTIFFs they are.
TEST(GeoTIFFToImageTest, NoOtherReaderTakesATIFFFirst) {
    TempDir dir;
    std::string tile = contentsOf(writeTIFF(dir, {"tile", 16, SAMPLEFORMAT_INT}, 1201, 1200));
    ASSERT_LT(tile.size(), 2884802u);
    tile.resize(2884802, '\0');
    const std::string hgt = dir.write("N46E008.hgt", tile);
    const std::string withENVIHeader = writeTIFF(dir, {"scene"});
    dir.write("scene.hdr", "ENVI\nsamples = 41\nlines = 23\nbands = 1\nheader offset = 0\nfile type = TIFF\n"
                           "data type = 4\ninterleave = bsq\nbyte order = 0\n");
    for (const std::string &path : {hgt, withENVIHeader}) {
        const Pixels expected = decodeFile(path);
        ASSERT_NE(expected.width, 0) << path;
        EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), nullptr)), expected) << path;
    }
}

}  // namespace
