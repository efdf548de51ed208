// The block classifier that passes over plain numbers many at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

namespace {

// A little random number source for the texts below.
struct Draw {
    std::uint32_t seed;
    std::uint32_t operator()(std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    }
};

// Places numbers of `bytes` .. `limit` with both copies, `place(kernels, every, kept)`, from
// the same start, and expects the same run, the same place reached and the same values.
template <typename Value, typename Place>
void expectCopiesPlaceAlike(const std::string &text, Draw &draw, Place place) {
    const std::uint64_t stride = 1 + draw(5);
    number_blocks::Every a{stride, draw(static_cast<std::uint32_t>(stride)), 3}, b = a;
    std::vector<Value> keptA(200, -7), keptB(200, -7);
    const number_blocks::Run runA = place(number_blocks::baselineKernels(), a, keptA.data());
    const number_blocks::Run runB = place(*number_blocks::wideKernels(), b, keptB.data());
    ASSERT_EQ(runA.length, runB.length) << text;
    ASSERT_EQ(runA.count, runB.count) << text;
    ASSERT_EQ(runA.done, runB.done) << text;
    ASSERT_EQ(a.before, b.before) << text;
    ASSERT_EQ(a.slot, b.slot) << text;
    ASSERT_EQ(keptA, keptB) << text;
}

}  // namespace

// Placing every n-th integer reads the same numbers, values and positions in both copies,
// over text of many blocks: DEM fields that touch, and now and then a byte that ends the
// clean run.
TEST(NumberBlocksTest, PlacingCopiesAgree) {
    if (number_blocks::wideKernels() == nullptr) GTEST_SKIP() << "only the baseline copy runs here";
    Draw draw{54321};
    for (int round = 0; round < 2000; ++round) {
        const int width = 1 + round % 8;
        // Eight readable bytes before the text, as the scanner's buffer has.
        std::string text(8, '0');
        while (text.size() < 8 + 12 * number_blocks::kBlock) {
            std::string field = std::to_string(static_cast<int>(draw(200000)) - 100000);
            if (field.size() > static_cast<std::size_t>(width)) field.resize(static_cast<std::size_t>(width));
            if (draw(4) != 0) field.insert(0, static_cast<std::size_t>(width) - field.size(), ' ');
            text += draw(500) == 0 ? "x" : field;
            if (draw(3) == 0) text += draw(2) == 0 ? "\r\n" : " ";
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data()) + 8;
        const unsigned char *limit = bytes + (text.size() - 8);
        const std::uint64_t wanted = 1 + draw(150);
        expectCopiesPlaceAlike<int>(text, draw, [&](const number_blocks::Kernels &kernels, auto &every, int *kept) {
            return kernels.placeIntegers(bytes, limit, wanted, width, every, kept);
        });
    }
}

// Placing every n-th real number likewise, over rows as GDAL and Surfer write them (long
// decimals, signs, a bare point now and then, blanks with an exponent) and bytes that end
// the clean run.
TEST(NumberBlocksTest, PlacingRealsCopiesAgree) {
    if (number_blocks::wideKernels() == nullptr) GTEST_SKIP() << "only the baseline copy runs here";
    Draw draw{271828};
    static const char *const kOdd[] = {"1e5", "1.2.3", "-",    ".",    "nan",  "+.5", "7.",   "-0",
                                       "1e+", "1e5e3", "1.e5", "-.e5", "1e5.", "e5",  "1e-x", "2E+07"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        while (text.size() < 12 * number_blocks::kBlock) {
            std::string digits = std::to_string(draw(1u << 30)) + std::to_string(draw(1u << 30));
            digits.resize(1 + draw(static_cast<std::uint32_t>(digits.size())));
            digits.insert(draw(static_cast<std::uint32_t>(digits.size() + 1)), ".");
            if (draw(40) == 0) {
                text += kOdd[draw(16)];
            } else if (draw(20) == 0) {
                text += "1.70141e+38";
            } else {
                text += (draw(3) == 0 ? "-" : "") + digits;
            }
            text += draw(10) == 0 ? "\r\n" : " ";
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        const unsigned char *limit = bytes + text.size();
        const std::uint64_t wanted = 1 + draw(150);
        expectCopiesPlaceAlike<float>(text, draw, [&](const number_blocks::Kernels &kernels, auto &every, float *kept) {
            return kernels.placeReals(bytes, limit, wanted, every, kept);
        });
    }
}
