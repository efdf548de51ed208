// Heap blocks from the C heap, owned by unique_ptr so that no error path frees by hand.
// The gray buffer ends up owned by the image, which releases it with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

struct FreeDeleter {
    void operator()(void *block) const noexcept { std::free(block); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

using GrayBuffer = HeapArray<std::uint8_t>;

// Asks for large pages behind a block of `bytes` bytes: a full tile's buffers would
// otherwise cost thousands of page faults, a large share of the decode.
void adviseLargePages(void *block, std::size_t bytes);

// `count` elements, uninitialised, or null when the size overflows or memory runs out.
// Zero elements still give a (non-null) block.
template <typename T>
HeapArray<T> allocateArray(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    void *block = std::malloc(count == 0 ? 1 : count * sizeof(T));
    if (block != nullptr) adviseLargePages(block, count * sizeof(T));
    return HeapArray<T>(static_cast<T *>(block));
}

// `count` zero-filled elements, or null.
template <typename T>
HeapArray<T> allocateZeroedArray(std::size_t count) {
    void *block = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (block != nullptr && count <= SIZE_MAX / sizeof(T)) adviseLargePages(block, count * sizeof(T));
    return HeapArray<T>(static_cast<T *>(block));
}
