/*
 * Runs size probes over one open stream and reports the first answer to the indexing host as two
 * attributes. GetMetadataForFile goes through probeGridSize and touches the dictionary after a
 * probe has answered, so a failed look adds nothing.
 */
#include "importer/GetMetadataForFile.h"

#include <cstdint>
#include <cstring>

#include "grids/Formats.h"
#include "grids/base/FloatingPoint.h"
#include "grids/decode/Refusal.h"
#include "grids/input/Files.h"

// Opens the file once and asks each probe in turn, from the file's first byte. Why none
// answered is left for the host's tools (refusal::).
const GridFormat *probeGridSize(const char *path, std::span<const GridFormat *const> formats, std::int32_t *columns,
                                std::int32_t *rows) {
    const DefaultFloatingPoint floatingPoint;
    refusal::start();
    Stream stream = openGridFile(path);
    if (!stream) {
        refusal::cannotOpen(path);
        return nullptr;
    }
    for (const GridFormat *format : formats) {
        // The previous probe may have moved the stream, so each one starts again from the first
        // byte.
        stream.rewind();
        refusal::Attempt attempt(format->name, "its header gives no size");
        if (format->probe(stream, path, columns, rows)) {
            // Must come before the return, which destroys the attempt.
            attempt.succeeded();
            return format;
        }
    }
    refusal::giveUp(stream, path);
    return nullptr;
}

Boolean GetMetadataForFile(void *, AttributeDictionaryRef attributes, const char *, const char *pathToFile) {
    // The 1 counts the terminator, so the longest path accepted has kPathBufferSize - 1 bytes.
    if (pathToFile == nullptr || std::strlen(pathToFile) + 1 > kPathBufferSize) return false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    if (probeGridSize(pathToFile, probeOrder(), &columns, &rows) == nullptr) return false;
    AttributeDictionaryAddInt32(attributes, kMDItemPixelHeight, rows);
    AttributeDictionaryAddInt32(attributes, kMDItemPixelWidth, columns);
    return true;
}
