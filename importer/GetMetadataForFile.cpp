#include "importer/GetMetadataForFile.h"

#include <cstdint>
#include <cstring>

#include "grids/BILToImage.h"
#include "grids/ESRIASCIIGridToImage.h"
#include "grids/ESRIBinaryGridToImage.h"
#include "grids/File.h"
#include "grids/PGMToImage.h"
#include "grids/SRTMToImage.h"
#include "grids/Stream.h"
#include "grids/SurferGridToImage.h"
#include "grids/USGSDEMToImage.h"

namespace {

// Every probe has this shape in the chain; the path serves the formats whose header sits
// in a companion file or whose size is the file's length.
using SizeProbe = bool (*)(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// Asked in this order; the first that recognises the file answers.
constexpr SizeProbe kSizeProbes[] = {
    [](Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
        return readESRIASCIIGridSize(stream, columns, rows);
    },
    [](Stream &, const char *path, std::int32_t *columns, std::int32_t *rows) {
        return readBILSize(path, columns, rows);
    },
    [](Stream &, const char *path, std::int32_t *columns, std::int32_t *rows) {
        return readESRIBinaryGridSize(path, columns, rows);
    },
    [](Stream &, const char *path, std::int32_t *columns, std::int32_t *rows) {
        return readSRTMSize(path, columns, rows);
    },
    [](Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
        return readSurferGridSize(stream, columns, rows);
    },
    [](Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
        return readUSGSDEMSize(stream, columns, rows);
    },
    // Last: it does not look at the magic.
    [](Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
        return readPGMSize(stream, columns, rows);
    },
};

bool probeSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    Stream stream = Stream::open(path);
    if (!stream) return false;
    for (const SizeProbe probe : kSizeProbes) {
        stream.rewind();
        if (probe(stream, path, columns, rows)) return true;
    }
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
