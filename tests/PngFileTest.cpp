// The PNG writer: what libpng, which checks every chunk's CRC and the zlib stream's
// checksum, reads back from its files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/ReadPng.h"
#include "tests/TestSupport.h"
#include "drawing/PngFile.h"

namespace {

TEST(PngFileTest, LibpngReadsBackEveryImage) {
    std::mt19937 random(7);
    const auto image = [&](std::int32_t width, std::int32_t height, bool noise) {
        Pixels pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
        for (std::size_t i = 0; i < pixels.bytes.size(); ++i) {
            pixels.bytes[i] = static_cast<std::uint8_t>(noise ? random() : (i * 7 + i / width) % 251);
        }
        return pixels;
    };
    // Rows go through in blocks of about 256 KiB: one row, many rows, rows wider than a
    // block; and noise, whose compressed data outgrows the first output buffer.
    const Pixels cases[] = {image(1, 1, false),       image(1, 70000, false),  image(300000, 2, false),
                            image(2500, 2500, false), image(2500, 2500, true), image(3601, 3601, true)};
    TempDir dir;
    for (const Pixels &expected : cases) {
        std::string error;
        const std::string path = dir.path() + "/image.png";
        ASSERT_TRUE(writeGrayPng(path, expected.bytes.data(), expected.width, expected.height, error)) << error;
        EXPECT_EQ(readPng(path), expected) << expected.width << " x " << expected.height;
    }
}

}  // namespace
