// The whole dispatch and the metadata extraction on arbitrary bytes in a file, and what the
// grid says of where it lies, from a decode (as the confined decoder reads it) and from the
// headers alone (as the desktops' indexers do). The first byte chooses the content type, so
// that both branches of the dispatch are reached.
#include "grids/ReadRaster.h"
#include "fuzz/FuzzInput.h"
#include "importer/GetMetadataForFile.h"
#include "platform/ContentType.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *contentType = size > 0 && (data[0] & 1) ? kContentTypePGM : "public.data";
    const std::string path = writeInputFile("input.bil", data, size);
    GrayImageRelease(readRaster(nullptr, nullptr, path.c_str(), contentType));
    GridFacts facts;
    GrayImageRelease(readRasterWithFacts(nullptr, nullptr, path.c_str(), contentType, 64, facts));
    std::int32_t columns = 0, rows = 0;
    identifyGrid(path.c_str(), contentType, &columns, &rows, &facts);
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    GetMetadataForFile(nullptr, attributes, contentType, path.c_str());
    AttributeDictionaryRelease(attributes);
    return 0;
}
