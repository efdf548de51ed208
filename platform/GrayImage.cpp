/*
 * Wraps a caller's pixel block in a small record without copying it. Ownership passes only when
 * Create returns an image; after a null the caller must still free the block.
 */
#include "platform/GrayImage.h"

#include <cstdlib>
#include <new>

struct GrayImage {
    uint8_t *pixels;
    int32_t width;
    int32_t height;
};

GrayImageRef GrayImageCreateWithBuffer(uint8_t *pixels, int32_t width, int32_t height) {
    if (pixels == nullptr || width <= 0 || height <= 0) return nullptr;
    return new (std::nothrow) GrayImage{pixels, width, height};
}

int32_t GrayImageGetWidth(GrayImageRef image) { return image ? image->width : 0; }

int32_t GrayImageGetHeight(GrayImageRef image) { return image ? image->height : 0; }

const uint8_t *GrayImageGetPixels(GrayImageRef image) { return image ? image->pixels : nullptr; }

void GrayImageRelease(GrayImageRef image) {
    if (image == nullptr) return;
    // The block came from malloc and the record from new, hence two ways of freeing.
    std::free(image->pixels);
    delete image;
}
