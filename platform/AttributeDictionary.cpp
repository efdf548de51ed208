/*
 * Holds an importer's attributes as a vector of key and value pairs, searched from the front by
 * find() for both adding and reading. Adding refuses a key that is already there, so keys stay
 * unique and a key's index is its order of arrival. The caller owns the dictionary from Create
 * until Release.
 */
#include "platform/AttributeDictionary.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

const char *const kMDItemPixelWidth = "kMDItemPixelWidth";
const char *const kMDItemPixelHeight = "kMDItemPixelHeight";

struct AttributeDictionary {
    std::vector<std::pair<std::string, int32_t>> entries;

    // Compares the text of the keys, not their addresses; entries.end() means absent.
    auto find(const char *key) {
        return std::find_if(entries.begin(), entries.end(), [key](const auto &entry) { return entry.first == key; });
    }
};

AttributeDictionaryRef AttributeDictionaryCreate(void) { return new (std::nothrow) AttributeDictionary; }

void AttributeDictionaryRelease(AttributeDictionaryRef attributes) { delete attributes; }

bool AttributeDictionaryAddInt32(AttributeDictionaryRef attributes, const char *key, int32_t value) {
    if (attributes == nullptr || key == nullptr || attributes->find(key) != attributes->entries.end()) return false;
    try {
        // The key's text is copied, so the caller's string need not outlive the call.
        attributes->entries.emplace_back(key, value);
    } catch (const std::bad_alloc &) {
        // Memory failure becomes a result here, because callers through the C interface cannot
        // catch an exception.
        return false;
    }
    return true;
}

bool AttributeDictionaryGetInt32(AttributeDictionaryRef attributes, const char *key, int32_t *value) {
    if (attributes == nullptr || key == nullptr) return false;
    auto entry = attributes->find(key);
    if (entry == attributes->entries.end()) return false;
    // A null `value` turns the call into a plain test for the key.
    if (value != nullptr) *value = entry->second;
    return true;
}

size_t AttributeDictionaryGetCount(AttributeDictionaryRef attributes) {
    return attributes ? attributes->entries.size() : 0;
}

const char *AttributeDictionaryGetKeyAtIndex(AttributeDictionaryRef attributes, size_t index) {
    if (attributes == nullptr || index >= attributes->entries.size()) return nullptr;
    return attributes->entries[index].first.c_str();
}
