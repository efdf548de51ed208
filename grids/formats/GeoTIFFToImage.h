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
#include "grids/georef/GridFacts.h"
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

// Where the image lies, as its GeoTIFF tags say: the pixel scale and first tie point, or
// the transformation matrix (GDAL's order of preference), moved half a pixel out when its
// raster type says PixelIsPoint; its CRS by the EPSG code of its projected or geographic
// key (a user-defined CRS is not read); else the world file beside it (.tfw, .wld). Its
// GDAL nodata tag too.
void readGeoTIFFFacts(Stream &stream, const char *path, GridFacts &facts);
