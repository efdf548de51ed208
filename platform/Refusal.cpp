/*
 * Keeps one reason per thread, the closest noted since the last clear, which resets closeness to
 * 0.
 */
#include "platform/Refusal.h"

#include <cstdio>
#include <cstring>

namespace {

struct Kept {
    int closeness = 0;
    char text[512] = "";
};
thread_local Kept kept;

}  // namespace

void RefusalClear(void) { kept = Kept{}; }

void RefusalNote(int closeness, const char *reader, const char *cause) {
    // A tie keeps the earlier reason: after a 2, another 2 is dropped but a 3 replaces it.
    if (reader == nullptr || cause == nullptr || closeness <= kept.closeness) return;
    kept.closeness = closeness;
    std::snprintf(kept.text, sizeof kept.text, "%s: %s", reader, cause);
}

bool RefusalCopyReason(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    std::snprintf(buffer, size, "%s", kept.text);
    return kept.text[0] != '\0';
}
