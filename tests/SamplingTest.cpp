/*
 * Checks how a grid is thinned to fit a side limit. The step is the longer side over the limit,
 * rounded up, and each output side is the grid's side over that step, rounded up. The free
 * functions use a limit of 2500; SamplingFrame gathers the same figures, accepts another limit,
 * and is empty when a side is below one.
 */
#include <gtest/gtest.h>

#include "grids/decode/Sampling.h"

namespace {

TEST(SamplingTest, StepAndOutputSize) {
    struct Case {
        std::int32_t columns, rows, step, width, height;
    } cases[] = {
        {1, 1, 1, 1, 1},           {2500, 2500, 1, 2500, 2500},
        {2501, 1, 2, 1251, 1},     {2501, 10, 2, 1251, 5},
        {3000, 100, 2, 1500, 50},  {5000, 3000, 2, 2500, 1500},
        {5001, 100, 3, 1667, 34},  {7500, 100, 3, 2500, 34},
        {7501, 100, 4, 1876, 25},  {5000, 7501, 4, 1250, 1876},
        {10, 100000, 40, 1, 2500}, {2147483647, 2147483647, 858994, 2500, 2500},
    };
    // For 5001 x 100 the step is 5001 / 2500 rounded up, 3, which leaves 1667 columns and 34 rows.
    for (const Case &c : cases) {
        EXPECT_EQ(sampleDist(c.columns, c.rows), c.step) << c.columns << " x " << c.rows;
        EXPECT_EQ(resampledWidth(c.columns, c.rows), c.width) << c.columns << " x " << c.rows;
        EXPECT_EQ(resampledHeight(c.columns, c.rows), c.height) << c.columns << " x " << c.rows;
    }
}

TEST(SamplingTest, AFrameKeepsEveryStepthCellOfAGridOfSomeSize) {
    const std::optional<SamplingFrame> frame = SamplingFrame::of(7501, 100);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->step, 4);
    EXPECT_EQ(frame->count, 1876u * 25u);
    // The 1876 kept columns are 0, 4, 8 and so on, so the last is 1875 * 4.
    EXPECT_EQ(frame->lastKeptColumn(), 7500);
    const std::optional<SamplingFrame> thumbnail = SamplingFrame::of(1000, 600, 300.0);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->step, 4) << "ceil(1000 / 300)";
    EXPECT_EQ(thumbnail->width, 250);
    EXPECT_EQ(thumbnail->height, 150);
    for (const auto &[columns, rows] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, -2147483647 - 1}}) {
        EXPECT_FALSE(SamplingFrame::of(columns, rows)) << columns << " x " << rows;
    }
}

}  // namespace
