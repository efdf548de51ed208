#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/AttributeDictionary.h"
#include "platform/ContentType.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

namespace {

TEST(GrayImageTest, TakesOverTheBufferWithoutCopying) {
    auto *pixels = static_cast<uint8_t *>(std::malloc(6));
    std::memcpy(pixels, "\1\2\3\4\5\6", 6);
    GrayImageRef image = GrayImageCreateWithBuffer(pixels, 3, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(GrayImageGetWidth(image), 3);
    EXPECT_EQ(GrayImageGetHeight(image), 2);
    EXPECT_EQ(GrayImageGetPixels(image), pixels);
    GrayImageRelease(image);  // frees the pixels: the leak checker holds us to it
}

TEST(GrayImageTest, RefusesSidesThatAreNotPositive) {
    uint8_t pixel = 0;
    for (auto [width, height] : {std::pair{0, 1}, {1, 0}, {-1, 4}, {4, -1}}) {
        EXPECT_EQ(GrayImageCreateWithBuffer(&pixel, width, height), nullptr) << width << " x " << height;
    }
    EXPECT_EQ(GrayImageCreateWithBuffer(nullptr, 1, 1), nullptr);
    GrayImageRelease(nullptr);
}

TEST(RequestTest, CancelledFromAnotherThread) {
    RequestRef request = RequestCreate();
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(RequestIsCancelled(request));
    std::thread host([request] { RequestCancel(request); });
    host.join();
    EXPECT_TRUE(RequestIsCancelled(request));
    RequestRelease(request);
}

TEST(ContentTypeTest, Conformance) {
    struct Case {
        const char *type;
        const char *conformsTo;
        bool expected;
    } cases[] = {
        {kContentTypePGM, kContentTypePGM, true},
        {"NET.sourceforge.netpbm.PGM", kContentTypePGM, true},
        {"image/x-portable-graymap", kContentTypePGM, true},
        {"public.data", kContentTypePGM, false},
        {"image/x-portable-pixmap", kContentTypePGM, false},
        {kContentTypePGM, "image/x-portable-graymap", false},
        {nullptr, kContentTypePGM, false},
        {kContentTypePGM, nullptr, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ContentTypeConformsTo(c.type, c.conformsTo), c.expected)
            << (c.type ? c.type : "null") << " -> " << (c.conformsTo ? c.conformsTo : "null");
    }
}

TEST(AttributeDictionaryTest, AddsNumbersAndKeepsTheFirstValueOfAKey) {
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    ASSERT_NE(attributes, nullptr);
    EXPECT_TRUE(AttributeDictionaryAddInt32(attributes, kMDItemPixelHeight, 200));
    EXPECT_TRUE(AttributeDictionaryAddInt32(attributes, kMDItemPixelWidth, -300));
    EXPECT_FALSE(AttributeDictionaryAddInt32(attributes, kMDItemPixelHeight, 7));

    int32_t value = 0;
    ASSERT_TRUE(AttributeDictionaryGetInt32(attributes, "kMDItemPixelHeight", &value));
    EXPECT_EQ(value, 200);
    ASSERT_TRUE(AttributeDictionaryGetInt32(attributes, "kMDItemPixelWidth", &value));
    EXPECT_EQ(value, -300);
    EXPECT_FALSE(AttributeDictionaryGetInt32(attributes, "kMDItemTitle", &value));

    ASSERT_EQ(AttributeDictionaryGetCount(attributes), 2u);
    EXPECT_STREQ(AttributeDictionaryGetKeyAtIndex(attributes, 0), "kMDItemPixelHeight");
    EXPECT_STREQ(AttributeDictionaryGetKeyAtIndex(attributes, 1), "kMDItemPixelWidth");
    EXPECT_EQ(AttributeDictionaryGetKeyAtIndex(attributes, 2), nullptr);
    AttributeDictionaryRelease(attributes);
}

}  // namespace
