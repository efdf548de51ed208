// A preview or thumbnail request that the host may cancel from any thread while a
// decode runs on another. Decoders only ask whether it was cancelled.
#pragma once

#include <stdbool.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Request *RequestRef;

// Null when memory is exhausted.
PLATFORM_EXPORT RequestRef RequestCreate(void);
// A request that is also cancelled once `isCancelled(context)` answers true, asked on the
// decoding thread each time a decoder asks (a binding's own cancellation token). Null when
// memory is exhausted.
PLATFORM_EXPORT RequestRef RequestCreateWithCheck(bool (*isCancelled)(void *context), void *context);
PLATFORM_EXPORT void RequestCancel(RequestRef request);
PLATFORM_EXPORT bool RequestIsCancelled(RequestRef request);
// A null request is accepted.
PLATFORM_EXPORT void RequestRelease(RequestRef request);

#ifdef __cplusplus
}
#endif
