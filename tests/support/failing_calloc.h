// Test seam: this program's calloc can be told to fail its k-th call, and the blocks handed out
// meanwhile are tracked until freed, so a test can check that a failed creation leaves nothing
// allocated.
#pragma once

#include <cstddef>

// A sanitizer's runtime owns calloc and free itself: there the seam is not built, and the tests
// that need it skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TESK_TEST_SANITIZED 1
#endif
#endif
#ifndef TESK_TEST_SANITIZED
#define TESK_TEST_SANITIZED 0
#endif

namespace test_seam {

inline constexpr bool kAvailable = !TESK_TEST_SANITIZED;

class FailingCalloc {
public:
    // The fail_at-th calloc from now (1-based) returns null; 0 fails none.
    explicit FailingCalloc(int fail_at);
    ~FailingCalloc();
    FailingCalloc(const FailingCalloc &) = delete;
    FailingCalloc &operator=(const FailingCalloc &) = delete;

    int calls() const;
    // Blocks handed out since construction and not yet freed.
    int outstanding() const;
};

}  // namespace test_seam
