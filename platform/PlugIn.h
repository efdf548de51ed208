// The plug-in model's registry of live instances: every object a plug-in factory makes is
// counted against the factory's identifier until it is destroyed, so that the host can
// tell when a plug-in's code is no longer in use.
#pragma once

#include <stdint.h>

#include "platform/Export.h"
#include "platform/UUID.h"

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_EXPORT void PlugInAddInstanceForFactory(UUIDRef factoryID);
// Ignored for a factory that has no live instance.
PLATFORM_EXPORT void PlugInRemoveInstanceForFactory(UUIDRef factoryID);
PLATFORM_EXPORT uint32_t PlugInGetInstanceCountForFactory(UUIDRef factoryID);

#ifdef __cplusplus
}
#endif
