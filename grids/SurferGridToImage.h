// Surfer grids in their three variants, told apart by the first four bytes: text ("DSAA"),
// Surfer 6 binary ("DSBB") and Surfer 7 tagged binary ("DSRB"). All store the bottom row
// of the image first.
#pragma once

#include <cstdint>
#include <variant>

#include "grids/Buffer.h"
#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// The size probe: reads the magic from the stream's position and asks the variant's probe.
bool readSurferGridSize(Stream &stream, std::int32_t *columns, std::int32_t *rows);
// The variants' probes, from the position after the magic (binary 7 walks the file from
// its start). Each refuses counts below 1.
bool readSurferASCIISize(Stream &stream, std::int32_t *columns, std::int32_t *rows);
bool readSurferBinary6Size(Stream &stream, std::int32_t *columns, std::int32_t *rows);
bool readSurferBinary7Size(Stream &stream, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the first byte of the file.
GrayImageRef readSurferGridImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest);

// The variants' decoders, from the position after the magic. Each returns the gray buffer
// of the sampling rule (null on failure) and reports the grid's full size.
GrayBuffer readSurferASCIIGrid(Stream &stream, std::int32_t *columns, std::int32_t *rows, RequestRef previewRequest,
                               RequestRef thumbnailRequest);
GrayBuffer readSurferBinary6(Stream &stream, std::int32_t *columns, std::int32_t *rows, RequestRef previewRequest,
                             RequestRef thumbnailRequest);

// What the binary 7 section walk found in size-only mode: the grid section, whose counts it
// has reported.
struct SurferSizeMarker {};
using SurferBinary7Result = std::variant<GrayBuffer, SurferSizeMarker>;

// Walks the sections of a binary 7 file from its start. With `sizeOnly` it stops at the
// grid section with a SurferSizeMarker; otherwise it decodes the data section into a gray
// buffer (null on failure). The counts are reported as soon as they are read.
SurferBinary7Result readSurferBinary7(Stream &stream, std::int32_t *columns, std::int32_t *rows, bool sizeOnly,
                                      RequestRef previewRequest, RequestRef thumbnailRequest);
