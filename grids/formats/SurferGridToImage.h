// Surfer grids in their three variants, told apart by the first four bytes: text ("DSAA"),
// Surfer 6 binary ("DSBB") and Surfer 7 tagged binary ("DSRB"). All store the bottom row
// of the image first.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: reads the magic from the stream's position and the variant's counts
// (binary 7 walks its sections from the file's start to the grid section). Refuses counts
// below 1. The path is not used.
bool readSurferGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the first byte of the file.
GrayImageRef readSurferGridImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the grid lies: its nodes span the header's x and y ranges, and each stands for a
// point; Surfer states no CRS. A grid of one row or column has no cell size, and no place.
void readSurferGridFacts(Stream &stream, const char *path, GridFacts &facts);
