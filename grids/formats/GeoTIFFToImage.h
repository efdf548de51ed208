// Elevation GeoTIFFs, as GDAL, rasterio, the national LiDAR programmes and the global DEMs
// (Copernicus, ASTER, SRTM releases) write them, Cloud-Optimized ones included: TIFF and
// BigTIFF whose first band is a single-sample grid of 16- or 32-bit integers or floats (or
// of bytes with GeoTIFF or GDAL nodata tags). RGB, palette, bilevel and plain 8-bit gray
// images are declined: the desktops draw those as the images they are. The directories are
// read by a bounded reader of our own (GeoTIFFDirectory), which decides; libtiff decodes the
// strips and tiles, reading only the directory chosen. This reader sees only the files that
// every other reader refused.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the full-resolution width and height of the first image, read without
// libtiff and without any tag's values: a constant of memory whatever the file claims.
bool readGeoTIFFSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder: the first band of the smallest reduced-resolution image (overview)
// that still holds every cell the sampling rule keeps of the full image, or of the full
// image, rows in stored order; cells equal to the GDAL nodata tag or not a number white,
// the others scaled between the smallest and largest kept value as the float grid's. A
// directory whose tags claim more than a grid's need is not read, and the strips and tiles
// decoded are bounded by the cells kept and the file's bytes.
GrayImageRef readGeoTIFFImage(Stream &stream, const char *path, const DecodeRequest &request);
