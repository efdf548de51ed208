#include "grids/formats/GeoTIFFToImage.h"

#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "grids/base/Buffer.h"
#include "grids/decode/Gray.h"
#include "grids/decode/Refusal.h"

namespace {

// A strip or tile that decodes to more than this is refused: a reader holds one at a time.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{64} << 20;
// Strips or tiles an image may have: their offsets and sizes are two arrays libtiff holds
// (32 MiB each at this count). A 1000000-cell-square grid in tiles of 512 has 3.8 million.
constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 22;
// What libtiff may allocate at once for a file (a directory's arrays among it).
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{64} << 20;
// Images after the first that are looked at for overviews.
constexpr int kMaxImages = 64;
// The GeoTIFF tags (pixel scale, tie points, transformation, key directory).
constexpr ttag_t kGeoTIFFTags[] = {33550, 33922, 34264, 34735};

// libtiff reads the file through the stream, by positioned reads; it maps and writes nothing.
struct Source {
    Stream *stream;
    std::int64_t position = 0;
    std::string error;  // the first error libtiff reports
};

tmsize_t readSource(thandle_t handle, void *buffer, tmsize_t size) {
    auto *source = static_cast<Source *>(handle);
    if (size <= 0 || source->position < 0) return 0;
    const std::size_t got = source->stream->readAt(buffer, static_cast<std::size_t>(size), source->position);
    source->position += static_cast<std::int64_t>(got);
    return static_cast<tmsize_t>(got);
}

tmsize_t writeNothing(thandle_t, void *, tmsize_t) { return -1; }

toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    auto *source = static_cast<Source *>(handle);
    const std::int64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->stream->size() : 0;
    // libtiff's offsets are unsigned: a step back arrives wrapped, and wraps back here.
    const auto target = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + offset);
    if (target < 0) return static_cast<toff_t>(-1);
    source->position = target;
    return static_cast<toff_t>(target);
}

int closeNothing(thandle_t) { return 0; }

toff_t sizeOfSource(thandle_t handle) { return static_cast<toff_t>(static_cast<Source *>(handle)->stream->size()); }

int mapNothing(thandle_t, void **, toff_t *) { return 0; }

void unmapNothing(thandle_t, void *, toff_t) {}

// libtiff's messages are kept for the refusal, never printed: standard error is the host's.
int keepError(TIFF *, void *context, const char *, const char *format, va_list arguments) {
    auto *source = static_cast<Source *>(context);
    if (source->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->error = text;
    }
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

bool hasTIFFMagic(Stream &stream) {
    std::uint8_t head[4];
    if (stream.readAt(head, sizeof head, 0) != sizeof head) return false;
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

TiffFile openTIFF(Source &source) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    // "O": the strips' and tiles' offsets are read as they are needed, not all at once.
    TIFF *tiff = TIFFClientOpenExt("grid", "rmO", &source, readSource, writeNothing, seekSource, closeNothing,
                                   sizeOfSource, mapNothing, unmapNothing, options);
    TIFFOpenOptionsFree(options);
    return TiffFile(tiff);
}

// The current image's shape and samples.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t rowsPerStrip = 0;

    bool sameSamples(const Layout &other) const {
        return samplesPerPixel == other.samplesPerPixel && bitsPerSample == other.bitsPerSample &&
               sampleFormat == other.sampleFormat && planar == other.planar;
    }
};

Layout layoutOf(TIFF *tiff) {
    Layout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.length);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (layout.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileLength);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    }
    return layout;
}

// A tag's value as libtiff holds it, whether it knows the tag or read it as an unknown one,
// and its count of values (for a tag libtiff counts itself, the most a text may hold here).
struct TagValue {
    const void *data = nullptr;
    std::size_t count = 0;
};

constexpr std::size_t kLongestTagText = 64;

TagValue tagValue(TIFF *tiff, ttag_t tag) {
    const TIFFField *field = TIFFFindField(tiff, tag, TIFF_ANY);
    if (field == nullptr) return {};
    void *data = nullptr;
    if (!TIFFFieldPassCount(field)) {
        // Texts of the tags libtiff knows end with a zero.
        return TIFFGetField(tiff, tag, &data) && data != nullptr ? TagValue{data, kLongestTagText} : TagValue{};
    }
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        std::uint32_t count = 0;
        return TIFFGetField(tiff, tag, &count, &data) && data != nullptr ? TagValue{data, count} : TagValue{};
    }
    std::uint16_t count = 0;
    return TIFFGetField(tiff, tag, &count, &data) && data != nullptr ? TagValue{data, count} : TagValue{};
}

// The GDAL nodata tag's number (text, as GDAL writes it), or nothing.
std::optional<double> noDataOf(TIFF *tiff) {
    const TagValue tag = tagValue(tiff, TIFFTAG_GDAL_NODATA);
    if (tag.count == 0) return std::nullopt;
    const auto *text = static_cast<const char *>(tag.data);
    // Within the values the tag holds, whether or not the file ended its text with a zero.
    std::string_view number(text, strnlen(text, std::min(tag.count, kLongestTagText)));
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
    while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool isGeoreferenced(TIFF *tiff) {
    for (const ttag_t tag : kGeoTIFFTags) {
        if (tagValue(tiff, tag).count > 0) return true;
    }
    return false;
}

// Why the first image is no grid this reader draws; empty when it is one.
std::string whyNoGrid(TIFF *tiff, const Layout &layout) {
    if (layout.width < 1 || layout.length < 1 || layout.width > INT32_MAX || layout.length > INT32_MAX) {
        return "its image has no size a grid can have";
    }
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        break;
    case PHOTOMETRIC_PALETTE:
        return "a palette image, which the desktops draw as an image";
    default:
        return "a colour image, which the desktops draw as an image";
    }
    if (layout.bitsPerSample == 1) return "a bilevel image, which the desktops draw as an image";
    const bool integer = layout.sampleFormat == SAMPLEFORMAT_UINT || layout.sampleFormat == SAMPLEFORMAT_INT;
    const bool drawn =
        (integer && (layout.bitsPerSample == 8 || layout.bitsPerSample == 16 || layout.bitsPerSample == 32)) ||
        (layout.sampleFormat == SAMPLEFORMAT_IEEEFP && (layout.bitsPerSample == 32 || layout.bitsPerSample == 64));
    if (!drawn) return "samples of a kind it does not draw";
    if (layout.bitsPerSample == 8 && !isGeoreferenced(tiff) && !noDataOf(tiff)) {
        return "an 8-bit gray image without GeoTIFF or nodata tags, which the desktops draw as an image";
    }
    return {};
}

// The file's first image, when it is a grid this reader draws; with the refusal noted.
std::optional<Layout> firstGrid(TIFF *tiff) {
    refusal::recognised();
    const Layout layout = layoutOf(tiff);
    if (const std::string why = whyNoGrid(tiff, layout); !why.empty()) {
        refusal::refuse(kRefusalRecognised, why);
        return std::nullopt;
    }
    return layout;
}

// The image to read: the smallest reduced-resolution image of the first's samples whose
// sides both reach the frame's, or the first. Leaves the file at that image.
bool chooseImage(TIFF *tiff, const Layout &full, const SamplingFrame &frame, Layout &chosen) {
    chosen = full;
    tdir_t best = 0;
    for (int looked = 0; looked < kMaxImages && TIFFReadDirectory(tiff); ++looked) {
        std::uint32_t kind = 0;
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &kind);
        if ((kind & FILETYPE_REDUCEDIMAGE) == 0 || (kind & FILETYPE_MASK) != 0) continue;
        const Layout layout = layoutOf(tiff);
        if (!layout.sameSamples(full) || layout.width < static_cast<std::uint32_t>(frame.width) ||
            layout.length < static_cast<std::uint32_t>(frame.height) ||
            std::uint64_t{layout.width} * layout.length >= std::uint64_t{chosen.width} * chosen.length) {
            continue;
        }
        chosen = layout;
        best = TIFFCurrentDirectory(tiff);
    }
    return TIFFSetDirectory(tiff, best) != 0;
}

// A first-band sample of the image's type, as a float.
template <typename Sample>
float sampleAt(const std::uint8_t *chunk, std::size_t index) {
    Sample value;
    std::memcpy(&value, chunk + index * sizeof(Sample), sizeof value);
    return static_cast<float>(value);
}

using SampleLoader = float (*)(const std::uint8_t *, std::size_t);

SampleLoader loaderOf(const Layout &layout) {
    const bool isSigned = layout.sampleFormat == SAMPLEFORMAT_INT;
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        return layout.bitsPerSample == 32 ? sampleAt<float> : sampleAt<double>;
    }
    switch (layout.bitsPerSample) {
    case 8:
        return isSigned ? sampleAt<std::int8_t> : sampleAt<std::uint8_t>;
    case 16:
        return isSigned ? sampleAt<std::int16_t> : sampleAt<std::uint16_t>;
    default:
        return isSigned ? sampleAt<std::int32_t> : sampleAt<std::uint32_t>;
    }
}

// Reads the kept cells of the image the file stands at into `values` (the frame's cells),
// a strip or a tile at a time, decoding only those that hold kept cells.
class KeptCells {
public:
    KeptCells(TIFF *tiff, Source &source, const Layout &layout, const SamplingFrame &frame, float *values)
        : tiff_(tiff),
          source_(source),
          layout_(layout),
          frame_(frame),
          values_(values),
          load_(loaderOf(layout)),
          // Chunks of separate planes hold one sample a pixel; the first plane is the first band.
          samplesPerPixel_(layout.planar == PLANARCONFIG_SEPARATE ? 1u : layout.samplesPerPixel) {}

    bool read(const DecodeRequest &request) {
        const std::uint64_t chunks = layout_.tiled ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
        if (chunks > kMaxChunks) {
            refusal::refuse(kRefusalRead, std::to_string(chunks) + " strips or tiles, more than a grid is stored in");
            return false;
        }
        const std::uint64_t chunkBytes = layout_.tiled ? TIFFTileSize64(tiff_) : TIFFStripSize64(tiff_);
        if (chunkBytes == 0 || chunkBytes > kMaxChunkBytes) {
            refusal::refuse(kRefusalRead, std::string("a ") + (layout_.tiled ? "tile" : "strip") +
                                              " that decodes to more than 64 MiB, or to nothing");
            return false;
        }
        chunk_ = allocateArray<std::uint8_t>(static_cast<std::size_t>(chunkBytes));
        chunkBytes_ = static_cast<tmsize_t>(chunkBytes);
        if (!chunk_) return false;
        return layout_.tiled ? readTiles(request) : readStrips(request);
    }

private:
    bool readStrips(const DecodeRequest &request) {
        const std::uint32_t rowsPerStrip = std::min(std::max(layout_.rowsPerStrip, 1u), layout_.length);
        std::uint32_t decoded = std::numeric_limits<std::uint32_t>::max();
        for (std::uint32_t row = 0; row < layout_.length; row += static_cast<std::uint32_t>(frame_.step)) {
            const std::uint32_t strip = row / rowsPerStrip;
            if (strip != decoded) {
                if (request.cancelled()) return false;
                if (!decode(
                        TIFFReadEncodedStrip(tiff_, strip, chunk_.get(), chunkBytes_),
                        std::uint64_t{layout_.width} * std::min(rowsPerStrip, layout_.length - strip * rowsPerStrip))) {
                    return false;
                }
                decoded = strip;
            }
            keepRow(row, (row - strip * rowsPerStrip) * std::uint64_t{layout_.width}, 0, layout_.width);
        }
        return true;
    }

    bool readTiles(const DecodeRequest &request) {
        const std::uint64_t tileWidth = layout_.tileWidth;
        const std::uint64_t tileLength = layout_.tileLength;
        if (tileWidth == 0 || tileLength == 0) return false;
        const std::uint64_t width = layout_.width;
        const std::uint64_t length = layout_.length;
        const auto step = static_cast<std::uint64_t>(frame_.step);
        for (std::uint64_t top = 0; top < length; top += tileLength) {
            // The first kept row in this row of tiles.
            const std::uint64_t first = (top + step - 1) / step * step;
            const std::uint64_t bottom = std::min(top + tileLength, length);
            if (first >= bottom) continue;
            for (std::uint64_t left = 0; left < width; left += tileWidth) {
                const std::uint64_t right = std::min(left + tileWidth, width);
                if ((left + step - 1) / step * step >= right) continue;
                const ttile_t tile =
                    TIFFComputeTile(tiff_, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), 0, 0);
                if (isEmpty(tile)) {
                    for (std::uint64_t row = first; row < bottom; row += step) keepNothing(row, left, right);
                    continue;
                }
                // Asked before every tile: one may decode to 64 MiB.
                if (request.cancelled()) return false;
                if (!decode(TIFFReadEncodedTile(tiff_, tile, chunk_.get(), chunkBytes_), tileWidth * tileLength)) {
                    return false;
                }
                for (std::uint64_t row = first; row < bottom; row += step) {
                    keepRow(row, (row - top) * tileWidth, left, right);
                }
            }
        }
        return true;
    }

    // A strip or tile that the file leaves out (no bytes, as GDAL writes sparse files): its
    // cells have no data.
    bool isEmpty(std::uint32_t chunk) { return TIFFGetStrileByteCount(tiff_, chunk) == 0; }

    void keepNothing(std::uint64_t row, std::uint64_t left, std::uint64_t right) {
        forKeptColumns(row, left, right, [](std::uint64_t) { return std::numeric_limits<float>::quiet_NaN(); });
    }

    // Whether a chunk decoded to at least `pixels` pixels of its samples.
    bool decode(tmsize_t got, std::uint64_t pixels) {
        const std::uint64_t needed = pixels * samplesPerPixel_ * (layout_.bitsPerSample / 8u);
        if (got >= 0 && static_cast<std::uint64_t>(got) >= needed) return true;
        refusal::refuse(kRefusalRead, source_.error.empty() ? std::string("its strips or tiles cannot be decoded")
                                                            : "cannot decode its data: " + source_.error);
        return false;
    }

    // The kept cells of image row `row`, columns [left, right), whose first pixel in the
    // chunk is pixel `start`.
    void keepRow(std::uint64_t row, std::uint64_t start, std::uint64_t left, std::uint64_t right) {
        forKeptColumns(row, left, right, [&](std::uint64_t column) {
            return load_(chunk_.get(), static_cast<std::size_t>((start + column - left) * samplesPerPixel_));
        });
    }

    // Sets the output cell of each kept column of image row `row` in [left, right) to
    // `valueAt(column)`.
    template <typename ValueAt>
    void forKeptColumns(std::uint64_t row, std::uint64_t left, std::uint64_t right, ValueAt valueAt) {
        const auto step = static_cast<std::uint64_t>(frame_.step);
        float *out = values_ + static_cast<std::size_t>(row / step) * static_cast<std::size_t>(frame_.width);
        for (std::uint64_t column = (left + step - 1) / step * step; column < right; column += step) {
            out[column / step] = valueAt(column);
        }
    }

    TIFF *tiff_;
    Source &source_;
    const Layout &layout_;
    const SamplingFrame &frame_;
    float *values_;
    SampleLoader load_;
    std::uint32_t samplesPerPixel_;
    HeapArray<std::uint8_t> chunk_;
    tmsize_t chunkBytes_ = 0;
};

// A TIFF whose first image is a grid this reader draws, open; libtiff reads through
// `source`, which lives as long as the file.
struct OpenGrid {
    explicit OpenGrid(Stream &stream) : source{&stream, 0, {}} {}
    Source source;
    TiffFile tiff;
    Layout layout;
};

// Null when the file is no such TIFF (the refusal says why) or memory runs out.
std::unique_ptr<OpenGrid> openGrid(Stream &stream) {
    if (!hasTIFFMagic(stream)) return nullptr;
    std::unique_ptr<OpenGrid> grid(new (std::nothrow) OpenGrid(stream));
    if (!grid) return nullptr;
    grid->tiff = openTIFF(grid->source);
    if (!grid->tiff) return nullptr;
    const std::optional<Layout> layout = firstGrid(grid->tiff.get());
    if (!layout) return nullptr;
    grid->layout = *layout;
    return grid;
}

}  // namespace

bool readGeoTIFFSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    const std::unique_ptr<OpenGrid> grid = openGrid(stream);
    if (!grid) return false;
    *columns = static_cast<std::int32_t>(grid->layout.width);
    *rows = static_cast<std::int32_t>(grid->layout.length);
    return true;
}

GrayImageRef readGeoTIFFImage(Stream &stream, const char *, const DecodeRequest &request) {
    const std::unique_ptr<OpenGrid> grid = openGrid(stream);
    if (!grid) return nullptr;
    TIFF *tiff = grid->tiff.get();
    const Layout &full = grid->layout;
    const std::optional<double> noData = noDataOf(tiff);
    const std::optional<SamplingFrame> wanted =
        request.frame(static_cast<std::int32_t>(full.width), static_cast<std::int32_t>(full.length));
    Layout layout;
    if (!wanted || !chooseImage(tiff, full, *wanted, layout)) return nullptr;
    const std::optional<SamplingFrame> frame =
        request.frame(static_cast<std::int32_t>(layout.width), static_cast<std::int32_t>(layout.length));
    if (!frame) return nullptr;
    HeapArray<float> values = allocateArray<float>(frame->count);
    if (!values) return nullptr;
    KeptCells cells(tiff, grid->source, layout, *frame, values.get());
    if (!cells.read(request)) return nullptr;
    // As the float grid draws floats; cells equal to the nodata tag's number, and NaN cells,
    // have no data.
    const float noDataValue = noData ? static_cast<float>(*noData) : std::numeric_limits<float>::quiet_NaN();
    const auto ignored = [noDataValue](float value) { return value == noDataValue || std::isnan(value); };
    GrayBuffer gray =
        mapFloatsBetweenExtremes(values.get(), frame->count, ignored, [&] { return !request.cancelled(); });
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}
