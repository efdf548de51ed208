/*
 * Turns floats into gray bytes, and gray bytes into an image. The tone curve is a table built at
 * compile time and applied in place just before the buffer passes to the image.
 */
#include "grids/decode/Gray.h"

#include <array>

namespace {

constexpr std::uint8_t integerSquareRoot(std::uint32_t n) {
    std::uint32_t root = 0;
    while ((root + 1) * (root + 1) <= n) ++root;
    return static_cast<std::uint8_t>(root);
}

// sqrt(i / 255) * 255 is sqrt(255 * i); its integer part is exact in integers.
constexpr std::array<std::uint8_t, 256> kToneCurve = [] {
    std::array<std::uint8_t, 256> table{};
    // For i = 64, 255 * 64 = 16320 lies between 127 and 128 squared, so the entry is 127. Entry
    // 255 is 255, so cells without data stay white.
    for (std::uint32_t i = 0; i < table.size(); ++i) table[i] = integerSquareRoot(255 * i);
    return table;
}();

}  // namespace

std::uint8_t toneCurve(std::uint8_t gray) { return kToneCurve[gray]; }

GrayImageRef createGrayScaleImage(GrayBuffer buffer, std::int32_t width, std::int32_t height) {
    if (!buffer || width <= 0 || height <= 0) return nullptr;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t *pixels = buffer.get();
    for (std::size_t i = 0; i < count; ++i) pixels[i] = kToneCurve[pixels[i]];
    GrayImageRef image = GrayImageCreateWithBuffer(pixels, width, height);
    // Given up only once the image exists; after a failure the buffer still owns the block and
    // frees it.
    if (image != nullptr) buffer.release();
    return image;
}

GrayBuffer mapFloatsWithNodata(const float *values, std::size_t count, float minimum, float maximum, float nodata) {
    const auto isNoData = [nodata](float value) { return value == nodata; };
    const float range = maximum - minimum;
    // Written as a negation so that a NaN range also takes the flat mapping.
    if (!(range > 0.0f)) return mapFlatFloatsToGray(values, count, isNoData);
    return mapFloatsToGray(values, count, minimum, range, isNoData, wrappedGray);
}
