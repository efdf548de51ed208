// An 8-bit grayscale image that owns its pixel memory: the host-side image type that
// decoders hand their gray buffer to. Rows are stored top first, one byte a pixel, with
// no padding (the row length is the width).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GrayImage *GrayImageRef;

// Takes over `pixels` (a malloc'ed block of width * height bytes) without copying and
// frees it with free() when the image is released. Returns null, and frees nothing, when
// a side is not positive or the image record cannot be allocated.
PLATFORM_EXPORT GrayImageRef GrayImageCreateWithBuffer(uint8_t *pixels, int32_t width, int32_t height);

PLATFORM_EXPORT int32_t GrayImageGetWidth(GrayImageRef image);
PLATFORM_EXPORT int32_t GrayImageGetHeight(GrayImageRef image);
PLATFORM_EXPORT const uint8_t *GrayImageGetPixels(GrayImageRef image);

// Frees the image and its pixels; a null image is accepted.
PLATFORM_EXPORT void GrayImageRelease(GrayImageRef image);

#ifdef __cplusplus
}
#endif
