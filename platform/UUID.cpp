#include "platform/UUID.h"

#include <atomic>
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameBytes(const UUIDBytes &a, const UUIDBytes &b) { return std::memcmp(a.byte, b.byte, sizeof a.byte) == 0; }

}  // namespace

UUIDRef UUIDCreateFromString(const char *text) {
    // 8-4-4-4-12 hex digits.
    if (text == nullptr || std::strlen(text) != 36) return nullptr;
    UUIDBytes bytes{};
    int digits = 0;
    for (int i = 0; i < 36; ++i) {
        const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPlace) {
            if (text[i] != '-') return nullptr;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return nullptr;
        bytes.byte[digits / 2] = static_cast<uint8_t>(bytes.byte[digits / 2] << 4 | value);
        ++digits;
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
    if (uuid->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete uuid;
}
