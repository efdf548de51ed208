// Band rasters described by an ENVI header, as remote-sensing software writes them (ENVI,
// GDAL's ENVI driver, SNAP, Spectral Python): the header starts with the word ENVI and
// gives "key = value" lines. The classic band raster reader knows another header, and
// refuses these; this one sees only the files that every classic reader refused.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the header beside the data file at `path` (the data file's extension
// replaced by .hdr, or .hdr added to its whole name; either case), and a data file that
// holds every sample the header describes. The stream is the data file.
bool readENVISize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder: the first band, drawn as the band raster reader draws integer
// samples and the float grid reader floats; cells equal to the data ignore value white.
GrayImageRef readENVIImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the raster lies, as its ENVI header's map info says (its 1-based reference pixel,
// the coordinates there, the pixel size and rotation), in the CRS of its coordinate system
// string (ESRI's WKT), else of the map info's UTM zone or geographic datum; and its data
// ignore value.
void readENVIFacts(Stream &stream, const char *path, GridFacts &facts);
