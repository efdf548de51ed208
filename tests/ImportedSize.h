// What the importer reports for a file, as the host sees it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "importer/GetMetadataForFile.h"

// Runs the importer on one file with a fresh attribute dictionary and gathers its verdict and
// pixel size into a value that tests compare whole and GoogleTest prints.
struct ImportedSize {
    bool reported = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ImportedSize &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows "3 x 4".
inline void PrintTo(const ImportedSize &size, std::ostream *out) {
    if (size.reported) {
        *out << size.width << " x " << size.height;
    } else {
        *out << "no size";
    }
}

inline ImportedSize importedSize(const std::string &path, const char *contentType = "public.data") {
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    ImportedSize size;
    size.reported = GetMetadataForFile(nullptr, attributes, contentType, path.c_str()) != 0;
    // Read even after a refusal, so dimensions left behind by a failed call make the result differ
    // from ImportedSize{}.
    AttributeDictionaryGetInt32(attributes, kMDItemPixelWidth, &size.width);
    AttributeDictionaryGetInt32(attributes, kMDItemPixelHeight, &size.height);
    AttributeDictionaryRelease(attributes);
    return size;
}
