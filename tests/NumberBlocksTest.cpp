// The block classifier that passes over plain numbers many at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "grids/input/NumberBlocks.h"

namespace {

// Blocks of the characters number text is made of, and of a few that break it.
std::string randomBlock(std::uint32_t &seed) {
    static const char kAlphabet[] = "   \n\r\t0123456789012345678901234567890123456789..--+eEx,";
    std::string block(number_blocks::kBlock, ' ');
    for (char &c : block) {
        seed = seed * 1664525u + 1013904223u;
        c = kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
    }
    return block;
}

}  // namespace

// The classifier is built twice (baseline and AVX2); where both run, they must agree on
// every block, so that the baseline copy, which this machine may never choose, is checked.
TEST(NumberBlocksTest, ClassifierCopiesAgree) {
    const number_blocks::Kernels *wide = number_blocks::wideKernels();
    if (wide == nullptr) GTEST_SKIP() << "only the baseline copy runs here";
    const number_blocks::Kernels &baseline = number_blocks::baselineKernels();
    const auto same = [](const number_blocks::Clean &a, const number_blocks::Clean &b) {
        return a.length == b.length && a.count == b.count && a.starts == b.starts && a.ends == b.ends;
    };
    std::uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        const std::string block = randomBlock(seed);
        const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
        ASSERT_TRUE(same(baseline.realNumbers(bytes), wide->realNumbers(bytes))) << "reals: \"" << block << "\"";
        const int width = i % 8;
        ASSERT_TRUE(same(baseline.integers(bytes, width), wide->integers(bytes, width)))
            << "integers of width " << width << ": \"" << block << "\"";
    }
}
