// Watches the heap of the test program, the effect's calls from inside libtesk_eq.so included:
// counts the heap calls (malloc, calloc, realloc, the aligned forms, free) that the calling
// thread makes between arm and disarm, and the bytes held on the heap. Without a sanitizer the
// program defines the allocator's entry points itself and forwards them to the C library's;
// under a sanitizer, whose runtime owns those names, it uses the runtime's hooks and counters.
#pragma once

#include <cstddef>

namespace reliability {

struct HeapCalls {
    size_t allocations = 0;
    size_t frees = 0;
    size_t total() const { return allocations + frees; }
};

void arm_allocation_probe();
HeapCalls disarm_allocation_probe();

// Bytes held on the heap right now, by every thread: exact, unlike the allocator's statistics,
// which count the chunks it keeps cached for reuse as held.
size_t heap_in_use();

}  // namespace reliability
