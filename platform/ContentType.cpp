/*
 * Compares content type identifiers and picks one from a file name's extension. Conformance goes
 * one step through the table and is not chained.
 */
#include "platform/ContentType.h"

#include <strings.h>
#include <cstring>

namespace {

struct Conformance {
    const char *type;
    const char *parent;
};

// Types that stand for another one: the MIME name a desktop hands us for a PGM file.
constexpr Conformance kConformances[] = {
    {"image/x-portable-graymap", kContentTypePGM},
};

bool sameType(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

}  // namespace

bool ContentTypeConformsTo(const char *type, const char *conformsTo) {
    if (type == nullptr || conformsTo == nullptr) return false;
    if (sameType(type, conformsTo)) return true;
    for (const Conformance &c : kConformances) {
        // One direction only: image/x-portable-graymap conforms to kContentTypePGM, not the
        // reverse.
        if (sameType(type, c.type) && sameType(c.parent, conformsTo)) return true;
    }
    return false;
}

const char *ContentTypeForPath(const char *path) {
    const char *dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    // A slash after the last dot means the dot belongs to a folder: "a.pgm/data" gives
    // public.data.
    if (dot != nullptr && std::strchr(dot, '/') == nullptr && strcasecmp(dot, ".pgm") == 0) return kContentTypePGM;
    return "public.data";
}
