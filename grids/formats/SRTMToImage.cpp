#include "grids/formats/SRTMToImage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "grids/decode/ByteOrder.h"
#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/decode/Refusal.h"
#include "grids/decode/Sampling.h"
#include "grids/formats/SRTMToImageInternal.h"
#include "grids/input/CharClass.h"
#include "grids/input/Files.h"

namespace {

using Tile = SRTMTile;

std::optional<Tile> tileOfLength(std::int64_t length) {
    for (const Tile &tile : kSRTMTiles) {
        if (tile.length == length) return tile;
    }
    return std::nullopt;
}

// A band raster, float grid or ENVI raster of a tile's length: a header lies beside it
// (GDAL converts tiles to BIL that way). An .hgt is a tile whatever lies beside it.
bool hasHeaderBeside(const char *path) { return !hasExtension(path, {".hgt"}) && hasCompanionFile(path, "hdr"); }

// A text grid, Surfer grid, PGM, E00 export or TIFF of a tile's length, known by how it
// begins. No tile begins so: its first heights would be 17,000 m and more.
bool beginsAsAnotherFormat(Stream &stream) {
    char head[16] = {};
    const std::size_t length = stream.readAt(head, sizeof head - 1, 0);
    std::string_view text(head, length);
    const auto followedBySpace = [&](std::string_view word) {
        return text.size() > word.size() && ascii::isSpace(static_cast<unsigned char>(text[word.size()]));
    };
    using std::literals::string_view_literals::operator""sv;
    for (const std::string_view magic :
         {"DSAA"sv, "DSBB"sv, "DSRB"sv, "EXP "sv, "II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}) {
        if (text.starts_with(magic)) return true;
    }
    for (const std::string_view magic : {"P2", "P5"}) {
        if (text.starts_with(magic) && followedBySpace(magic)) return true;
    }
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    for (const std::string_view keyword :
         {"ncols", "nrows", "xllcorner", "xllcenter", "yllcorner", "yllcenter", "cellsize", "nodata_value"}) {
        if (followedBySpace(keyword) && ascii::startsWithIgnoringCase(text, keyword)) {
            return true;
        }
    }
    return false;
}

// The tile that the file at `path` is: one of a tile's length that is no other format's.
std::optional<Tile> tileOf(Stream &stream, const char *path) {
    const std::optional<Tile> tile = tileOfLength(stream.size());
    if (!tile || hasHeaderBeside(path) || beginsAsAnotherFormat(stream)) return std::nullopt;
    refusal::recognised();
    return tile;
}

// The cells a decode keeps. The preview keeps the tile's own size (the large tile every
// second row and column); a thumbnail, asked for fewer cells, samples by the common rule,
// so that it reads only the rows it keeps.
SamplingFrame keptFrame(const Tile &tile, const DecodeRequest &request) {
    if (request.maxSide < MAX_GRID_SIZE) {
        if (const std::optional<SamplingFrame> frame = request.frame(tile.columns, tile.rows)) return *frame;
    }
    return {tile.columns, tile.rows, tile.step, tile.width(), tile.height(), tile.count()};
}

// The kept samples, in file byte order: every step-th sample of every step-th row. Null
// when the file ends early.
HeapArray<std::int16_t> readKeptSamples(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request) {
    HeapArray<std::int16_t> samples = allocateArray<std::int16_t>(frame.count);
    if (!samples) return nullptr;
    if (frame.step == 1) {
        const std::size_t bytes = frame.count * sizeof(std::int16_t);
        return stream.read(samples.get(), bytes) == bytes ? std::move(samples) : nullptr;
    }
    // The host is asked around the scaling only, not between rows.
    std::size_t k = 0;
    const bool read = readKeptRows(stream, KeptRows::consecutive(frame, 2, 0), request,
                                   [&](const std::uint8_t *sample) { std::memcpy(&samples[k++], sample, 2); });
    return read ? std::move(samples) : nullptr;
}

}  // namespace

bool readSRTMSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<Tile> tile = tileOf(stream, path);
    if (!tile) return false;
    *columns = tile->columns;
    *rows = tile->rows;
    return true;
}

GrayImageRef readSRTMImage(Stream &stream, const char *path, const DecodeRequest &request) {
    const std::optional<Tile> tile = tileOf(stream, path);
    if (!tile) return nullptr;
    const SamplingFrame frame = keptFrame(*tile, request);
    HeapArray<std::int16_t> samples = readKeptSamples(stream, frame, request);
    if (!samples || request.cancelled()) return nullptr;
    GrayBuffer gray = scaleSRTMToByte(samples.get(), frame.count, request);
    samples.reset();
    if (!gray || request.cancelled()) return nullptr;
    return createGrayScaleImage(std::move(gray), frame.width, frame.height);
}

GrayBuffer scaleSRTMToByte(std::int16_t *samples, std::size_t cells, const DecodeRequest &request) {
    // Voids stand aside as the neutral value of each reduction, and nothing branches, so
    // that the compiler can take many samples at once: this loop sees every cell.
    std::int32_t minimum = std::numeric_limits<std::int16_t>::max();
    std::int32_t maximum = std::numeric_limits<std::int16_t>::min();
    for (std::size_t i = 0; i < cells; ++i) {
        const std::int16_t value = swapShort(samples[i]);
        samples[i] = value;
        const bool valid = isValidSRTMValue(value);
        const std::int32_t low = valid ? value : std::numeric_limits<std::int16_t>::max();
        const std::int32_t high = valid ? value : std::numeric_limits<std::int16_t>::min();
        minimum = low < minimum ? low : minimum;
        maximum = high > maximum ? high : maximum;
    }
    request.noteValueRange(minimum, maximum);
    if (request.cancelled()) return nullptr;
    const std::int32_t range = maximum - minimum;
    GrayBuffer gray = allocateArray<std::uint8_t>(cells);
    if (!gray) return nullptr;
    const auto isVoid = [](std::int16_t value) { return !isValidSRTMValue(value); };
    if (range <= 0) {
        // One height (or none): the cells with data are 0 and the voids stay white.
        for (std::size_t i = 0; i < cells; ++i) gray[i] = isVoid(samples[i]) ? std::uint8_t{255} : std::uint8_t{0};
        return gray;
    }
    if (!mapSamplesToGray(samples, cells, minimum, range, isVoid, gray.get())) return nullptr;
    return gray;
}

namespace {

// The number of `count` digits at `text`, or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!ascii::isDigit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// +1 or -1 for a hemisphere letter of `positive` or `negative` (either case), 0 otherwise.
int hemisphere(char letter, char positive, char negative) {
    const int upper = ascii::toUpper(static_cast<unsigned char>(letter));
    return upper == positive ? 1 : upper == negative ? -1 : 0;
}

// The longitude and latitude of the corner a tile's name gives: its hemisphere letters and
// degrees, latitude first ("N44W072") or longitude first ("W020N40"), then a dot. None for
// a name of another form or degrees beyond the Earth's.
std::optional<std::pair<int, int>> cornerOf(std::string_view name, bool latitudeFirst) {
    const std::size_t latitudeAt = latitudeFirst ? 0 : 4;
    const std::size_t longitudeAt = latitudeFirst ? 3 : 0;
    if (name.size() < 8 || name[7] != '.') return std::nullopt;
    const int north = hemisphere(name[latitudeAt], 'N', 'S');
    const int east = hemisphere(name[longitudeAt], 'E', 'W');
    const int latitude = digitsAt(name, latitudeAt + 1, 2);
    const int longitude = digitsAt(name, longitudeAt + 1, 3);
    if (north == 0 || east == 0 || latitude < 0 || longitude < 0 || latitude > 90 || longitude > 180) {
        return std::nullopt;
    }
    return std::pair(east * longitude, north * latitude);
}

}  // namespace

void readSRTMFacts(Stream &, const char *path, GridFacts &facts) {
    facts.nodata = -32768;
    const std::string_view full(path);
    const std::string_view name = full.substr(full.rfind('/') + 1);
    Georeference georeference;
    georeference.source = "file name";
    georeference.crs.kind = CrsStatement::Kind::epsg;
    georeference.crs.epsg = 4326;
    georeference.crs.source = "file name";
    if (facts.columns == facts.rows && facts.columns > 1) {
        // N44W072: the south-west corner of a one-degree tile.
        const std::optional<std::pair<int, int>> corner = cornerOf(name, true);
        if (!corner) {
            facts.noGeoreference = "an SRTM tile is placed by its name, and this one is not a tile's (N44W072.hgt)";
            return;
        }
        const double cell = 1.0 / (facts.columns - 1);
        georeference.transform = northUp(corner->first - cell / 2, corner->second + 1 + cell / 2, cell, cell);
        georeference.registration = Registration::point;
    } else {
        // W020N40: the north-west corner of a 40 x 50 degree tile of 30 seconds.
        const std::optional<std::pair<int, int>> corner = cornerOf(name, false);
        if (!corner) {
            facts.noGeoreference = "a 30-second tile is placed by its name, and this one is not a tile's (W020N40.DEM)";
            return;
        }
        constexpr double kCell = 1.0 / 120.0;
        georeference.transform = northUp(corner->first, corner->second, kCell, kCell);
    }
    facts.georeference = std::move(georeference);
}
