// Test seam: this program's calloc can be told to fail its k-th call, and the blocks handed out
// meanwhile are tracked until freed, so a test can check that a failed creation leaves nothing
// allocated.
#pragma once

#include <cstddef>

namespace test_seam {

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
