// The run-time choice of the instruction set on x86-64: it follows the processor, the cap and the
// TESK_EQ_ISA environment variable.
#include "simd/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using tesk::simd::Isa;

bool baseline_requested() {
    const char *requested = std::getenv("TESK_EQ_ISA");
    return requested != nullptr && std::strcmp(requested, "baseline") == 0;
}

TEST(Dispatch, FollowsTheProcessorTheEnvironmentAndTheCap) {
    __builtin_cpu_init();
    const bool hardware = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const Isa expected = hardware && !baseline_requested() ? Isa::avx2_fma : Isa::baseline;
    EXPECT_EQ(tesk::simd::dispatch_isa(), expected);

    tesk::simd::cap_dispatch_isa(Isa::baseline);
    EXPECT_EQ(tesk::simd::dispatch_isa(), Isa::baseline);
    tesk::simd::cap_dispatch_isa(Isa::avx2_fma);
    EXPECT_EQ(tesk::simd::dispatch_isa(), expected);
}

}  // namespace
