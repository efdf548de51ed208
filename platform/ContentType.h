// Content type identifiers and their conformance.
#pragma once

#include <stdbool.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kContentTypePGM "net.sourceforge.netpbm.pgm"

// True when `type` is `conformsTo` itself or a type known to conform to it. Identifiers
// compare without regard to ASCII case; a null argument conforms to nothing.
PLATFORM_EXPORT bool ContentTypeConformsTo(const char *type, const char *conformsTo);

// The content type a file's name suggests: the PGM type for a .pgm file (in any case),
// "public.data" for every other.
PLATFORM_EXPORT const char *ContentTypeForPath(const char *path);

#ifdef __cplusplus
}
#endif
