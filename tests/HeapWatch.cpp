#include "tests/HeapWatch.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define GRIDS_HEAP_HOOKS 1
// The sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                              void (*free_hook)(const volatile void *));
std::size_t __sanitizer_get_allocated_size(const volatile void *block);
}
#endif

namespace {

// Plain data in static TLS: reading it takes no allocation, so malloc itself may use it.
struct Count {
    bool active;
    std::int64_t held;
    std::int64_t peak;
};
__attribute__((tls_model("initial-exec"))) thread_local Count tCount;

void taken(std::size_t bytes) {
    if (!tCount.active) return;
    tCount.held += static_cast<std::int64_t>(bytes);
    tCount.peak = std::max(tCount.peak, tCount.held);
}

void given(std::size_t bytes) {
    if (tCount.active) tCount.held -= static_cast<std::int64_t>(bytes);
}

}  // namespace

#ifdef GRIDS_HEAP_HOOKS

namespace {
void onMalloc(const volatile void *, std::size_t size) { taken(size); }
void onFree(const volatile void *block) {
    if (block != nullptr) given(__sanitizer_get_allocated_size(block));
}
[[maybe_unused]] const bool kHooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}  // namespace

#else

// glibc lets a program replace its allocator: the library's own calls come here too.
// Sizes are the blocks' usable sizes, the same on the way in and on the way out.
extern "C" {
void *__libc_malloc(std::size_t size);
void __libc_free(void *block);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);

void *malloc(std::size_t size) {
    void *block = __libc_malloc(size);
    if (block != nullptr) taken(malloc_usable_size(block));
    return block;
}

void free(void *block) {
    if (block != nullptr) given(malloc_usable_size(block));
    __libc_free(block);
}

void *calloc(std::size_t count, std::size_t size) {
    void *block = __libc_calloc(count, size);
    if (block != nullptr) taken(malloc_usable_size(block));
    return block;
}

void *realloc(void *block, std::size_t size) {
    const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
    void *moved = __libc_realloc(block, size);
    if (moved != nullptr) {
        given(before);
        taken(malloc_usable_size(moved));
    } else if (size == 0) {
        given(before);  // glibc frees the block
    }
    return moved;
}

void *memalign(std::size_t alignment, std::size_t size) {
    void *block = __libc_memalign(alignment, size);
    if (block != nullptr) taken(malloc_usable_size(block));
    return block;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void **result, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}
}

#endif

HeapWatch::HeapWatch() { tCount = Count{true, 0, 0}; }

HeapWatch::~HeapWatch() { tCount.active = false; }

std::int64_t HeapWatch::peak() const { return tCount.peak; }

std::int64_t HeapWatch::held() const { return tCount.held; }
