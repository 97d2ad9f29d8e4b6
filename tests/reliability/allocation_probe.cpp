/*
 * Counts the heap calls a thread makes between arming and disarming the probe, and tracks how many
 * bytes the whole process holds. With a sanitizer allocator the numbers come from its hooks and
 * its own statistics; otherwise this code replaces malloc and its relatives and forwards to the C
 * library's allocator. Arm and disarm must run on the same thread, because the flag and the
 * counters are thread-local.
 */
#include "reliability/allocation_probe.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "reliability/sanitizers.h"

extern "C" {
// Weak, so the program still links when no sanitizer runtime defines these functions.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                              void (*)(const volatile void *))
    __attribute__((weak));
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace reliability {
namespace {

// Initial-exec thread-locals of the program itself: reading them never allocates, which matters
// inside malloc.
__attribute__((tls_model("initial-exec"))) thread_local bool armed = false;
__attribute__((tls_model("initial-exec"))) thread_local size_t allocations = 0;
__attribute__((tls_model("initial-exec"))) thread_local size_t frees = 0;

// Shared by all threads, unlike the counters. It is constant-initialized, so allocations made
// before dynamic initialization are already added correctly.
std::atomic<size_t> live_bytes{0};

void note_allocation() {
    if (armed) ++allocations;
}

void note_free(const volatile void *pointer) {
    // free(nullptr) is valid and releases nothing, so it is not counted.
    if (armed && pointer != nullptr) ++frees;
}

[[maybe_unused]] void sanitizer_malloc_hook(const volatile void *, size_t) {
    note_allocation();
}
[[maybe_unused]] void sanitizer_free_hook(const volatile void *pointer) {
    note_free(pointer);
}

// Its initializer runs during static initialization, so the hooks are in place without a call from
// a test.
[[maybe_unused]] const bool hooks_installed = [] {
    if constexpr (kSanitizerAllocator) {
        return __sanitizer_install_malloc_and_free_hooks(sanitizer_malloc_hook,
                                                         sanitizer_free_hook) != 0;
    }
    return false;
}();

}  // namespace

void arm_allocation_probe() {
    allocations = 0;
    frees = 0;
    armed = true;
}

HeapCalls disarm_allocation_probe() {
    // Disarms before the totals are read, so they stay fixed until the next arming.
    armed = false;
    return {allocations, frees};
}

size_t heap_in_use() {
    if constexpr (kSanitizerAllocator) return __sanitizer_get_current_allocated_bytes();
    // Relaxed order is enough for a plain total that guards no other data.
    return live_bytes.load(std::memory_order_relaxed);
}

}  // namespace reliability

#if !TESK_RELIABILITY_SANITIZER_ALLOCATOR

// The C library's own allocator, under the names it exports for exactly this use.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

void *held(void *pointer) {
    if (pointer != nullptr) {
        // Adds the usable size, which may exceed the request, because release can ask for the same
        // figure again when the block goes.
        reliability::live_bytes.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed);
    }
    return pointer;
}

void release(void *pointer) {
    if (pointer != nullptr) {
        reliability::live_bytes.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
    // Counted before the outcome is known, so failed requests count too.
    reliability::note_allocation();
    return held(__libc_malloc(size));
}

void *calloc(size_t count, size_t size) {
    reliability::note_allocation();
    return held(__libc_calloc(count, size));
}

// A failed realloc keeps the old block, so the count is taken off only once it succeeded.
void *realloc(void *pointer, size_t size) {
    reliability::note_allocation();
    // Must be read before the call, since the old block may no longer exist afterwards.
    const size_t old_size = pointer != nullptr ? malloc_usable_size(pointer) : 0;
    void *moved = __libc_realloc(pointer, size);
    // Null is a failure only for a nonzero size. For size 0 it means the block was freed, so its
    // bytes are subtracted and held adds nothing.
    if (moved == nullptr && size != 0) return nullptr;
    reliability::live_bytes.fetch_sub(old_size, std::memory_order_relaxed);
    return held(moved);
}

void *memalign(size_t alignment, size_t size) {
    reliability::note_allocation();
    return held(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
    reliability::note_allocation();
    return held(__libc_memalign(alignment, size));
}

int posix_memalign(void **result, size_t alignment, size_t size) {
    reliability::note_allocation();
    // 24 is a multiple of 8 but not a power of two: 24 & 23 is 16, so it is refused.
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *pointer = held(__libc_memalign(alignment, size));
    // Errors are returned as the result, and *result keeps its old value.
    if (pointer == nullptr) return ENOMEM;
    *result = pointer;
    return 0;
}

void free(void *pointer) {
    reliability::note_free(pointer);
    // Has to come before __libc_free, as the size of a freed block can no longer be queried.
    release(pointer);
    __libc_free(pointer);
}

}  // extern "C"

#endif
