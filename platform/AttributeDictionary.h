// The attributes an importer reports for one file: named 32-bit signed numbers, kept in
// the order they were added.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AttributeDictionary *AttributeDictionaryRef;

// The standard attribute names for an image's size in pixels.
PLATFORM_EXPORT extern const char *const kMDItemPixelWidth;
PLATFORM_EXPORT extern const char *const kMDItemPixelHeight;

// Null when memory is exhausted.
PLATFORM_EXPORT AttributeDictionaryRef AttributeDictionaryCreate(void);
// A null dictionary is accepted.
PLATFORM_EXPORT void AttributeDictionaryRelease(AttributeDictionaryRef attributes);

// Adds `key` with `value`. A key already present keeps its value. Returns true when the
// value was added, false when the key was present or memory ran out.
PLATFORM_EXPORT bool AttributeDictionaryAddInt32(AttributeDictionaryRef attributes, const char *key, int32_t value);

// True, with the value stored through `value`, when `key` is present.
PLATFORM_EXPORT bool AttributeDictionaryGetInt32(AttributeDictionaryRef attributes, const char *key, int32_t *value);

PLATFORM_EXPORT size_t AttributeDictionaryGetCount(AttributeDictionaryRef attributes);
// The key added index-th (from 0), or null past the end; valid while the dictionary lives.
PLATFORM_EXPORT const char *AttributeDictionaryGetKeyAtIndex(AttributeDictionaryRef attributes, size_t index);

#ifdef __cplusplus
}
#endif
