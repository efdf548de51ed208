// What the calling thread holds on the C heap while a piece of code runs. Every block
// counts, whatever takes it: malloc, calloc, realloc, operator new, the C library's own
// streams, a linked library. Under AddressSanitizer its allocator's hooks count; in other
// builds this test program's malloc family counts and hands every call on to glibc's.
#pragma once

#include <cstdint>

class HeapWatch {
public:
    // Counts from here on, on this thread.
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    // The most bytes held at any moment beyond what was held at the start.
    std::int64_t peak() const;
    // Bytes held now beyond the start: 0 when everything taken was given back.
    std::int64_t held() const;
};
