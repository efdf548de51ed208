/*
 * Polls the two requests, running the thread's hook first, and prints one diagnostic line. A
 * DecodeRequest keeps its first yes, so its later polls reach neither the hook nor the requests.
 */
#include "grids/decode/DecodeRequest.h"

#include <cstdio>

namespace {
// Per thread, so a hook set on one thread is not called by polls on another.
thread_local CancellationPollHook tPollHook = nullptr;
thread_local void *tPollContext = nullptr;
}  // namespace

bool DecodeRequest::cancelled() const {
    if (!seenCancelled) seenCancelled = isCancelled(preview, thumbnail);
    return seenCancelled;
}

void setCancellationPollHook(CancellationPollHook hook, void *context) {
    tPollHook = hook;
    tPollContext = context;
}

bool isCancelled(RequestRef previewRequest, RequestRef thumbnailRequest) {
    if (tPollHook != nullptr) tPollHook(tPollContext);
    return (previewRequest != nullptr && RequestIsCancelled(previewRequest)) ||
           (thumbnailRequest != nullptr && RequestIsCancelled(thumbnailRequest));
}

void printIndexDiagnostic(const char *reader, long index) { std::fprintf(stderr, "%s %ld \n", reader, index); }
