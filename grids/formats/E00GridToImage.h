// E00, ARC/INFO's export format, plain or compressed: the grid section (from a line that
// starts with "GRD") is read through the e00compr library, which hands the file over as
// plain text lines.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the first two numbers of the grid header line (columns, rows), as they
// stand. The importer does not ask it: E00 files get no pixel size. The path is not used.
bool readE00GridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder: e00compr reads `stream` from its first byte, and the file is never
// opened again. The path is not used.
GrayImageRef readE00GridToImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the grid lies: its header's outer corners (the lines after the grid header line), in
// the CRS of the PRJ section after the cells, which the decoder passes on its way (so only
// a decode finds it), and its nodata value.
void readE00GridFacts(Stream &stream, const char *path, GridFacts &facts);
