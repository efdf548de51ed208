/*
 * Makes, compares, prints and counts references to 16-byte identifiers. Text is parsed into bytes
 * and handed to the same creator that takes bytes, which gives a counted object with one
 * reference. Constants come from a table shared by the whole process instead, and their flag makes
 * retain and release leave them alone, so callers can treat both kinds alike.
 */
#include "platform/UUID.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

struct UUID {
    UUID(const UUIDBytes &value, bool isConstant) : bytes(value), constant(isConstant) {}

    UUIDBytes bytes;
    std::atomic<int> references{1};
    bool constant;
};

namespace {

bool sameBytes(const UUIDBytes &a, const UUIDBytes &b) { return std::memcmp(a.byte, b.byte, sizeof a.byte) == 0; }

}  // namespace

UUIDRef UUIDCreateFromString(const char *text) {
    // Groups of 8, 4, 4, 4 and 12 hex digits joined by dashes.
    if (text == nullptr || std::strlen(text) != 36) return nullptr;
    UUIDBytes bytes{};
    const char *digit = text;
    for (uint8_t &byte : bytes.byte) {
        // The dashes stand at offsets 8, 13, 18 and 23; the length check above ensures that two
        // characters follow each.
        if (digit - text == 8 || digit - text == 13 || digit - text == 18 || digit - text == 23) {
            if (*digit++ != '-') return nullptr;
        }
        // Parsing stops at the first character that is no hex digit, so "4G" ends one short and is
        // refused.
        if (std::from_chars(digit, digit + 2, byte, 16).ptr != digit + 2) return nullptr;
        digit += 2;
    }
    return UUIDCreateFromUUIDBytes(bytes);
}

UUIDRef UUIDCreateFromUUIDBytes(UUIDBytes bytes) { return new (std::nothrow) UUID(bytes, false); }

UUIDRef UUIDGetConstantUUIDWithBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                                     uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12,
                                     uint8_t b13, uint8_t b14, uint8_t b15) {
    // A handful of constants live for the whole process; a deque keeps their addresses.
    static std::mutex mutex;
    static std::deque<UUID> constants;
    const UUIDBytes bytes{{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}};
    // Held over both search and insertion, or two threads could each add an object for the same
    // bytes.
    const std::lock_guard<std::mutex> lock(mutex);
    for (UUID &constant : constants) {
        if (sameBytes(constant.bytes, bytes)) return &constant;
    }
    try {
        return &constants.emplace_back(bytes, true);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

UUIDBytes UUIDGetUUIDBytes(UUIDRef uuid) { return uuid->bytes; }

bool UUIDEqual(UUIDRef a, UUIDRef b) { return a != nullptr && b != nullptr && sameBytes(a->bytes, b->bytes); }

void UUIDGetString(UUIDRef uuid, char text[37]) {
    const uint8_t *b = uuid->bytes.byte;
    std::snprintf(text, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

UUIDRef UUIDRetain(UUIDRef uuid) {
    if (uuid != nullptr && !uuid->constant) uuid->references.fetch_add(1, std::memory_order_relaxed);
    return uuid;
}

void UUIDRelease(UUIDRef uuid) {
    if (uuid == nullptr || uuid->constant) return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (uuid->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete uuid;
}
