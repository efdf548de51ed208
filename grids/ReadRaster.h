// The grid-reading library: its exported entry, and what every reader shares (sampling
// rule, gray output, cancellation, byte order).
#pragma once

#include <bit>
#include <cstdint>

#include "grids/Buffer.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

#define GRIDS_EXPORT __attribute__((visibility("default")))

extern "C" {

// Decodes the grid at `url` (a path or a file URL) into an 8-bit gray image no side of
// which exceeds 2500 cells (SRTM tiles keep their own sizes), or returns null when no
// reader accepts the file, it cannot be opened, or either request is cancelled. The PGM
// reader is tried only when `contentType` conforms to the PGM type. The caller releases
// the image with GrayImageRelease.
GRIDS_EXPORT GrayImageRef readRaster(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                                     const char *contentType);
}

// Grids with more columns or rows than this are downsampled.
constexpr double MAX_GRID_SIZE = 2500.0;

// readRaster with no side above `maxSide` (1 to 2500) instead of 2500, for thumbnails: a
// coarser step reads fewer rows and converts fewer values. SRTM tiles keep their sizes.
GrayImageRef readRasterFitting(RequestRef previewRequest, RequestRef thumbnailRequest, const char *url,
                               const char *contentType, std::int32_t maxSide);

// The sampling step: 1, or the larger of ceil(columns / 2500) and ceil(rows / 2500) when
// either side exceeds 2500 (the side of readRasterFitting while it runs on this thread).
// A decoder keeps the cells whose row and column are both multiples of the step.
std::int32_t sampleDist(std::int32_t columns, std::int32_t rows);
// The number of kept columns and kept rows.
std::int32_t resampledWidth(std::int32_t columns, std::int32_t rows);
std::int32_t resampledHeight(std::int32_t columns, std::int32_t rows);

// What a size probe may report: a grid has at least one column and one row. A probe
// whose header gives anything else refuses the file, so that later probes are asked.
constexpr bool isGridSize(std::int32_t columns, std::int32_t rows) { return columns > 0 && rows > 0; }

// The line a decoder leaves on standard error ("ASCII Grid 12 \n") when an output index
// would leave its buffer, just before it gives up. Standard output belongs to the host.
void printIndexDiagnostic(const char *reader, long index);

// True when either request (each may be null) was cancelled; the preview is asked first.
bool isCancelled(RequestRef previewRequest, RequestRef thumbnailRequest);

// Called with `context` at every poll of isCancelled on this thread, before the requests
// are asked, until it is set again (null: nothing is called). Lets a test act at a known
// point of a decode: cancel from another thread, shorten the file.
using CancellationPollHook = void (*)(void *context);
void setCancellationPollHook(CancellationPollHook hook, void *context);

// The square-root tone curve: entry i is the integer part of sqrt(i / 255) * 255.
std::uint8_t toneCurve(std::uint8_t gray);

// Applies the tone curve to `buffer` (width * height bytes, 255 marking cells without
// data) in place and wraps it, without copying, in an image. Takes the buffer over in
// every case: on failure (null buffer, a side not positive, no memory) it is freed.
GrayImageRef createGrayScaleImage(GrayBuffer buffer, std::int32_t width, std::int32_t height);

// Byte order: the value with its bytes reversed. Inline: decoders call them once a cell.
inline std::int16_t swapShort(std::int16_t value) {
    return static_cast<std::int16_t>(__builtin_bswap16(static_cast<std::uint16_t>(value)));
}
inline void swapLong(std::int32_t *value) {
    *value = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(*value)));
}
inline void swapFloat(float *value) {
    *value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(*value)));
}
inline void swapDouble(double *value) {
    *value = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(*value)));
}
