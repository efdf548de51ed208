// ESRI binary float grid: 32-bit float cells without a header, top row first, described by
// a short keyword file beside them (grid.flt by grid.hdr).
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the counts of the header beside `path`, when both are at least 1. The
// stream is not read.
bool readESRIBinaryGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the data file at its first byte, `path` its path. A
// header that states samples other than one band of 32 bits describes a band raster, and
// is left to that decoder.
GrayImageRef readESRIBinaryGridImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the float grid lies, as its .hdr, world file and .prj say (readHdrGridFacts).
void readESRIBinaryGridFacts(Stream &stream, const char *path, GridFacts &facts);
