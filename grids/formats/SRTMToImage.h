// SRTM height tiles: big-endian signed 16-bit heights, row-major, top row first, with
// nothing in the file but the samples. A tile is known by its exact length alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The tiles, each known by its length. The large one keeps every second row and column.
struct SRTMTile {
    std::int64_t length;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t step;  // fixed, not the sampling rule's

    constexpr std::int32_t width() const { return columns / step; }
    constexpr std::int32_t height() const { return rows / step; }
    constexpr std::size_t count() const {
        return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height());
    }
};

constexpr SRTMTile kSRTMTiles[] = {
    {57600000, 4800, 6000, 2},
    {2884802, 1201, 1201, 1},
    {25934402, 3601, 3601, 1},
};

// Whether an image of `width` x `height` is what a tile decodes to.
constexpr bool isSRTMImageSize(std::int32_t width, std::int32_t height) {
    for (const SRTMTile &tile : kSRTMTiles) {
        if (tile.width() == width && tile.height() == height) return true;
    }
    return false;
}

// The size probe: 4800 x 6000, 1201 x 1201 or 3601 x 3601 for a file of 57600000,
// 2884802 or 25934402 bytes at `path`; false for any other length. Reads nothing.
bool readSRTMSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the file at its first byte, `path` its path. The preview
// keeps the large tile's every second row and column (2400 x 3000) and the others whole;
// a thumbnail (a limit below 2500) samples the tile by the common rule instead.
GrayImageRef readSRTMImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the tile lies, from its file name alone: an SRTM tile named after its south-west
// corner ("N44W072.hgt", "n44w072.SRTMGL3.hgt"), its heights standing for points whose
// centres lie on whole seconds, in WGS 84; a 4800 x 6000 tile named after its north-west
// corner, longitude first ("W020N40.DEM", as GTOPO30 names them), of areas. A tile renamed
// otherwise says nothing of where it lies. Voids are -32768.
void readSRTMFacts(Stream &stream, const char *path, GridFacts &facts);
