/*
 * Checks the two steps of making a thumbnail, fitting a size into a square and averaging pixels
 * down to a smaller size, against answers worked out by hand. The steps are tested apart, each on
 * plain numbers or a small array.
 */
#include <gtest/gtest.h>

#include "drawing/Thumbnail.h"

namespace {

TEST(ThumbnailTest, FitsIntoASquareKeepingTheAspectRatio) {
    struct Case {
        std::int32_t limit, width, height, fittedWidth, fittedHeight;
    } cases[] = {
        {256, 100, 50, 100, 50},  // never enlarged
        {256, 256, 256, 256, 256}, {256, 2500, 1500, 256, 154}, {256, 1500, 2500, 154, 256},
        {128, 2500, 1, 128, 1},  // never below one pixel
        {1, 3, 2, 1, 1},
    };
    for (const Case &c : cases) {
        std::int32_t width = c.width, height = c.height;
        fitInto(c.limit, width, height);
        EXPECT_EQ(width, c.fittedWidth) << c.width << " x " << c.height << " into " << c.limit;
        EXPECT_EQ(height, c.fittedHeight) << c.width << " x " << c.height << " into " << c.limit;
    }
}

// In the three-column case the last column averages two source pixels, and a half rounds up: (0 +
// 1) / 2 gives 1.
TEST(ThumbnailTest, ShrinkAveragesTheCoveredPixels) {
    const std::uint8_t source[] = {
        0,   10,  20, 30,  //
        40,  50,  60, 70,  //
        255, 255, 0,  0,   //
        255, 255, 0,  1,
    };
    const GrayPixels half = shrink(source, 4, 4, 2, 2);
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{25, 45, 255, 0}));
    const GrayPixels one = shrink(source, 4, 4, 1, 1);
    EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{81}));  // 1301 / 16, rounded
    const GrayPixels columns = shrink(source, 4, 4, 3, 4);   // uneven areas: 1, 1 and 2 columns
    EXPECT_EQ(columns.pixels, (std::vector<std::uint8_t>{0, 10, 25, 40, 50, 65, 255, 255, 0, 255, 255, 1}));
}

}  // namespace
