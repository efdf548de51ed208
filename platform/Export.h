// Symbol visibility for the platform library. Everything is built hidden by default;
// only what the host and the plug-in bundle share is exported.
#pragma once

#define PLATFORM_EXPORT __attribute__((visibility("default")))
