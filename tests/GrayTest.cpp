/*
 * Checks how values become gray bytes: the tone curve, its use when a buffer becomes an image, and
 * the mapping of float and integer samples over a range. Expected levels are mostly worked out by
 * hand, and where two routes must agree, one is compared with the other across the whole value
 * range. Image tests move a buffer into createGrayScaleImage and read the result back with
 * takePixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "grids/decode/Gray.h"
#include "tests/TestSupport.h"

namespace {

// The length is not passed on with the buffer, so callers must give a width and height that fit
// the bytes.
GrayBuffer bufferOf(std::initializer_list<std::uint8_t> bytes) {
    GrayBuffer buffer = allocateArray<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    return buffer;
}

TEST(ToneCurveTest, LiftsDarkTonesAndKeepsTheEnds) {
    // The pairs follow sqrt(v * 255) cut to a whole number: 64 gives sqrt(16320) = 127.7, so 127.
    const std::pair<int, int> telling[] = {{0, 0},    {1, 15},    {2, 22},    {4, 31},    {16, 63},
                                           {64, 127}, {128, 180}, {192, 221}, {254, 254}, {255, 255}};
    for (auto [in, out] : telling) EXPECT_EQ(toneCurve(static_cast<std::uint8_t>(in)), out) << in;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(toneCurve(static_cast<std::uint8_t>(i)), toneCurved(i)) << i;
}

TEST(CreateGrayScaleImageTest, AppliesTheToneCurveInPlace) {
    GrayBuffer buffer = bufferOf({0, 1, 64, 255});
    // Taken before the move, since buffer no longer owns the memory afterwards.
    const std::uint8_t *memory = buffer.get();
    GrayImageRef image = createGrayScaleImage(std::move(buffer), 2, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(GrayImageGetPixels(image), memory) << "no copy";
    EXPECT_EQ(takePixels(image), (Pixels{2, 2, {0, 15, 127, 255}}));
}

TEST(CreateGrayScaleImageTest, FailuresReleaseTheBuffer) {
    // Under the leak checker, a buffer kept on these paths fails the run.
    EXPECT_EQ(createGrayScaleImage(bufferOf({1, 2}), 0, 2), nullptr);
    EXPECT_EQ(createGrayScaleImage(bufferOf({1, 2}), 2, 0), nullptr);
    // The product of -2 and -1 is 2, which matches the buffer, so checking only the area would let
    // this through.
    EXPECT_EQ(createGrayScaleImage(bufferOf({1, 2}), -2, -1), nullptr);
    EXPECT_EQ(createGrayScaleImage(nullptr, 2, 1), nullptr);
}

TEST(GrayTest, FloatLevelsWrapOrAreHeldToTheEnds) {
    // The third argument is the range, not the maximum: (600 - 100) / 1000 * 255 = 127.5.
    EXPECT_EQ(grayLevel(600.0f, 100.0f, 1000.0f), 127.5f);
    struct Case {
        float level;
        std::uint8_t wrapped, clamped;
    } cases[] = {
        {0.0f, 0, 0},     {127.5f, 127, 127}, {254.9f, 254, 254}, {255.0f, 255, 255},
        {256.5f, 0, 255}, {-1.5f, 255, 0},    {3e9f, 0, 255},     {std::nanf(""), 0, 0},
    };
    // Wrapping drops the fraction and keeps the low eight bits: 256.5 becomes 256, then 0, and
    // -1.5 becomes -1, then 255.
    for (const Case &c : cases) {
        EXPECT_EQ(wrappedGray(c.level), c.wrapped) << c.level;
        EXPECT_EQ(clampedGray(c.level), c.clamped) << c.level;
    }
    const float values[] = {100.0f, 600.0f, -9999.0f, 1100.0f};
    const GrayBuffer gray = mapFloatsWithNodata(values, 4, 100.0f, 1100.0f, -9999.0f);
    ASSERT_TRUE(gray);
    EXPECT_EQ(std::vector<std::uint8_t>(gray.get(), gray.get() + 4), (std::vector<std::uint8_t>{0, 127, 255, 255}));
    const GrayBuffer flat = mapFloatsWithNodata(values, 4, 5.0f, 5.0f, -9999.0f);
    EXPECT_EQ(std::vector<std::uint8_t>(flat.get(), flat.get() + 4), (std::vector<std::uint8_t>{0, 0, 255, 0}))
        << "no range: black, nodata cells white";
}

// Integer samples are mapped through a table of every value, or one by one when there are
// fewer cells than values: both give the same levels, below the minimum too (truncated
// toward zero, then the low eight bits).
TEST(GrayTest, SampleLevelsAreTheSameByTableAndCellByCell) {
    std::vector<std::int16_t> every;
    // The counter is an int because an int16_t could never exceed its own maximum, and the loop
    // would not end.
    for (int v = std::numeric_limits<std::int16_t>::min(); v <= std::numeric_limits<std::int16_t>::max(); ++v)
        every.push_back(static_cast<std::int16_t>(v));
    const auto isVoid = [](std::int16_t v) { return v == -32767; };
    std::vector<std::uint8_t> byTable(every.size());
    ASSERT_TRUE(mapSamplesToGray(every.data(), every.size(), -100, 1000, isVoid, byTable.data()));
    const auto levelOf = [&](int value) { return byTable[static_cast<std::size_t>(value + 32768)]; };
    // Here too 1000 is the range: 400 gives 500 * 255 / 1000 = 127.5, so 127. Below the minimum,
    // -101 gives -0.255, cut to 0, while -105 gives -1.275, cut to -1, which wraps to 255. The
    // void value is white by rule; wrapping would have made it 118.
    const std::pair<int, int> telling[] = {{-100, 0}, {400, 127}, {900, 255}, {-101, 0}, {-105, 255}, {-32767, 255}};
    for (auto [value, level] : telling) EXPECT_EQ(levelOf(value), level) << value;
    // Pieces of at most 5000 cells stay below the 65536 possible values, so they are mapped one by
    // one. The step is shorter than a piece, so neighbours overlap and no value is skipped; the
    // last piece starts at 65488 and has 48 cells.
    for (std::size_t first = 0; first < every.size(); first += 4093) {
        const std::size_t count = std::min<std::size_t>(5000, every.size() - first);
        std::vector<std::uint8_t> byCell(count);
        ASSERT_TRUE(mapSamplesToGray(every.data() + first, count, -100, 1000, isVoid, byCell.data()));
        ASSERT_EQ(byCell, std::vector<std::uint8_t>(byTable.begin() + first, byTable.begin() + first + count))
            << "from " << first;
    }
}

}  // namespace
