// ESRI ASCII grids whose header lines come in any order, as landlab and other writers
// put them: the classic reader takes ncols and nrows first and three lines after them,
// and refuses these. It sees only the files that every classic reader refused.
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the header read from the stream's position. True when ncols and nrows
// are there, each at least 1. The path is not used.
bool readFreeOrderESRIASCIIGridSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder: the header, then the cells read and drawn as the classic reader reads
// and draws them.
GrayImageRef readFreeOrderESRIASCIIGridImage(Stream &stream, const char *path, const DecodeRequest &request);
