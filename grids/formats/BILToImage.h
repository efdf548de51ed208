// Band rasters: headerless samples (BIL, BIP or BSQ) described by a .hdr file beside them.
// The first band is drawn; 8-bit samples are unsigned, 16-bit samples signed.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the columns and rows that the .hdr beside `path` gives (grid.bil is
// described by grid.hdr, GRID.BIL by GRID.HDR). False when there is no such header, it
// ends where a value is due, or its counts are no size (0, or beyond 32-bit signed). The
// stream is not read.
bool readBILSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the data file at its first byte, `path` its path.
GrayImageRef readBILImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the band raster lies, as its .hdr, world file and .prj say (readHdrGridFacts).
void readBILFacts(Stream &stream, const char *path, GridFacts &facts);
