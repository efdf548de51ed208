#include "grids/formats/GeoTIFFToImage.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "grids/base/Buffer.h"
#include "grids/decode/Gray.h"
#include "grids/decode/Refusal.h"
#include "grids/formats/GeoTIFFDirectory.h"
#include "grids/formats/TiffLibrary.h"
#include "grids/georef/Companions.h"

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
// What the values of a directory's tags may take when libtiff reads it (GDAL's metadata,
// tie points, an ICC profile take far less); the strips' and tiles' places not counted.
constexpr std::uint64_t kMaxTagBytes = std::uint64_t{16} << 20;
// The work of a decode is bounded by what it keeps and by the file's real bytes, never by
// what the file claims: beyond one chunk's worth, the strips and tiles decoded may come to
// kMaxPixelsAKeptCell pixels for each cell kept so far (a preview of a grid 80000 cells a
// side, or a 256-pixel thumbnail of one of 10000, without overviews), or to kMaxExpansion
// times the compressed bytes read, as far as the file holds them (any grid that compresses
// as elevations do). Tiles of 64 MiB that all point at one small stream (a decompression
// bomb) are refused at the second.
constexpr std::uint64_t kMinWorkBytes = kMaxChunkBytes;
constexpr std::uint64_t kMaxPixelsAKeptCell = 1024;
constexpr std::uint64_t kMaxExpansion = 16;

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
    const TiffLibrary *library;
    void operator()(TIFF *tiff) const { library->TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

TiffFile openTIFF(const TiffLibrary &library, Source &source) {
    TIFFOpenOptions *options = library.TIFFOpenOptionsAlloc();
    if (options == nullptr) return TiffFile(nullptr, TiffCloser{&library});
    library.TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    library.TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &source);
    library.TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    // "O": the strips' and tiles' offsets are read as they are needed, not all at once.
    TIFF *tiff = library.TIFFClientOpenExt("grid", "rmO", &source, readSource, writeNothing, seekSource, closeNothing,
                                           sizeOfSource, mapNothing, unmapNothing, options);
    library.TIFFOpenOptionsFree(options);
    return TiffFile(tiff, TiffCloser{&library});
}

// The current image's shape and samples.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t rowsPerStrip = 0;
};

Layout layoutOf(const TiffLibrary &library, TIFF *tiff) {
    Layout layout;
    library.TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    library.TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.length);
    library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    library.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    library.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    layout.tiled = library.TIFFIsTiled(tiff) != 0;
    if (layout.tiled) {
        library.TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth);
        library.TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileLength);
    } else {
        library.TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    }
    return layout;
}

// Why the first image is no grid this reader draws; empty when it is one.
std::string whyNoGrid(const TIFFDirectory &image) {
    if (image.width < 1 || image.length < 1 || image.width > INT32_MAX || image.length > INT32_MAX) {
        return "its image has no size a grid can have";
    }
    switch (image.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        break;
    case PHOTOMETRIC_PALETTE:
        return "a palette image, which the desktops draw as an image";
    default:
        return "a colour image, which the desktops draw as an image";
    }
    if (image.bitsPerSample == 1) return "a bilevel image, which the desktops draw as an image";
    const bool integer = image.sampleFormat == SAMPLEFORMAT_UINT || image.sampleFormat == SAMPLEFORMAT_INT;
    const bool drawn =
        (integer && (image.bitsPerSample == 8 || image.bitsPerSample == 16 || image.bitsPerSample == 32)) ||
        (image.sampleFormat == SAMPLEFORMAT_IEEEFP && (image.bitsPerSample == 32 || image.bitsPerSample == 64));
    if (!drawn) return "samples of a kind it does not draw";
    if (image.bitsPerSample == 8 && !image.georeferenced && !image.noData) {
        return "an 8-bit gray image without GeoTIFF or nodata tags, which the desktops draw as an image";
    }
    return {};
}

// Why libtiff must not read the directory `image`; empty when it may.
std::string whyNotLoaded(const TIFFDirectory &image) {
    if (image.tagBytes <= kMaxTagBytes) return {};
    return "its directory's tags hold " + std::to_string(image.tagBytes) + " bytes, more than a grid's ever need";
}

// The TIFF's first image, when it is a grid this reader draws; with the refusal noted.
std::optional<TIFFDirectory> firstGrid(Stream &stream, TIFFHeader &header) {
    const std::optional<TIFFHeader> found = readTIFFHeader(stream);
    if (!found) return std::nullopt;
    header = *found;
    refusal::recognised();
    const std::optional<TIFFDirectory> first = readTIFFDirectory(stream, header, header.firstDirectory);
    if (!first) {
        refusal::refuse(kRefusalRecognised, "its first directory is cut short or malformed");
        return std::nullopt;
    }
    if (const std::string why = whyNoGrid(*first); !why.empty()) {
        refusal::refuse(kRefusalRecognised, why);
        return std::nullopt;
    }
    return first;
}

// The directory to read: the smallest reduced-resolution image of the first's samples whose
// sides both reach the frame's, or the first. Each is looked at by the bounded reader; libtiff
// reads only the one chosen, and none whose tags it must not load.
tdir_t chooseImage(Stream &stream, const TIFFHeader &header, const TIFFDirectory &full, const SamplingFrame &frame) {
    tdir_t best = 0;
    std::uint64_t bestCells = full.width * full.length;
    std::uint64_t next = full.next;
    for (tdir_t index = 1; index <= kMaxImages && next != 0; ++index) {
        const std::optional<TIFFDirectory> image = readTIFFDirectory(stream, header, next);
        if (!image) break;
        next = image->next;
        if ((image->subfileType & FILETYPE_REDUCEDIMAGE) == 0 || (image->subfileType & FILETYPE_MASK) != 0 ||
            !sameSamples(*image, full) || image->width < static_cast<std::uint64_t>(frame.width) ||
            image->length < static_cast<std::uint64_t>(frame.height) || image->width > full.width ||
            image->length > full.length || image->width * image->length >= bestCells || !whyNotLoaded(*image).empty()) {
            continue;
        }
        const std::uint64_t cells = image->width * image->length;
        best = index;
        bestCells = cells;
    }
    return best;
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
    KeptCells(const TiffLibrary &library, TIFF *tiff, Source &source, const Layout &layout, const SamplingFrame &frame,
              float *values)
        : library_(library),
          tiff_(tiff),
          source_(source),
          layout_(layout),
          frame_(frame),
          values_(values),
          load_(loaderOf(layout)),
          // Chunks of separate planes hold one sample a pixel; the first plane is the first band.
          samplesPerPixel_(layout.planar == PLANARCONFIG_SEPARATE ? 1u : layout.samplesPerPixel) {}

    bool read(const DecodeRequest &request) {
        const std::uint64_t chunks =
            layout_.tiled ? library_.TIFFNumberOfTiles(tiff_) : library_.TIFFNumberOfStrips(tiff_);
        if (chunks > kMaxChunks) {
            refusal::refuse(kRefusalRead, std::to_string(chunks) + " strips or tiles, more than a grid is stored in");
            return false;
        }
        const std::uint64_t chunkBytes =
            layout_.tiled ? library_.TIFFTileSize64(tiff_) : library_.TIFFStripSize64(tiff_);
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
                if (!decode(strip, std::uint64_t{layout_.width} *
                                       std::min(rowsPerStrip, layout_.length - strip * rowsPerStrip))) {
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
                const ttile_t tile = library_.TIFFComputeTile(tiff_, static_cast<std::uint32_t>(left),
                                                              static_cast<std::uint32_t>(top), 0, 0);
                if (isEmpty(tile)) {
                    for (std::uint64_t row = first; row < bottom; row += step) keepNothing(row, left, right);
                    continue;
                }
                // Asked before every tile: one may decode to 64 MiB.
                if (request.cancelled()) return false;
                if (!decode(tile, tileWidth * tileLength)) return false;
                for (std::uint64_t row = first; row < bottom; row += step) {
                    keepRow(row, (row - top) * tileWidth, left, right);
                }
            }
        }
        return true;
    }

    // A strip or tile that the file leaves out (no bytes, as GDAL writes sparse files): its
    // cells have no data.
    bool isEmpty(std::uint32_t chunk) { return library_.TIFFGetStrileByteCount(tiff_, chunk) == 0; }

    void keepNothing(std::uint64_t row, std::uint64_t left, std::uint64_t right) {
        forKeptColumns(row, left, right, [](std::uint64_t) { return std::numeric_limits<float>::quiet_NaN(); });
    }

    // Decodes strip or tile `chunk` into the chunk buffer, when the work the decode has done
    // and this one leave it within its bounds; whether it gave at least `pixels` pixels.
    bool decode(std::uint32_t chunk, std::uint64_t pixels) {
        const std::uint64_t bytes = pixels * samplesPerPixel_ * (layout_.bitsPerSample / 8u);
        compressedBytes_ += library_.TIFFGetStrileByteCount(tiff_, chunk);
        const std::uint64_t held =
            std::min<std::uint64_t>(compressedBytes_, static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize_)));
        const std::uint64_t allowed =
            std::max({kMinWorkBytes, kMaxPixelsAKeptCell * keptCells_ * (bytes / pixels), kMaxExpansion * held});
        decodedBytes_ += bytes;
        if (decodedBytes_ > allowed) {
            refusal::refuse(kRefusalRead, "its strips and tiles decode to far more than the drawing keeps or the file "
                                          "holds: too much work for a drawing (a decompression bomb, or a grid too "
                                          "large to draw without overviews)");
            return false;
        }
        const tmsize_t got = layout_.tiled ? library_.TIFFReadEncodedTile(tiff_, chunk, chunk_.get(), chunkBytes_)
                                           : library_.TIFFReadEncodedStrip(tiff_, chunk, chunk_.get(), chunkBytes_);
        if (got >= 0 && static_cast<std::uint64_t>(got) >= bytes) return true;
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
            ++keptCells_;
        }
    }

    const TiffLibrary &library_;
    TIFF *tiff_;
    Source &source_;
    const Layout &layout_;
    const SamplingFrame &frame_;
    float *values_;
    SampleLoader load_;
    std::uint32_t samplesPerPixel_;
    HeapArray<std::uint8_t> chunk_;
    tmsize_t chunkBytes_ = 0;
    std::int64_t fileSize_ = source_.stream->size();
    std::uint64_t compressedBytes_ = 0;
    std::uint64_t decodedBytes_ = 0;
    std::uint64_t keptCells_ = 0;
};

}  // namespace

bool readGeoTIFFSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    TIFFHeader header;
    const std::optional<TIFFDirectory> first = firstGrid(stream, header);
    if (!first) return false;
    *columns = static_cast<std::int32_t>(first->width);
    *rows = static_cast<std::int32_t>(first->length);
    return true;
}

GrayImageRef readGeoTIFFImage(Stream &stream, const char *, const DecodeRequest &request) {
    TIFFHeader header;
    const std::optional<TIFFDirectory> first = firstGrid(stream, header);
    if (!first) return nullptr;
    if (const std::string why = whyNotLoaded(*first); !why.empty()) {
        refusal::refuse(kRefusalRecognised, why);
        return nullptr;
    }
    const std::optional<SamplingFrame> wanted =
        request.frame(static_cast<std::int32_t>(first->width), static_cast<std::int32_t>(first->length));
    if (!wanted) return nullptr;
    const tdir_t chosen = chooseImage(stream, header, *first, *wanted);
    const TiffLibrary *library = tiffLibrary();
    if (library == nullptr) {
        refusal::refuse(kRefusalRead, tiffLibraryProblem());
        return nullptr;
    }
    // libtiff reads the chosen directory alone (it passes over the others by their counts).
    Source source{&stream, 0, {}};
    const TiffFile tiff = openTIFF(*library, source);
    if (!tiff || (chosen != 0 && library->TIFFSetDirectory(tiff.get(), chosen) == 0)) {
        refusal::refuse(kRefusalRead, source.error.empty() ? std::string("libtiff cannot read its directory")
                                                           : "libtiff cannot read its directory: " + source.error);
        return nullptr;
    }
    const Layout layout = layoutOf(*library, tiff.get());
    const std::optional<SamplingFrame> frame =
        request.frame(static_cast<std::int32_t>(layout.width), static_cast<std::int32_t>(layout.length));
    if (!frame) return nullptr;
    HeapArray<float> values = allocateArray<float>(frame->count);
    if (!values) return nullptr;
    KeptCells cells(*library, tiff.get(), source, layout, *frame, values.get());
    if (!cells.read(request)) return nullptr;
    // As the float grid draws floats; cells equal to the nodata tag's number, and NaN cells,
    // have no data.
    const float noDataValue =
        first->noData ? static_cast<float>(*first->noData) : std::numeric_limits<float>::quiet_NaN();
    const auto ignored = [noDataValue](float value) { return value == noDataValue || std::isnan(value); };
    GrayBuffer gray = mapFloatsBetweenExtremes(values.get(), frame->count, ignored, request);
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

namespace {

// The value of the GeoKey `id` when it is stored in the directory itself (location 0).
std::optional<std::uint16_t> geoKey(const std::vector<std::uint16_t> &keys, std::uint16_t id) {
    for (std::size_t at = 4; at + 3 < keys.size(); at += 4) {
        if (keys[at] == id && keys[at + 1] == 0) return keys[at + 3];
    }
    return std::nullopt;
}

constexpr std::uint16_t kModelTypeKey = 1024;
constexpr std::uint16_t kRasterTypeKey = 1025;
constexpr std::uint16_t kGeographicTypeKey = 2048;
constexpr std::uint16_t kProjectedTypeKey = 3072;
constexpr std::uint16_t kUserDefined = 32767;

}  // namespace

void readGeoTIFFFacts(Stream &stream, const char *path, GridFacts &facts) {
    TIFFHeader header;
    const std::optional<TIFFDirectory> first = firstGrid(stream, header);
    if (!first) return;
    facts.nodata = first->noData;
    const GeoTIFFTags &tags = first->geo;
    Georeference georeference;
    georeference.source = "GeoTIFF tags";
    auto &t = georeference.transform;
    if (tags.pixelScale && tags.tiepoint && (*tags.pixelScale)[0] != 0 && (*tags.pixelScale)[1] != 0) {
        const auto [sx, sy, sz] = *tags.pixelScale;
        const auto [i, j, k, x, y, z] = *tags.tiepoint;
        // A negative y scale is taken as positive, as GDAL takes it: such files are north up.
        const double dy = std::fabs(sy);
        t = {x - i * sx, sx, 0.0, y + j * dy, 0.0, -dy};
    } else if (tags.transformation && !tags.severalTiepoints) {
        const auto &m = *tags.transformation;
        t = {m[3], m[0], m[1], m[7], m[4], m[5]};
    } else if (const auto world = readWorldFileBeside(path, true)) {
        t = *world;
        georeference.source = "world file";
    } else {
        if (tags.severalTiepoints) facts.noGeoreference = "its tie points are ground control points, not a transform";
        return;
    }
    if (georeference.source != "world file" && geoKey(tags.keys, kRasterTypeKey) == 2) {
        georeference.registration = Registration::point;
        t[0] -= (t[1] + t[2]) / 2;
        t[3] -= (t[4] + t[5]) / 2;
    }
    if (!isUsableTransform(t)) {
        facts.noGeoreference = "its tags give no usable transform";
        return;
    }
    const std::optional<std::uint16_t> model = geoKey(tags.keys, kModelTypeKey);
    const std::optional<std::uint16_t> code = geoKey(tags.keys, model == 2 ? kGeographicTypeKey : kProjectedTypeKey);
    if (code && *code >= 1024 && *code < kUserDefined && (model == 1 || model == 2)) {
        georeference.crs.kind = CrsStatement::Kind::epsg;
        georeference.crs.epsg = *code;
        georeference.crs.source = "GeoKeys";
    } else if (code == kUserDefined) {
        georeference.crsProblem = "its GeoKeys define a CRS of their own, which is not read";
    } else if (model) {
        georeference.crsProblem = "its GeoKeys name no CRS that is read";
    }
    facts.georeference = std::move(georeference);
}
