// The grid-reading library's entry: a grid file in, a gray image out.
#pragma once

#include <cstdint>

#include "grids/decode/Sampling.h"
#include "grids/formats/SRTMToImage.h"
#include "grids/georef/GridFacts.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

#define GRIDS_EXPORT __attribute__((visibility("default")))

extern "C" {

// Decodes the grid at `url` (a path or a file URL) into an 8-bit gray image no side of
// which exceeds 2500 cells (SRTM tiles keep their own sizes), or returns null when no
// reader accepts the file, it cannot be opened, or either request is cancelled. The PGM
// reader is tried only when `contentType` conforms to the PGM type. The caller releases
// the image with GrayImageRelease.
GRIDS_EXPORT GrayImageRef readRaster(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                                     const char *contentType);
}

// readRaster with no side above `maxSide` (1 to 2500) instead of 2500, for thumbnails: a
// coarser step reads fewer rows and converts fewer values. Below 2500, SRTM tiles are
// sampled by the same rule.
GrayImageRef readRasterFitting(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                               const char *contentType, std::int32_t maxSide);

struct GridFormat;

// What identifyGrid answers for a file, as a drawing found it on its way.
struct GridIdentity {
    const GridFormat *format = nullptr;  // null for a file no probe takes
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    // False when the drawing could not settle it (it was cancelled, or the probe of the
    // format that drew refused the file): identifyGrid then says.
    bool known = false;
};

// readRasterFitting that also tells what the grid says of itself: its own size, where it
// lies as the file and its companions state it, its nodata value and units, and the range
// of the values its image keeps. `facts` is emptied first and filled only with an image.
// With `identity`, what identifyGrid would answer too, with or without an image, from the
// same opening of the file.
GrayImageRef readRasterWithFacts(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                                 const char *contentType, std::int32_t maxSide, GridFacts &facts,
                                 GridIdentity *identity = nullptr);

// The format of the reader that readRaster would draw the grid at `url` with, and the grid's
// size: the formats' probes asked in the decoders' order under their content type rule
// (what a catalogue records). Null when none takes the file; the refusal says why. With
// `facts`, also what the file and its companions say of where the grid lies (all but the
// value range, which takes a decode): read from headers, bounded as the probes are, for
// indexers that place files in their own process.
const GridFormat *identifyGrid(const char *url, const char *contentType, std::int32_t *columns, std::int32_t *rows,
                               GridFacts *facts = nullptr);

// Whether readRaster can return an image of `width` x `height`: no side above 2500 cells,
// or an SRTM tile's own size.
constexpr bool isReadRasterSize(std::int32_t width, std::int32_t height) {
    constexpr auto limit = static_cast<std::int32_t>(MAX_GRID_SIZE);
    return (width >= 1 && height >= 1 && width <= limit && height <= limit) || isSRTMImageSize(width, height);
}
