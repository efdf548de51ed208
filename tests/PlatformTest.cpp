/*
 * Exercises the platform layer's C-style objects: grey images, cancellable requests, content
 * types, attribute dictionaries, UUIDs and instance counts per plug-in factory. The tests release
 * the objects they get from Create functions, while a UUID obtained as a constant is shared and
 * gets no release of its own. Bad input is expected to give null or false. The instance counts
 * live outside the objects under test, so the registry test brings its count back to zero before
 * it ends.
 */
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
    // The same pointer comes back, so the image took over the buffer itself, and the test must not
    // free it separately.
    EXPECT_EQ(GrayImageGetPixels(image), pixels);
    GrayImageRelease(image);  // frees the pixels: the leak checker holds us to it
}

TEST(GrayImageTest, RefusesSidesThatAreNotPositive) {
    uint8_t pixel = 0;
    for (auto [width, height] : {std::pair{0, 1}, {1, 0}, {-1, 4}, {4, -1}}) {
        // The pixel lives on the stack, so a refused call has to leave the buffer with its caller;
        // freeing it would be an error.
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
    // Joining first guarantees that the cancellation has happened, and is visible to this thread,
    // before the next check.
    host.join();
    EXPECT_TRUE(RequestIsCancelled(request));
    RequestRelease(request);
}

// A binding's token is asked until it answers yes, and never after.
TEST(RequestTest, CancelledByItsCheck) {
    struct Token {
        int asked = 0;
        int yesFrom = 2;
    } token;
    // A lambda without captures converts to a plain function pointer, so its state travels through
    // the context pointer, and token has to outlive the queries on the request.
    RequestRef request = RequestCreateWithCheck(
        [](void *context) {
            auto *t = static_cast<Token *>(context);
            return ++t->asked >= t->yesFrom;
        },
        &token);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(RequestIsCancelled(request));
    EXPECT_TRUE(RequestIsCancelled(request));
    EXPECT_TRUE(RequestIsCancelled(request));
    // Three queries reach the token twice: asked becomes 1, which is below 2, then 2, which means
    // yes. The third is answered from the remembered cancellation.
    EXPECT_EQ(token.asked, 2);
    RequestRelease(request);
}

TEST(ContentTypeTest, Conformance) {
    // Letter case is ignored. The relation is not symmetric: the MIME name conforms to the PGM
    // type, but not the other way round. Null on either side gives false.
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
        // Streaming a null char pointer is undefined behaviour, so the message puts the word
        // "null" in its place.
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

    // The refused duplicate added no entry. Keys come back in the order they were added, and an
    // index equal to the count gives null.
    ASSERT_EQ(AttributeDictionaryGetCount(attributes), 2u);
    EXPECT_STREQ(AttributeDictionaryGetKeyAtIndex(attributes, 0), "kMDItemPixelHeight");
    EXPECT_STREQ(AttributeDictionaryGetKeyAtIndex(attributes, 1), "kMDItemPixelWidth");
    EXPECT_EQ(AttributeDictionaryGetKeyAtIndex(attributes, 2), nullptr);
    AttributeDictionaryRelease(attributes);
}

}  // namespace

#include "platform/PlugIn.h"
#include "platform/UUID.h"

namespace {

TEST(UUIDTest, FromTextBytesAndConstants) {
    // The text mixes lower and upper case on purpose: parsing accepts both, and UUIDGetString
    // below writes upper case only.
    UUIDRef fromText = UUIDCreateFromString("8b08c4bf-415B-11D8-B3F9-0003936726FC");
    ASSERT_NE(fromText, nullptr);
    const UUIDBytes bytes = UUIDGetUUIDBytes(fromText);
    EXPECT_EQ(bytes.byte[0], 0x8B);
    EXPECT_EQ(bytes.byte[15], 0xFC);
    UUIDRef fromBytes = UUIDCreateFromUUIDBytes(bytes);
    UUIDRef constant = UUIDGetConstantUUIDWithBytes(0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3, 0xF9, 0x00,
                                                    0x03, 0x93, 0x67, 0x26, 0xFC);
    EXPECT_TRUE(UUIDEqual(fromText, fromBytes));
    EXPECT_TRUE(UUIDEqual(fromText, constant));
    EXPECT_EQ(constant, UUIDGetConstantUUIDWithBytes(0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3, 0xF9, 0x00,
                                                     0x03, 0x93, 0x67, 0x26, 0xFC))
        << "one object per constant";
    UUIDRelease(UUIDRetain(constant));
    // Room for 32 hex digits, 4 hyphens and the closing NUL.
    char text[37];
    UUIDGetString(fromBytes, text);
    EXPECT_STREQ(text, "8B08C4BF-415B-11D8-B3F9-0003936726FC");

    UUIDRef other = UUIDCreateFromString("00000000-0000-0000-C000-000000000046");
    EXPECT_FALSE(UUIDEqual(fromText, other));
    EXPECT_FALSE(UUIDEqual(fromText, nullptr));
    EXPECT_FALSE(UUIDEqual(nullptr, nullptr));
    // Retaining returns the same object and adds a reference to the one from creation, hence the
    // two releases below.
    EXPECT_EQ(UUIDRetain(other), other);
    UUIDRelease(other);  // the leak checker holds both releases to account
    UUIDRelease(other);
    UUIDRelease(fromText);
    UUIDRelease(fromBytes);
}

TEST(UUIDTest, MalformedTextGivesNull) {
    // The rows with the underscore and the G have the right length of 36, so only a check of each
    // character can refuse them; the others are 0, 32, 35 or 37 long.
    for (const char *text : {"", "8B08C4BF415B11D8B3F90003936726FC", "8B08C4BF-415B-11D8-B3F9-0003936726F",
                             "8B08C4BF-415B-11D8-B3F9-0003936726FCA", "8B08C4BF_415B-11D8-B3F9-0003936726FC",
                             "8B08C4BG-415B-11D8-B3F9-0003936726FC", "{8B08C4BF-415B-11D8-B3F9-0003936726F}"}) {
        EXPECT_EQ(UUIDCreateFromString(text), nullptr) << text;
    }
    EXPECT_EQ(UUIDCreateFromString(nullptr), nullptr);
}

TEST(PlugInRegistryTest, CountsLiveInstancesPerFactory) {
    UUIDRef factory = UUIDCreateFromString("0D5A4C4E-3E5B-4F43-9B0B-2B6C6A1D2E01");
    UUIDRef sameFactory = UUIDCreateFromString("0D5A4C4E-3E5B-4F43-9B0B-2B6C6A1D2E01");
    UUIDRef otherFactory = UUIDCreateFromString("0D5A4C4E-3E5B-4F43-9B0B-2B6C6A1D2E02");
    EXPECT_EQ(PlugInGetInstanceCountForFactory(factory), 0u);
    PlugInAddInstanceForFactory(factory);
    PlugInAddInstanceForFactory(sameFactory);
    EXPECT_EQ(PlugInGetInstanceCountForFactory(factory), 2u) << "counted by value, not by object";
    EXPECT_EQ(PlugInGetInstanceCountForFactory(otherFactory), 0u);
    PlugInRemoveInstanceForFactory(factory);
    PlugInRemoveInstanceForFactory(factory);
    PlugInRemoveInstanceForFactory(factory);  // one too many is ignored
    EXPECT_EQ(PlugInGetInstanceCountForFactory(factory), 0u);
    // One instance added after the surplus removal must count as 1; a count that had dropped to -1
    // would now read 0.
    PlugInAddInstanceForFactory(factory);
    EXPECT_EQ(PlugInGetInstanceCountForFactory(factory), 1u);
    // A repeated run in the same process starts by expecting 0, so the last instance has to go.
    PlugInRemoveInstanceForFactory(factory);
    UUIDRelease(factory);
    UUIDRelease(sameFactory);
    UUIDRelease(otherFactory);
}

}  // namespace
