// UUIDs as the plug-in model uses them: reference-counted objects made from text or bytes,
// and immortal constants, one object per value.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The sixteen bytes in the order the standard text form writes them.
typedef struct {
    uint8_t byte[16];
} UUIDBytes;

typedef struct UUID *UUIDRef;

// From the standard text form, "8B08C4BF-415B-11D8-B3F9-0003936726FC" (hex digits in
// either case); null when the text is not of that form or memory runs out. One reference.
PLATFORM_EXPORT UUIDRef UUIDCreateFromString(const char *text);
// From sixteen bytes; null when memory runs out. One reference.
PLATFORM_EXPORT UUIDRef UUIDCreateFromUUIDBytes(UUIDBytes bytes);
// The constant with these bytes: the same object for the same bytes on every call, never
// freed (retaining and releasing it changes nothing).
PLATFORM_EXPORT UUIDRef UUIDGetConstantUUIDWithBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                                     uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9,
                                                     uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13, uint8_t b14,
                                                     uint8_t b15);

PLATFORM_EXPORT UUIDBytes UUIDGetUUIDBytes(UUIDRef uuid);
// True when both hold the same sixteen bytes; two nulls are not equal.
PLATFORM_EXPORT bool UUIDEqual(UUIDRef a, UUIDRef b);
// The standard text form, upper case, into `text` (at least 37 bytes).
PLATFORM_EXPORT void UUIDGetString(UUIDRef uuid, char text[37]);

PLATFORM_EXPORT UUIDRef UUIDRetain(UUIDRef uuid);
// Frees the UUID when its last reference goes; null is accepted.
PLATFORM_EXPORT void UUIDRelease(UUIDRef uuid);

#ifdef __cplusplus
}
#endif
