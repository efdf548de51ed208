// PGM, the portable gray map: a short text header, then gray values as decimal text
// ("P2") or as bytes ("P5").
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe. From the file's first byte: two characters (the magic, not looked at),
// the width and the height, each after a separator. True when both were read and are at
// least 1, and something follows the height. The path is not used.
bool readPGMSize(Stream &stream, const char *path, std::int32_t *width, std::int32_t *height);

// The image decoder; checks the magic. Text rasters are stretched between their smallest
// and largest values; byte rasters (maxval up to 255) are drawn as they are.
GrayImageRef readPGMImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the image lies: the .wld world file beside it, as GDAL places a PGM (no other world
// file name, and no CRS).
void readPGMFacts(Stream &stream, const char *path, GridFacts &facts);
