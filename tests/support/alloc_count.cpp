// Counting replacements of the allocation functions. They forward to glibc's
// own allocator, so what they return is freed the usual way, and each
// allocation is counted once.
#include "support/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

#ifdef KELVER_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}
#endif

namespace {

std::atomic<long> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

void* uncounted_malloc(std::size_t size) {
#ifdef KELVER_COUNT_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

// As the library's own: on failure the new handler runs, and only without
// one is std::bad_alloc thrown.
void* counted_new(std::size_t size) {
    count();
    for (;;) {
        void* block = uncounted_malloc(size ? size : 1);
        if (block) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

long allocations_so_far() { return allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

#ifdef KELVER_COUNT_MALLOC
extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t number, std::size_t size) {
    count();
    return __libc_calloc(number, size);
}
void* realloc(void* block, std::size_t size) {
    count();
    return __libc_realloc(block, size);
}
}
#endif
