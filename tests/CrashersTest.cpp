// Every input that once broke a reader, through the whole dispatch and the importer, as
// any file would go: each must simply be decoded or refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "grids/ReadRaster.h"
#include "importer/GetMetadataForFile.h"
#include "platform/AttributeDictionary.h"
#include "platform/ContentType.h"

TEST(CrashersTest, EveryKeptFindingIsDecodedOrRefused) {
    namespace fs = std::filesystem;
    int replayed = 0;
    for (const auto &entry : fs::recursive_directory_iterator(CRASHERS_DIR)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        const std::string path = entry.path().string();
        for (const char *type : {"public.data", kContentTypePGM}) {
            GrayImageRelease(readRaster(nullptr, nullptr, path.c_str(), type));
        }
        AttributeDictionaryRef attributes = AttributeDictionaryCreate();
        GetMetadataForFile(nullptr, attributes, nullptr, path.c_str());
        AttributeDictionaryRelease(attributes);
        ++replayed;
    }
    RecordProperty("replayed", replayed);
}
