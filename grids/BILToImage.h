// Band rasters: headerless samples (BIL, BIP or BSQ) described by a .hdr file beside them.
// The first band is drawn; 8-bit samples are unsigned, 16-bit samples signed.
#pragma once

#include <cstdint>

#include "grids/Buffer.h"
#include "grids/HdrFile.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe: the columns and rows that the .hdr beside `path` gives (grid.bil is
// described by grid.hdr, GRID.BIL by GRID.HDR). False when there is no such header, it
// ends where a value is due, or its counts are no size (0, or beyond 32-bit signed).
bool readBILSize(const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; `stream` is the data file at its first byte, `path` its path.
GrayImageRef readBILImage(Stream &stream, const char *path, RequestRef previewRequest, RequestRef thumbnailRequest);

// The two sample readers. Each reads the kept rows of the first band from the stream's
// start and returns the gray buffer of the sampling rule, or null when the header's sizes
// cannot describe a readable file, the data ends early, or a request is cancelled.
GrayBuffer read8BitGrid(Stream &stream, const BILHeader &header, RequestRef previewRequest,
                        RequestRef thumbnailRequest);
// `swap`: the samples are stored most significant byte first.
GrayBuffer read16BitGrid(Stream &stream, const BILHeader &header, bool swap, RequestRef previewRequest,
                         RequestRef thumbnailRequest);
