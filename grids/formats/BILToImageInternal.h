// The two sample readers of the band raster decoder, for its tests.
#pragma once

#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/formats/HdrFile.h"
#include "grids/input/Stream.h"

// Each reads the kept rows of the first band from the stream's start and returns the gray
// buffer of the sampling rule, or null when the header's sizes cannot describe a readable
// file, the data ends early, or a request is cancelled.
GrayBuffer read8BitGrid(Stream &stream, const BILHeader &header, const DecodeRequest &request);
// `swap`: the samples are stored most significant byte first.
GrayBuffer read16BitGrid(Stream &stream, const BILHeader &header, bool swap, const DecodeRequest &request);
