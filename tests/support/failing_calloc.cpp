/*
 * Defines calloc and free for the whole program, forwarding to the C library's own versions. While
 * a FailingCalloc has the seam armed, calloc counts its calls, fails the chosen one and records
 * the blocks it returns, and free strikes them off. Both work on one global record, which calls
 * and outstanding read.
 */
#include "support/failing_calloc.h"

#include <cstddef>

extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *block);

namespace {

constexpr int kMaxTracked = 64;

struct Seam {
    bool armed = false;
    int countdown = 0;
    int calls = 0;
    void *live[kMaxTracked] = {};
};

Seam seam;

[[maybe_unused]] void track(void *block) {
    for (void *&slot : seam.live) {
        if (slot == nullptr) {
            slot = block;
            return;
        }
    }
}

[[maybe_unused]] void untrack(void *block) {
    for (void *&slot : seam.live) {
        if (slot == block) {
            slot = nullptr;
            return;
        }
    }
}

}  // namespace

#if !TESK_TEST_SANITIZED
extern "C" void *calloc(size_t count, size_t size) {
    if (!seam.armed) {
        return __libc_calloc(count, size);
    }
    ++seam.calls;
    // With fail_at 3 the countdown reaches 0 on the third call, which returns null; later calls
    // see 0 and succeed.
    if (seam.countdown > 0 && --seam.countdown == 0) {
        return nullptr;
    }
    void *block = __libc_calloc(count, size);
    if (block != nullptr) {
        track(block);
    }
    return block;
}

extern "C" void free(void *block) {
    if (seam.armed && block != nullptr) {
        // A block allocated before arming matches no slot and changes nothing.
        untrack(block);
    }
    __libc_free(block);
}
#endif

namespace test_seam {

FailingCalloc::FailingCalloc(int fail_at) {
    seam = Seam{};
    seam.countdown = fail_at;
    seam.armed = true;
}

FailingCalloc::~FailingCalloc() {
    seam.armed = false;
}

int FailingCalloc::calls() const {
    return seam.calls;
}

int FailingCalloc::outstanding() const {
    int n = 0;
    for (void *slot : seam.live) {
        n += slot != nullptr ? 1 : 0;
    }
    return n;
}

}  // namespace test_seam
