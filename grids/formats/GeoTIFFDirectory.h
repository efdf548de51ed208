// A TIFF directory read by positioned reads of a few bytes each, without libtiff and
// without loading any tag's data: what the GeoTIFF size probe needs (it runs inside
// indexers, so its memory and time must not follow what a file claims), and what the
// decoder checks before libtiff loads a directory whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "grids/input/Stream.h"

// The file's header: its byte order, classic TIFF or BigTIFF, its first directory.
struct TIFFHeader {
    bool bigEndian = false;
    bool bigTIFF = false;
    std::uint64_t firstDirectory = 0;
};

// Whether the stream begins as a TIFF or BigTIFF of either byte order, and where its first
// directory lies.
std::optional<TIFFHeader> readTIFFHeader(Stream &stream);

// What the GeoTIFF tags of a directory say of where its image lies.
struct GeoTIFFTags {
    std::optional<std::array<double, 3>> pixelScale;       // ModelPixelScale
    std::optional<std::array<double, 6>> tiepoint;         // the first of ModelTiepoint
    bool severalTiepoints = false;                         // ground control points, not a transform
    std::optional<std::array<double, 16>> transformation;  // ModelTransformation
    // The GeoKeyDirectory's shorts: its header (version, revision, minor revision, count),
    // then four a key (id, location, count, value); those beyond kMaxGeoKeys are not kept.
    std::vector<std::uint16_t> keys;
};
// The most keys a GeoKeyDirectory keeps: GeoTIFF defines about fifty.
constexpr std::size_t kMaxGeoKeys = 128;

// The facts of one directory (its image) that decide whether it is a grid to draw.
struct TIFFDirectory {
    std::uint64_t width = 0;
    std::uint64_t length = 0;
    std::uint32_t subfileType = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;  // the first sample's
    std::uint16_t sampleFormat = 1;   // unsigned integers, the default
    std::uint16_t photometric = 1;    // min-is-black when the tag is missing, as the reader takes it
    std::uint16_t planar = 1;         // samples of a pixel together, the default
    bool georeferenced = false;       // a GeoTIFF tag with values
    std::optional<double> noData;     // the GDAL nodata tag's number, when it is one
    GeoTIFFTags geo;
    // The bytes libtiff allocates for the tags' values beyond the entries when it reads the
    // directory: every tag's, known or not, but the places and sizes of the strips and tiles,
    // which it reads as they are needed.
    std::uint64_t tagBytes = 0;
    std::uint64_t next = 0;  // the next directory's offset; 0 after the last
};

// Whether two directories hold samples of one kind, laid out alike: an overview of the other.
bool sameSamples(const TIFFDirectory &a, const TIFFDirectory &b);

// The directory at `offset`; nothing when it does not lie within the file, holds more
// entries than a directory may (65535), or is cut short. Reads each entry once, a block at
// a time, and of the tags' values only those it keeps, each within its own count.
std::optional<TIFFDirectory> readTIFFDirectory(Stream &stream, const TIFFHeader &header, std::uint64_t offset);
