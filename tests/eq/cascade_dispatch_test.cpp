// The equaliser's cascade under the run-time choice on x86-64: the baseline (fused operations
// in double) and the AVX2 kernel give the same chain output bit for bit, and the kernel that
// runs follows the choice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

}  // namespace
