// Shrinking a gray image to fit a square, as thumbnails need.
#pragma once

#include <cstdint>
#include <vector>

struct GrayPixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height, rows top first
};

// The size that fits `width` x `height` into `limit` x `limit` with the aspect ratio kept;
// never larger than the original, never a side below 1.
void fitInto(std::int32_t limit, std::int32_t &width, std::int32_t &height);

// `source` averaged down to `width` x `height` (each no larger than the source's): every
// output pixel is the rounded mean of the source pixels its area covers.
GrayPixels shrink(const std::uint8_t *source, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                  std::int32_t height);
