/*
 * Checks the reading of ENVI headers and of the raw sample files they describe. Header cases go
 * from text through parse into a Parsed value, which compares and prints as a whole. Image cases
 * build sample bytes with raster, write them beside a header in a temporary directory, and compare
 * what readRaster draws with grays worked out by hand and passed through curved. Refusals are
 * tested directly on the probe and the decoder. The last tests read fixture files from
 * FIXTURES_DIR, two of them with holes at positions computed by isHole.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/formats/ENVIToImage.h"
#include "grids/formats/ENVIToImageInternal.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

namespace {

// A flat copy of the header fields, with a flag for whether there was a header at all. The ignore
// value is kept as text because the defaulted comparison would find a NaN number unequal to
// itself, while the text "nan" equals "nan".
struct Parsed {
    bool read = false;
    std::int32_t samples = 0, lines = 0, bands = 0;
    std::int64_t offset = 0;
    std::int32_t type = 0;
    ENVIInterleave interleave = ENVIInterleave::bsq;
    bool msbFirst = false;
    std::string ignore;
    bool operator==(const Parsed &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ on Parsed fails, so it has
// to stay in the same namespace as Parsed. Without it a failure would print raw bytes.
void PrintTo(const Parsed &p, std::ostream *out) {
    if (!p.read) {
        *out << "refused";
        return;
    }
    *out << p.samples << " x " << p.lines << " x " << p.bands << ", offset " << p.offset << ", type " << p.type
         << ", interleave " << static_cast<int>(p.interleave) << (p.msbFirst ? ", MSB first" : "") << ", ignore "
         << p.ignore;
}

Parsed parse(const std::string &text) {
    Stream stream = Stream::ofText(text);
    const std::optional<ENVIHeader> h = readENVIHeader(stream);
    // A refused header becomes a default Parsed with read false, so it equals the refused constant
    // of the test and no half-read field can slip into the comparison.
    if (!h) return {};
    // The values are matched to the members of Parsed by position, so this list and the case table
    // have to follow any change in the order of the struct.
    return {true,        h->samples,          h->lines, h->bands, h->headerOffset, h->dataType, h->interleave,
            h->msbFirst, show(h->ignoreValue)};
}

// The header GDAL's ENVI driver writes, with the fields that matter here in front.
std::string gdalHeader(const std::string &fields) {
    // The fields go between two brace values. A parser that lost track of the closing brace of the
    // description would miss them, and the first case appends its ignore value after the band
    // names, so it must also get past a second value that spans lines.
    return "ENVI\ndescription = {\n/data/scene.bil}\n" + fields +
           "file type = ENVI Standard\nmap info = {UTM, 1, 1, 440720, 3751320, 60, 60, 11, North,WGS-84}\n"
           "band names = {\nBand 1,\nBand 2}\n";
}

TEST(ENVIHeaderTest, Parse) {
    // Equal to what parse returns for a header that could not be read.
    const Parsed refused{};
    const std::string size = "samples = 48\nlines   = 36\nbands   = 2\n";
    // Each expected row lists read, samples, lines, bands, offset, type, interleave, msbFirst and
    // ignore. A header that names no ignore value is expected to show "nan", no bands line gives
    // 1, and no offset line gives 0. A bad optional field refuses the whole header and does not
    // fall back to its default: byte order 2 is refused, though leaving the line out is fine.
    const struct {
        const char *name;
        std::string text;
        Parsed expected;
    } cases[] = {
        {"GDAL's header",
         gdalHeader(size + "header offset = 0\ndata type = 2\ninterleave = bil\nbyte order = 0\n") +
             "data ignore value = -9999\n",
         {true, 48, 36, 2, 0, 2, ENVIInterleave::bil, false, "-9999"}},
        {"keys in any case and spacing, CR LF, comments",
         "ENVI\r\n; written by hand\r\nSamples= 4\r\nLINES =3\r\nHeader  Offset = 128\r\nData Type = 12\r\n"
         "Interleave = BIP\r\nByte Order = 1\r\n",
         {true, 4, 3, 1, 128, 12, ENVIInterleave::bip, true, "nan"}},
        {"defaults: one band, BSQ, least significant byte first",
         "ENVI\nsamples = 4\nlines = 3\ndata type = 4\n",
         {true, 4, 3, 1, 0, 4, ENVIInterleave::bsq, false, "nan"}},
        {"a brace value across lines with = and keys in it",
         "ENVI\ndescription = {lines = 99,\n samples = 99}\nsamples = 4\nlines = 3\ndata type = 1\n",
         {true, 4, 3, 1, 0, 1, ENVIInterleave::bsq, false, "nan"}},
        {"the last of a key given twice",
         "ENVI\nsamples = 9\nsamples = 4\nlines = 3\ndata type = 1\n",
         {true, 4, 3, 1, 0, 1, ENVIInterleave::bsq, false, "nan"}},
        {"no ENVI first", "samples = 4\nlines = 3\ndata type = 1\n", refused},
        {"no lines", "ENVI\nsamples = 4\ndata type = 1\n", refused},
        {"no data type", "ENVI\nsamples = 4\nlines = 3\n", refused},
        {"64-bit floats",
         "ENVI\nsamples = 4\nlines = 3\ndata type = 5\n",
         {true, 4, 3, 1, 0, 5, ENVIInterleave::bsq, false, "nan"}},
        {"32-bit integers",
         "ENVI\nsamples = 4\nlines = 3\ndata type = 3\n",
         {true, 4, 3, 1, 0, 3, ENVIInterleave::bsq, false, "nan"}},
        {"unsigned 32-bit integers",
         "ENVI\nsamples = 4\nlines = 3\ndata type = 13\n",
         {true, 4, 3, 1, 0, 13, ENVIInterleave::bsq, false, "nan"}},
        {"complex samples", "ENVI\nsamples = 4\nlines = 3\ndata type = 6\n", refused},
        {"64-bit integers", "ENVI\nsamples = 4\nlines = 3\ndata type = 14\n", refused},
        {"zero samples", "ENVI\nsamples = 0\nlines = 3\ndata type = 1\n", refused},
        {"negative offset", "ENVI\nsamples = 4\nlines = 3\ndata type = 1\nheader offset = -1\n", refused},
        {"an interleave of another name", "ENVI\nsamples = 4\nlines = 3\ndata type = 1\ninterleave = bsx\n", refused},
        {"byte order 2", "ENVI\nsamples = 4\nlines = 3\ndata type = 1\nbyte order = 2\n", refused},
        {"samples that are no number", "ENVI\nsamples = 4x\nlines = 3\ndata type = 1\n", refused},
        {"an ignore value that is no number", "ENVI\nsamples = 4\nlines = 3\ndata type = 1\ndata ignore value = -\n",
         refused},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

// A raster of `bands` bands of 4 x 3 cells: band b's cell (c, r) holds value(b, c, r),
// stored as `type` in the given interleave and byte order, after `offset` bytes.
std::string raster(int type, ENVIInterleave interleave, bool msbFirst, int bands, int offset,
                   const std::function<double(int, int, int)> &value) {
    const int columns = 4, rows = 3;
    // The bytes before the samples are not zero, so a decoder that started at the front of the
    // file would take 0x7f bytes for cells and shift the rest.
    std::string bytes(static_cast<std::size_t>(offset), '\x7f');
    // Appends one sample. At most one of the type tests matches, and it sets both the bit pattern
    // and the size; size stays 1 for bytes.
    const auto put = [&](double v) {
        std::uint64_t bits = 0;
        int size = 1;
        if (type == 1) bits = static_cast<std::uint8_t>(v);
        // Goes through the signed type first, because converting a negative double straight to an
        // unsigned integer is undefined. -500 becomes the int16 -500 and then 65036, which is
        // 0xFE0C.
        if (type == 2) bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), size = 2;
        if (type == 12) bits = static_cast<std::uint16_t>(v), size = 2;
        // The same detour through the signed type as for 16 bits, for the negative values of the
        // table.
        if (type == 3) bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), size = 4;
        if (type == 13) bits = static_cast<std::uint32_t>(v), size = 4;
        // The float's own bits are stored, not its value converted to an integer; the value is
        // narrowed to 32 bits first.
        if (type == 4) bits = std::bit_cast<std::uint32_t>(static_cast<float>(v)), size = 4;
        if (type == 5) bits = std::bit_cast<std::uint64_t>(v), size = 8;
        for (int i = 0; i < size; ++i) {
            // Picks which byte of the sample goes out next. With size 2 the shifts are 8 then 0
            // when the most significant byte is first, and 0 then 8 otherwise, whatever the byte
            // order of the host.
            const int shift = 8 * (msbFirst ? size - 1 - i : i);
            bytes += static_cast<char>((bits >> shift) & 0xff);
        }
    };
    // Of the three band loops only the one belonging to the interleave runs over the bands; the
    // other two run once with index 0. The order is therefore band, row, column for bsq, row,
    // band, column for bil, and row, column, band for bip.
    for (int outer = 0; outer < (interleave == ENVIInterleave::bsq ? bands : 1); ++outer) {
        for (int r = 0; r < rows; ++r) {
            for (int middle = 0; middle < (interleave == ENVIInterleave::bil ? bands : 1); ++middle) {
                for (int c = 0; c < columns; ++c) {
                    for (int inner = 0; inner < (interleave == ENVIInterleave::bip ? bands : 1); ++inner) {
                        // Two of the three indices are 0, so their sum is the band number.
                        put(value(outer + middle + inner, c, r));
                    }
                }
            }
        }
    }
    return bytes;
}

const char *interleaveName(ENVIInterleave interleave) {
    return interleave == ENVIInterleave::bsq ? "bsq" : interleave == ENVIInterleave::bil ? "bil" : "bip";
}

// Every data type in every interleave and byte order draws the first band, scaled as the
// band raster reader scales integers and the float grid reader floats; the cell holding
// the data ignore value is white.
TEST(ENVIImageTest, DrawsTheFirstBandOfEveryTypeAndInterleave) {
    // Cell k = c + 4 * r holds first + stepSize * k, and ignore equals cell 5: for bytes 10 + 10 *
    // 5 = 60. The extremes are cells 0 and 11, so each gray is k * 255 / 11 truncated: cell 1
    // gives 23.18, hence 23, and cell 4 gives 92.7, hence 92. Cell 5 would be 115 but is 255
    // because it is ignored. The grays are the same for each type since only the position within
    // the range counts.
    const struct {
        int type;
        double first, stepSize, ignore;
        std::vector<std::uint8_t> gray;  // before the tone curve; the cell at (1, 1) is ignored
    } types[] = {
        // Bytes 10, 20, ... 120 (cell 5 ignored): (v - 10) * 255 / 110.
        {1, 10, 10, 60, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        // Signed: -500, -400, ... 600.
        {2, -500, 100, 0, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        // Unsigned above 32767: 40000, 41000, ... 51000.
        {12, 40000, 1000, 45000, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        // Floats -1, -0.5, ... 4.5: in float, (v - min) * 255 / range.
        {4, -1, 0.5, 1.5, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        // 64-bit floats, and 32-bit integers, as the floats.
        {5, -1, 0.5, 1.5, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        {3, -500, 100, 0, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
        // Unsigned above 2^31, in steps a 32-bit float holds exactly.
        {13, 3e9, 1048576, 3e9 + 5 * 1048576, {0, 23, 46, 69, 92, 255, 139, 162, 185, 208, 231, 255}},
    };
    const TempDir dir;
    for (const auto &t : types) {
        for (const ENVIInterleave interleave : {ENVIInterleave::bsq, ENVIInterleave::bil, ENVIInterleave::bip}) {
            for (const bool msbFirst : {false, true}) {
                // Each combination gets its own pair of files, for example t2bilm.hdr and
                // t2bilm.img, so that no data file meets a header left by another combination.
                const std::string name =
                    "t" + std::to_string(t.type) + interleaveName(interleave) + (msbFirst ? "m" : "l");
                // Adds the name of the combination to failures below, which otherwise would not
                // say which pass of the three loops they came from.
                SCOPED_TRACE(name);
                // The offset of 7 is odd, so samples wider than a byte start at an unaligned place
                // in the file. The ignore value travels as text and has to read back equal to the
                // stored cell 5.
                dir.write(name + ".hdr", "ENVI\nsamples = 4\nlines = 3\nbands = 3\nheader offset = 7\ndata type = " +
                                             std::to_string(t.type) + "\ninterleave = " + interleaveName(interleave) +
                                             "\nbyte order = " + (msbFirst ? "1" : "0") +
                                             "\ndata ignore value = " + show(t.ignore) + "\n");
                // Band 1 holds the first band's maximum and band 2 lies 22 steps above its first
                // value. That still fits the narrow types: 10 + 220 = 230 in a byte, and 40000 +
                // 22000 = 62000 in an unsigned 16-bit sample.
                const std::string data = dir.write(
                    name + ".img", raster(t.type, interleave, msbFirst, 3, 7, [&](int band, int c, int r) {
                        // The other bands hold what would change every gray if they were read.
                        return band == 0 ? t.first + t.stepSize * (c + 4 * r) : t.first + t.stepSize * 11 * band;
                    }));
                EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, data.c_str(), "public.data")), curved(4, 3, t.gray));
                EXPECT_EQ(importedSize(data), (ImportedSize{true, 4, 3}));
            }
        }
    }
}

// Ignored cells stay white where the cells with data hold one value, and a NaN ignore
// value (GDAL writes "data ignore value = nan") marks the NaN cells.
TEST(ENVIImageTest, IgnoredCellsAreWhiteWhateverTheData) {
    // Declared before the table because the lambdas there capture it by reference.
    const double nan = std::nan("");
    // c + r == 0 is true for the first cell alone, so that cell is the odd one in each case. Bytes
    // of one value keep it, 7 staying 7, while words and floats without a range draw as 0. In the
    // NaN cases the range is that of the remaining cells, 1 to 11, so cell 2 gives (2 - 1) * 255 /
    // 10 = 25.5, hence 25.
    const struct {
        const char *name;
        int type;
        std::string ignore;
        std::function<double(int, int, int)> value;
        std::vector<std::uint8_t> gray;
    } cases[] = {
        {"bytes of one value",
         1,
         "0",
         [](int, int c, int r) { return c + r == 0 ? 0 : 7; },
         {255, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"words of one value",
         2,
         "-9999",
         [](int, int c, int r) { return c + r == 0 ? -9999 : 12; },
         {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"floats of one value",
         4,
         "-9999",
         [](int, int c, int r) { return c + r == 0 ? -9999 : 1.5; },
         {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"NaN ignored",
         4,
         "nan",
         [&](int, int c, int r) { return c + r == 0 ? nan : c + 4 * r; },
         {255, 0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255}},
        {"NaN ignored in 64 bits",
         5,
         "NaN",
         [&](int, int c, int r) { return c + r == 0 ? nan : c + 4 * r; },
         {255, 0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255}},
        {"NaN ignored, the rest of one value",
         4,
         "nan",
         [&](int, int c, int r) { return c + r == 0 ? nan : 3; },
         {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"NaN without an ignore value is no hole",
         4,
         "",
         [&](int, int c, int r) { return c + r == 0 ? nan : c; },
         {0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255}},
    };
    const TempDir dir;
    for (const auto &c : cases) {
        // An empty ignore string leaves the line out altogether; the NaN cell is then drawn as 0
        // and not as 255. Both files are rewritten for each case, so header and data have to be
        // written together.
        dir.write("i.hdr", "ENVI\nsamples = 4\nlines = 3\ndata type = " + std::to_string(c.type) + "\n" +
                               (c.ignore.empty() ? "" : "data ignore value = " + c.ignore + "\n"));
        const std::string data = dir.write("i.img", raster(c.type, ENVIInterleave::bsq, false, 1, 0, c.value));
        EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, data.c_str(), "public.data")), curved(4, 3, c.gray))
            << c.name;
    }
}

TEST(ENVIImageTest, FindsItsHeaderAsENVIAndGDALNameIt) {
    const std::string header = "ENVI\nsamples = 2\nlines = 1\ndata type = 1\n";
    // The length is given because the first byte is NUL, where a plain C string would end. Two
    // bytes are just what the 2 x 1 header asks for.
    const std::string data("\x00\xff", 2);
    // The cases share one directory, so each needs a stem of its own; otherwise a data file could
    // find the header of another case. For x_2020.01.15 only ".15" is replaced, which leads to
    // x_2020.01.hdr.
    const struct {
        const char *name;
        const char *headerName;  // empty: none
        const char *dataName;
        bool found;
    } cases[] = {
        {"extension replaced", "a.hdr", "a.img", true},
        {"name and .hdr", "b.dat.hdr", "b.dat", true},
        {"no extension", "c.hdr", "c", true},
        {"upper case names", "D.HDR", "D.IMG", true},
        {"upper-case header of a lower-case name", "e.HDR", "e.raw", true},
        {"a longer extension replaced, as GDAL writes .envi", "h.hdr", "h.envi", true},
        {"a TIFF's extension", "i.hdr", "i.tiff", true},
        {"only the last of several extensions", "x_2020.01.hdr", "x_2020.01.15", true},
        {"a header is not its own data", "f.hdr", "f.hdr", false},
    };
    const TempDir dir;
    for (const auto &c : cases) {
        dir.write(c.headerName, header);
        // Where both names are the same, writing the data would overwrite the header, so only the
        // path is formed. The std::string makes this a comparison of text and not of pointers.
        const std::string path =
            c.dataName == std::string(c.headerName) ? dir.path() + "/" + c.dataName : dir.write(c.dataName, data);
        EXPECT_EQ(importedSize(path).reported, c.found) << c.name;
        // The decoder must agree with the size probe. Where no image comes back, the pixels are
        // empty and the width is 0.
        EXPECT_EQ(takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data")).width, c.found ? 2 : 0)
            << c.name;
    }
    // A classic .hdr beside the data is passed over for the ENVI one under the whole name.
    dir.write("g.hdr", "nrows 0\nncols 0\n");
    // The file g.hdr gives no ENVI size, so a result of 2 x 1 can only come from this header.
    dir.write("g.img.hdr", header);
    EXPECT_EQ(importedSize(dir.write("g.img", data)), (ImportedSize{true, 2, 1}));
}

TEST(ENVIImageTest, RefusesAtOnceDataShorterThanTheHeaderSays) {
    const TempDir dir;
    // The first case needs 4 * 3 * 2 * 2 = 48 bytes and has 47; the second needs 10 + 12 = 22 and
    // has 12. The third asks for about 1.8e19 bytes, more than a signed 64-bit integer holds, and
    // the fourth passes the unsigned range too. A size check that wrapped around could take such a
    // file for long enough.
    const struct {
        const char *name;
        std::string fields;
        std::size_t bytes;
    } cases[] = {
        {"one byte short", "samples = 4\nlines = 3\nbands = 2\ndata type = 2\n", 4 * 3 * 2 * 2 - 1},
        {"the offset not counted", "samples = 4\nlines = 3\ndata type = 1\nheader offset = 10\n", 12},
        {"billions of cells", "samples = 2147483647\nlines = 2147483647\ndata type = 4\n", 64},
        {"sizes beyond 64 bits", "samples = 2147483647\nlines = 2147483647\nbands = 2147483647\ndata type = 4\n", 64},
    };
    for (const auto &c : cases) {
        dir.write("short.hdr", "ENVI\n" + c.fields);
        const std::string path = dir.write("short.img", std::string(c.bytes, '\x01'));
        std::int32_t columns = 0, rows = 0;
        EXPECT_FALSE(probeFile(readENVISize, path, &columns, &rows)) << c.name;
        Stream stream = Stream::open(path.c_str());
        // The counter keeps running across streams, so only the difference over the decoder call
        // counts, and this has to be read after the stream is opened.
        const std::uint64_t before = bytesReadSoFar();
        EXPECT_EQ(readENVIImage(stream, path.c_str(), DecodeRequest{}), nullptr) << c.name;
        EXPECT_LT(bytesReadSoFar() - before, 4096u) << c.name << ": the data is not read";
    }
}

TEST(ENVIImageTest, ReadsTheFixturesGDALWrote) {
    for (const char *name : {"envi-byte-bsq.img", "envi-int16-bil.bil", "envi-uint16-bip.bip", "envi-float32-msb.bsq",
                             "envi-int32-bsq.img", "envi-uint32-bsq.img", "envi-float64-bsq.img",
                             "envi-float32-nan.img", "envi-int16.envi", "envi-int16-flat.img"}) {
        // FIXTURES_DIR has to be a string literal macro, since it is joined to the slash at
        // compile time.
        const std::string path = std::string(FIXTURES_DIR "/") + name;
        EXPECT_EQ(importedSize(path), (ImportedSize{true, 48, 36})) << name;
        // The probe and the decoder are checked separately, and both must give the full size: a 48
        // x 36 raster is not downsampled.
        const Pixels pixels = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
        EXPECT_EQ(pixels.width, 48) << name;
        EXPECT_EQ(pixels.height, 36) << name;
    }
}

}  // namespace

namespace {

// Where make-fixtures.py put the holes of a fixture.
bool isHole(int column, int row) { return (column + 2 * row) % 37 == 0; }

// Every hole of a 48 x 36 fixture is white, and `data(gray)` holds for every other cell.
void expectHolesWhite(const char *name, const std::function<bool(std::uint8_t)> &data) {
    const std::string path = std::string(FIXTURES_DIR "/") + name;
    const Pixels pixels = takePixels(readRaster(nullptr, nullptr, path.c_str(), "public.data"));
    // An assertion and not an expectation: it leaves the function when the decode fails, before
    // the loops index pixels that are not there.
    ASSERT_EQ(pixels.width, 48) << name;
    for (int r = 0; r < 36; ++r) {
        for (int c = 0; c < 48; ++c) {
            // One byte per cell, row after row, without padding between rows.
            const std::uint8_t gray = pixels.bytes[static_cast<std::size_t>(r * 48 + c)];
            // Column 35 of row 1 is a hole, for example, as 35 + 2 * 1 = 37.
            if (isHole(c, r)) {
                EXPECT_EQ(gray, 255) << name << " at " << c << ", " << r;
            } else {
                // The gray is widened to int so that the message shows a number and not a
                // character.
                EXPECT_TRUE(data(gray)) << name << " at " << c << ", " << r << ": " << int{gray};
            }
        }
    }
}

}  // namespace

// GDAL writes "data ignore value = nan" for NaN nodata; a band of one value with holes.
TEST(ENVIImageTest, TheHolesOfGDALsFixturesAreWhite) {
    // Accepts any gray outside the holes, since a cell with data may itself be 255, as the maximum
    // is.
    expectHolesWhite("envi-float32-nan.img", [](std::uint8_t) { return true; });
    // With one value there is no range, so the cells with data must be 0; a nodata value counted
    // into the range would lift them.
    expectHolesWhite("envi-int16-flat.img", [](std::uint8_t gray) { return gray == 0; });
}
