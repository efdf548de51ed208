// A grid drawn as a preview or as a thumbnail: the one drawing that grid2png and the
// desktops' thumbnail plug-ins share, so that every one gives the same image for a size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "grids/ReadRaster.h"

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

// A drawn grid: `pixels` point into the library's image or into the shrunk copy it holds.
class GridDrawing {
public:
    // Draws the grid at `input` (a path or a file:// URI) read as `contentType`: the preview
    // when `size` is 0, else a thumbnail that fits `size` x `size`. A thumbnail samples the
    // grid straight to at least twice its size, then averages down. The readers give up when
    // `request` is cancelled. With `facts`, what the grid says of itself is told there too,
    // and with `identity` (only beside `facts`) what identifyGrid answers for the file.
    GridDrawing(const char *input, const char *contentType, std::int32_t size, RequestRef request = nullptr,
                GridFacts *facts = nullptr, GridIdentity *identity = nullptr);

    // False when the file is not a grid that can be read; RefusalCopyReason then says why.
    explicit operator bool() const { return pixels_ != nullptr; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const std::uint8_t *pixels() const { return pixels_; }  // width * height, rows top first

private:
    struct ImageReleaser {
        void operator()(GrayImage *image) const { GrayImageRelease(image); }
    };
    std::unique_ptr<GrayImage, ImageReleaser> image_;
    GrayPixels shrunk_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    const std::uint8_t *pixels_ = nullptr;
};
