// ESRI ASCII grid: a keyword header (ncols, nrows, three georeferencing lines, an optional
// nodata line) followed by the cell values as decimal text, top row first.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe. Reads from the stream's position; true once both keywords matched, each
// followed by a count of at least 1. Leaves the stream after the three header lines that
// follow. The path is not used.
bool readESRIASCIIGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// What identifying a file asks besides the size probe: the nodata line, when there is one,
// and a first cell that is a number as a whole, as the decoder reads it (a grid written
// with decimal commas is refused by both).
bool identifyESRIASCIIGrid(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the first byte of the file.
GrayImageRef readESRIASCIIGridImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the grid lies, from its header's position keys (in any order) and the .prj beside
// it, and its NODATA_value: what either ESRI ASCII reader's grid says of itself.
void readESRIASCIIGridFacts(Stream &stream, const char *path, GridFacts &facts);
