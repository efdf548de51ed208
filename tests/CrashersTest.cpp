// Every input that once broke a reader, through the whole dispatch and the importer, as
// any file would go: each must be refused, or give an image no side of which exceeds 2500
// cells (no finding is an SRTM tile: they are far larger than a fuzzer's inputs) and a
// size of at least one column and one row. A refusal says which reader came closest and
// what stopped it.
#include <gtest/gtest.h>

#include <filesystem>

#include "grids/ReadRaster.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

TEST(CrashersTest, EveryKeptFindingIsRefusedOrDecodedWithinBounds) {
    namespace fs = std::filesystem;
    int replayed = 0;
    for (const auto &entry : fs::recursive_directory_iterator(CRASHERS_DIR)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        const std::string path = entry.path().string();
        for (const char *type : {"public.data", kContentTypePGM}) {
            const Pixels image = takePixels(readRaster(nullptr, nullptr, path.c_str(), type));
            if (image.bytes.empty()) {
                char reason[512];
                ASSERT_TRUE(RefusalCopyReason(reason, sizeof reason)) << path;
                const std::string text(reason);
                EXPECT_NE(text.find(": "), std::string::npos) << path << ": " << text;
                EXPECT_EQ(text.find("damaged"), std::string::npos) << path << ": " << text;
                continue;
            }
            EXPECT_TRUE(image.width >= 1 && image.width <= 2500 && image.height >= 1 && image.height <= 2500)
                << path << " as " << type << ": " << image.width << " x " << image.height;
        }
        const ImportedSize size = importedSize(path);
        EXPECT_TRUE(!size.reported || (size.width >= 1 && size.height >= 1)) << path;
        ++replayed;
    }
    RecordProperty("replayed", replayed);
}
