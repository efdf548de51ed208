/*
 * Counts live instances per factory in one map, with each access under the same mutex. An entry
 * exists only while its count is above zero, so a missing one reads as 0.
 */
#include "platform/PlugIn.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

// Orders by the 16 bytes, so separate references to equal identifiers share one count.
struct BytesLess {
    bool operator()(const UUIDBytes &a, const UUIDBytes &b) const { return std::memcmp(a.byte, b.byte, 16) < 0; }
};

// Factories may make objects on several threads at once.
std::mutex registryMutex;
std::map<UUIDBytes, uint32_t, BytesLess> instanceCounts;

}  // namespace

void PlugInAddInstanceForFactory(UUIDRef factoryID) {
    if (factoryID == nullptr) return;
    const std::lock_guard<std::mutex> lock(registryMutex);
    try {
        // A new factory's entry starts at 0, so its first instance makes 1.
        ++instanceCounts[UUIDGetUUIDBytes(factoryID)];
    } catch (const std::bad_alloc &) {
        // Out of memory: the instance goes uncounted, and removing it later is ignored.
    }
}

void PlugInRemoveInstanceForFactory(UUIDRef factoryID) {
    if (factoryID == nullptr) return;
    const std::lock_guard<std::mutex> lock(registryMutex);
    const auto entry = instanceCounts.find(UUIDGetUUIDBytes(factoryID));
    if (entry == instanceCounts.end()) return;
    // Going from 2 to 1 keeps the entry; from 1 to 0 erases it, so the unsigned count never wraps
    // below zero.
    if (--entry->second == 0) instanceCounts.erase(entry);
}

uint32_t PlugInGetInstanceCountForFactory(UUIDRef factoryID) {
    if (factoryID == nullptr) return 0;
    const std::lock_guard<std::mutex> lock(registryMutex);
    const auto entry = instanceCounts.find(UUIDGetUUIDBytes(factoryID));
    return entry == instanceCounts.end() ? 0 : entry->second;
}
