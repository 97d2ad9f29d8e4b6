// The equaliser's cascade under the run-time choice on x86-64: the baseline (fused operations
// in double) and the AVX2 kernel give the same chain output bit for bit, and the kernel that
// runs follows the choice.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "eq/band_cascade.h"
#include "eq/stereo_eq.h"
#include "simd/dispatch.h"
#include "support/bits.h"
#include "support/eq_records.h"

namespace {

using tesk::simd::Isa;

using support::make_stereo_eq;
using support::same_bits;
using Eq = support::OwnedStereoEq;

// Restores the processor's own level when a test ends.
class CapGuard {
public:
    ~CapGuard() { tesk::simd::cap_dispatch_isa(Isa::avx2_fma); }
};

TEST(CascadeDispatch, RunsTheKernelOfTheChosenLevel) {
    CapGuard guard;
    const bool vector = tesk::simd::dispatch_isa() == Isa::avx2_fma;
    EXPECT_STREQ(tesk::eq::cascade_kernel_name(), vector ? "avx2" : "sse2");
    tesk::simd::cap_dispatch_isa(Isa::baseline);
    EXPECT_STREQ(tesk::eq::cascade_kernel_name(), "sse2");
}

// Two instances fed the same blocks, one forced to the baseline: the whole chain (bands,
// offset gain, RMS pair, limiter) must agree, whatever the processor picked for the other.
TEST(CascadeDispatch, BaselineAndProcessorLevelGiveTheSameChain) {
    CapGuard guard;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), gain(-12.0f, 12.0f);
    const Eq fast = make_stereo_eq(48000);
    const Eq base = make_stereo_eq(48000);
    for (int change = 0; change < 20; ++change) {
        float gains[10];
        for (float &g : gains) g = (rng() % 4 == 0) ? 0.0f : gain(rng);
        stereo_eq_set_gains(fast.get(), gains);
        stereo_eq_set_gains(base.get(), gains);
        for (int block = 0; block < 4; ++block) {
            const int n = (rng() % 2 == 0) ? 1200 : 1 + static_cast<int>(rng() % 300);
            std::vector<float> fl(n), fr(n);
            for (float &x : fl) x = unit(rng);
            for (float &x : fr) x = 0.5f * unit(rng);
            std::vector<float> bl = fl, br = fr;

            tesk::simd::cap_dispatch_isa(Isa::avx2_fma);
            stereo_eq_process(fast.get(), fl.data(), fr.data(), fl.data(), fr.data(), n);
            tesk::simd::cap_dispatch_isa(Isa::baseline);
            stereo_eq_process(base.get(), bl.data(), br.data(), bl.data(), br.data(), n);

            ASSERT_TRUE(same_bits(fl.data(), bl.data(), n * sizeof(float))) << change;
            ASSERT_TRUE(same_bits(fr.data(), br.data(), n * sizeof(float))) << change;
            ASSERT_TRUE(
                same_bits(fast->history_left, base->history_left, sizeof fast->history_left));
            ASSERT_TRUE(
                same_bits(fast->history_right, base->history_right, sizeof fast->history_right));
        }
    }
}

// The vector cascade reads both channels of a frame before writing either; an array passed for
// both channels therefore takes the plain cascade, and the output is what the baseline gives.
TEST(CascadeDispatch, OneArrayForBothChannelsMatchesTheBaseline) {
    CapGuard guard;
    const float gains[10] = {3, -2, 4, 1.5f, -3, 2, 5, -1, 2.5f, 3.5f};
    const Eq fast = make_stereo_eq(48000);
    const Eq base = make_stereo_eq(48000);
    stereo_eq_set_gains(fast.get(), const_cast<float *>(gains));
    stereo_eq_set_gains(base.get(), const_cast<float *>(gains));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> a(480), b;
    for (float &x : a) x = unit(rng);
    b = a;
    stereo_eq_process(fast.get(), a.data(), a.data(), a.data(), a.data(), 480);
    tesk::simd::cap_dispatch_isa(Isa::baseline);
    stereo_eq_process(base.get(), b.data(), b.data(), b.data(), b.data(), 480);
    EXPECT_TRUE(same_bits(a.data(), b.data(), a.size() * sizeof(float)));
}

// Whether the upper halves of the YMM registers hold state (XGETBV with ECX = 1, bit 2), or
// nothing where the processor cannot tell.
std::optional<bool> upper_halves_in_use() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) == 0 || (eax & 4u) == 0) {
        return std::nullopt;
    }
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & 4u) != 0;
}

// The dynamics after the cascade are SSE code, which runs at about half speed while the upper
// halves are in use: the AVX2 kernel must hand them back cleared, at every band count, block
// size and in both shapes.
TEST(CascadeDispatch, TheVectorKernelLeavesTheUpperHalvesCleared) {
    if (tesk::simd::dispatch_isa() != Isa::avx2_fma) GTEST_SKIP() << "no AVX2 kernel here";
    if (!upper_halves_in_use()) GTEST_SKIP() << "the processor does not report the state";
    for (int count = 1; count <= 10; ++count) {
        float gains[10] = {};
        for (int band = 0; band < count; ++band) gains[band] = 2.0f + static_cast<float>(band);
        const Eq eq = make_stereo_eq(48000);
        stereo_eq_set_gains(eq.get(), gains);
        for (const int n : {3, 64, 1200}) {
            std::vector<float> left(n, 0.25f), right(n, -0.25f), frames(2 * n, 0.5f);
            asm volatile("vzeroupper");
            stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(), n);
            EXPECT_EQ(upper_halves_in_use(), false) << count << " bands, " << n << " frames";
            asm volatile("vzeroupper");
            stereo_eq_process_interleaved(eq.get(), frames.data(), frames.data(), left.data(),
                                          right.data(), n);
            EXPECT_EQ(upper_halves_in_use(), false) << count << " bands, " << n << " frames";
        }
    }
}

}  // namespace
