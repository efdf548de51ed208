// The whole dispatch and the metadata extraction on arbitrary bytes in a file. The first
// byte chooses the content type, so that both branches of the dispatch are reached.
#include "grids/ReadRaster.h"
#include "fuzz/FuzzInput.h"
#include "importer/GetMetadataForFile.h"
#include "platform/ContentType.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *contentType = size > 0 && (data[0] & 1) ? kContentTypePGM : "public.data";
    const std::string path = writeInputFile("input.bil", data, size);
    GrayImageRelease(readRaster(nullptr, nullptr, path.c_str(), contentType));
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    GetMetadataForFile(nullptr, attributes, contentType, path.c_str());
    AttributeDictionaryRelease(attributes);
    return 0;
}
