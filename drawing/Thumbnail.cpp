/*
 * Draws a grid small in two steps: the reader is asked for about twice the wanted size, then its
 * image is averaged down to the exact one. The GridDrawing constructor runs that path, with
 * fitInto giving the final size and shrink the averaged copy. Its pixel pointer ends in one of two
 * buffers the object owns, or stays null when reading fails.
 */
#include "drawing/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "grids/decode/Sampling.h"

void fitInto(std::int32_t limit, std::int32_t &width, std::int32_t &height) {
    if (width <= limit && height <= limit) return;
    // The tighter side sets the scale: 4000 x 1000 into 256 gives 0.064, so 256 x 64. A very thin
    // grid would round to 0, as 10000 x 10 does, and the clamp keeps that side at 1.
    const double scale = std::min(static_cast<double>(limit) / width, static_cast<double>(limit) / height);
    width = std::clamp(static_cast<std::int32_t>(std::lround(width * scale)), 1, limit);
    height = std::clamp(static_cast<std::int32_t>(std::lround(height * scale)), 1, limit);
}

GrayPixels shrink(const std::uint8_t *source, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                  std::int32_t height) {
    GrayPixels out{width, height,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    // Output pixel x covers source columns [x * sourceWidth / width, (x + 1) * sourceWidth / width).
    const auto firstOf = [](std::int64_t index, std::int64_t sourceSide, std::int64_t side) {
        // Five columns shrunk to two start at 0 and 2 and end at 5, so neighbours meet without gap
        // or overlap. With a target no larger than the source no band is empty, which keeps `area`
        // below from being zero.
        return static_cast<std::int32_t>(index * sourceSide / side);
    };
    std::vector<std::int32_t> firstColumn(static_cast<std::size_t>(width) + 1);
    for (std::int32_t x = 0; x <= width; ++x) firstColumn[static_cast<std::size_t>(x)] = firstOf(x, sourceWidth, width);
    // The sums of each source column over an output row's band of source rows: one pass
    // down the rows, adding whole rows at a time, then each output pixel sums its columns.
    std::vector<std::uint32_t> columnSums(static_cast<std::size_t>(sourceWidth));
    for (std::int32_t y = 0; y < height; ++y) {
        std::fill(columnSums.begin(), columnSums.end(), 0u);
        const std::int32_t top = firstOf(y, sourceHeight, height);
        const std::int32_t bottom = firstOf(y + 1, sourceHeight, height);
        for (std::int32_t sy = top; sy < bottom; ++sy) {
            const std::uint8_t *row = source + static_cast<std::size_t>(sy) * static_cast<std::size_t>(sourceWidth);
            for (std::size_t sx = 0; sx < columnSums.size(); ++sx) columnSums[sx] += row[sx];
        }
        std::uint8_t *outRow = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto left = static_cast<std::size_t>(firstColumn[static_cast<std::size_t>(x)]);
            const auto right = static_cast<std::size_t>(firstColumn[static_cast<std::size_t>(x) + 1]);
            std::uint64_t sum = 0;
            for (std::size_t sx = left; sx < right; ++sx) sum += columnSums[sx];
            const std::uint64_t area = static_cast<std::uint64_t>(bottom - top) * (right - left);
            // Adding half the area rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
            outRow[x] = static_cast<std::uint8_t>((sum + area / 2) / area);
        }
    }
    return out;
}

GridDrawing::GridDrawing(const char *input, const char *contentType, std::int32_t size, RequestRef request,
                         GridFacts *facts, GridIdentity *identity) {
    // The bound is tested before doubling, so the product stays below MAX_GRID_SIZE; a preview or
    // a larger size asks for the maximum itself.
    const std::int32_t side =
        size > 0 && size < MAX_GRID_SIZE / 2 ? 2 * size : static_cast<std::int32_t>(MAX_GRID_SIZE);
    image_.reset(facts != nullptr ? readRasterWithFacts(request, nullptr, input, contentType, side, *facts, identity)
                                  : readRasterFitting(request, nullptr, input, contentType, side));
    if (!image_) return;
    width_ = GrayImageGetWidth(image_.get());
    height_ = GrayImageGetHeight(image_.get());
    pixels_ = GrayImageGetPixels(image_.get());
    if (size <= 0) return;
    fitInto(size, width_, height_);
    // fitInto has overwritten the members, so the source size is read from the image again. An
    // image that already fits is used without a copy.
    if (width_ != GrayImageGetWidth(image_.get()) || height_ != GrayImageGetHeight(image_.get())) {
        shrunk_ = shrink(pixels_, GrayImageGetWidth(image_.get()), GrayImageGetHeight(image_.get()), width_, height_);
        pixels_ = shrunk_.pixels.data();
    }
}
