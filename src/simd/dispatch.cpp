#include "simd/dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tesk::simd {

namespace {

constexpr int kUndecided = -1;

// Constant-initialised, so there is no guard (and no lock) on first use. Two threads deciding
// at once store the same value.
std::atomic<int> decided{kUndecided};
std::atomic<int> cap{static_cast<int>(Isa::avx2_fma)};

Isa detect() {
    __builtin_cpu_init();
    const bool hardware = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const char *requested = std::getenv("TESK_EQ_ISA");
    const bool baseline_requested = requested != nullptr && std::strcmp(requested, "baseline") == 0;
    return hardware && !baseline_requested ? Isa::avx2_fma : Isa::baseline;
}

}  // namespace

Isa dispatch_isa() {
    int level = decided.load(std::memory_order_relaxed);
    if (level == kUndecided) {
        level = static_cast<int>(detect());
        decided.store(level, std::memory_order_relaxed);
    }
    const int limit = cap.load(std::memory_order_relaxed);
    return static_cast<Isa>(level < limit ? level : limit);
}

void cap_dispatch_isa(Isa level) {
    cap.store(static_cast<int>(level), std::memory_order_relaxed);
}

}  // namespace tesk::simd
