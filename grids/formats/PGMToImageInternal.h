// The raster readers of PGM, shared by the classic reader and the one for Netpbm's full
// header, and reached by their tests.
#pragma once

#include <cstdint>

#include "grids/base/Buffer.h"
#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"

// The text raster, from the position after the maxval: every number must be there, kept
// or not. Stretched between the smallest and largest kept values.
GrayBuffer readPGMASCII(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request);

// The byte raster of one byte a sample, from its first byte, drawn as it is. Without
// downsampling, one read.
GrayBuffer readPGMBinary8Bit(Stream &stream, const SamplingFrame &frame, const DecodeRequest &request);

// After a header line that ended in a carriage return: writers on some systems end it with
// CR LF, and the LF then belongs to the line end when exactly one byte more than the
// raster's `rasterBytes` remains. Passes over that LF. False when the stream is lost.
bool passLineFeedOfCRLF(Stream &stream, std::int64_t rasterBytes);
