// Why the last look at a file on this thread gave nothing: which reader came closest to
// reading it and what stopped it ("band raster: no header ridge.hdr beside it"). The
// library's entries keep their contract (a null image, false) and leave the reason here,
// beside it, for the tools that tell a user why. Kept per thread: a host may read files
// on many at once.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// How sure a reader was that the file is of its format when it gave up.
enum RefusalCloseness {
    kRefusalNamed = 1,       // only its name says so (a .bil without its header)
    kRefusalRecognised = 2,  // its magic, header or companion says so
    kRefusalRead = 3,        // its header was read; the data was not as it says
};

// Forgets the reason kept on this thread.
PLATFORM_EXPORT void RefusalClear(void);
// Keeps "READER: CAUSE" unless a reason at least as close is kept already.
PLATFORM_EXPORT void RefusalNote(int closeness, const char *reader, const char *cause);
// The reason kept on this thread, into `buffer` (cut to fit); false, with an empty
// buffer, when there is none.
PLATFORM_EXPORT bool RefusalCopyReason(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif
