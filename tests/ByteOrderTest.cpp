/*
 * Checks byte swaps on known patterns: 0x0180 becomes 0x8001, which is -32767, and swapping a
 * float twice restores it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "grids/decode/ByteOrder.h"

namespace {

TEST(ByteOrderTest, Swaps) {
    EXPECT_EQ(swapShort(0x0180), static_cast<std::int16_t>(-32767));
    float real = 1.0f;  // 3f 80 00 00
    swapFloat(&real);
    std::uint32_t bits;
    std::memcpy(&bits, &real, 4);
    EXPECT_EQ(bits, 0x0000803fu);
    swapFloat(&real);
    EXPECT_EQ(real, 1.0f);
}

}  // namespace
