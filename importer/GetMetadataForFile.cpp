#include "importer/GetMetadataForFile.h"

#include <cstdint>
#include <cstring>

#include "grids/Formats.h"
#include "grids/decode/Refusal.h"
#include "grids/input/Files.h"

namespace {

// Opens the file once and asks each probe in turn, from the file's first byte. Why none
// answered is left for the host's tools (refusal::).
bool probeSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    refusal::start();
    Stream stream = Stream::open(path);
    if (!stream) {
        refusal::cannotOpen(path);
        return false;
    }
    for (const GridFormat *format : probeOrder()) {
        stream.rewind();
        refusal::Attempt attempt(format->name, "its header gives no size");
        if (format->probe(stream, path, columns, rows)) {
            attempt.succeeded();
            return true;
        }
    }
    refusal::giveUp(stream, path);
    return false;
}

}  // namespace

Boolean GetMetadataForFile(void *, AttributeDictionaryRef attributes, const char *, const char *pathToFile) {
    if (pathToFile == nullptr || std::strlen(pathToFile) + 1 > kPathBufferSize) return false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    if (!probeSize(pathToFile, &columns, &rows)) return false;
    AttributeDictionaryAddInt32(attributes, kMDItemPixelHeight, rows);
    AttributeDictionaryAddInt32(attributes, kMDItemPixelWidth, columns);
    return true;
}
