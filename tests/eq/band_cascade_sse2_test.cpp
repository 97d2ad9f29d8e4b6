// The baseline x86-64 cascade (fused multiply-adds in double, an exact second try where a sum
// lies on a float midpoint) against the plain cascade with the C library's fmaf, bit for bit:
// designed bands, sums built to be rounded twice (in float's normal range and below it), the
// decaying tail into subnormal values, silence and non-finite samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "eq/band_cascade.h"
#include "eq/stereo_eq.h"
#include "simd/fma_sse2.h"
#include "support/bits.h"
#include "support/eq_records.h"

namespace {

using tesk::eq::ActiveBands;
using Eq = support::OwnedStereoEq;

struct LibmFma {
    static float scalar_mul_add(float a, float b, float c) { return std::fmaf(a, b, c); }
};

// Bands with the given coefficients (their memory in the record), all active.
struct Bank {
    std::vector<std::array<float, 5>> coef;
    std::vector<std::array<float, 4>> left, right;

    explicit Bank(std::vector<std::array<float, 5>> c)
        : coef(std::move(c)), left(coef.size()), right(coef.size()) {}
    ActiveBands bands() {
        ActiveBands b{};
        for (size_t j = 0; j < coef.size(); ++j) {
            b.coef[b.count] = coef[j].data();
            b.history_left[b.count] = left[j].data();
            b.history_right[b.count] = right[j].data();
            ++b.count;
        }
        return b;
    }
};

// The designed coefficients of `count` bands of a ten-band equaliser with random gains.
Bank designed_bank(std::mt19937 &rng, int count, int rate) {
    Eq eq = support::make_stereo_eq(rate);
    std::uniform_real_distribution<float> gain(-15.0f, 15.0f);
    float gains[10];
    for (float &g : gains) g = gain(rng);
    stereo_eq_set_gains(eq.get(), gains);
    std::vector<std::array<float, 5>> coef;
    for (int band = 0; band < 10 && static_cast<int>(coef.size()) < count; ++band) {
        if (eq->band_active[band] != 1) continue;
        std::array<float, 5> c;
        std::memcpy(c.data(), eq->coef[band], sizeof c);
        coef.push_back(c);
    }
    return Bank(coef);
}

using support::same_sample;

::testing::AssertionResult same_samples(const std::vector<float> &a, const std::vector<float> &b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_sample(a[i], b[i])) {
            return ::testing::AssertionFailure()
                   << "[" << i << "]: " << std::hexfloat << a[i] << " vs plain " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_memory(const Bank &a, const Bank &b) {
    for (size_t j = 0; j < a.coef.size(); ++j) {
        for (int h = 0; h < 4; ++h) {
            if (!same_sample(a.left[j][h], b.left[j][h]) ||
                !same_sample(a.right[j][h], b.right[j][h])) {
                return ::testing::AssertionFailure() << "band " << j << " memory " << h;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// One bank run by the plain cascade and one by the kernel, in both of its shapes, block after
// block from the same memory.
class Twins {
public:
    explicit Twins(const Bank &bank) : plain_(bank), planar_(bank), interleaved_(bank) {}

    ::testing::AssertionResult run(const std::vector<float> &left, const std::vector<float> &right,
                                   float gain) {
        const int n = static_cast<int>(left.size());
        std::vector<float> pl = left, pr = right, vl = left, vr = right;
        std::vector<float> il(left.size()), ir(left.size()), frames(2 * left.size());
        for (size_t k = 0; k < left.size(); ++k) {
            frames[2 * k] = left[k];
            frames[2 * k + 1] = right[k];
        }
        tesk::eq::run_cascade_plain<LibmFma>(plain_.bands(), pl.data(), pr.data(), n, gain);
        tesk::eq::run_cascade_sse2(planar_.bands(), vl.data(), vr.data(), n, gain);
        tesk::eq::run_cascade_sse2(interleaved_.bands(), frames.data(), il.data(), ir.data(), n,
                                   gain);
        for (const auto &result : {same_samples(vl, pl), same_samples(vr, pr), same_samples(il, pl),
                                   same_samples(ir, pr), same_memory(planar_, plain_),
                                   same_memory(interleaved_, plain_)}) {
            if (!result) return result;
        }
        return ::testing::AssertionSuccess();
    }

private:
    Bank plain_, planar_, interleaved_;
};

std::vector<float> noise(std::mt19937 &rng, size_t n, float amplitude) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> s(n);
    for (float &x : s) x = amplitude * unit(rng);
    return s;
}

class BandCascadeSse2 : public ::testing::TestWithParam<int> {};

// Block sizes around the kernel's chunks of frames, its parts of a second try and odd ends.
TEST_P(BandCascadeSse2, DesignedBandsMatchThePlainCascadeOverManyBlocks) {
    const int count = GetParam();
    std::mt19937 rng(300u + static_cast<unsigned>(count));
    for (int rate : {32000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        Twins twins(designed_bank(rng, count, rate));
        for (int n : {1, 2, 3, 5, 31, 32, 33, 64, 255, 256, 257, 513, 1200, 4099}) {
            SCOPED_TRACE(n);
            const float amplitude = (rng() % 4 == 0) ? 4.0f : 0.5f;
            ASSERT_TRUE(twins.run(noise(rng, n, amplitude), noise(rng, n, amplitude), 0.8f));
        }
    }
}

// A loud block, then silence long enough for the memory to decay into subnormal values and
// the limit cycles there; then non-finite samples, which stay in the memory as they do in the
// plain cascade (the equaliser resets such bands afterwards).
TEST_P(BandCascadeSse2, DecayIntoSubnormalsSilenceAndNonFiniteSamplesMatch) {
    const int count = GetParam();
    std::mt19937 rng(700u + static_cast<unsigned>(count));
    for (int rate : {44100, 48000}) {
        Twins twins(designed_bank(rng, count, rate));
        const std::vector<float> silence(4800, 0.0f);
        ASSERT_TRUE(twins.run(noise(rng, 1200, 1.0f), noise(rng, 1200, 1.0f), 1.0f));
        for (int block = 0; block < 120; ++block) {
            ASSERT_TRUE(twins.run(silence, silence, 1.0f)) << block;
        }
        std::vector<float> left = noise(rng, 300, 0.5f), right = noise(rng, 300, 0.5f);
        left[150] = NAN;
        right[299] = INFINITY;
        right[0] = -INFINITY;
        ASSERT_TRUE(twins.run(left, right, 1.0f));
    }
    Twins quiet(designed_bank(rng, count, 48000));
    const std::vector<float> silence(1000, 0.0f);
    ASSERT_TRUE(quiet.run(silence, silence, 0.5f));
}

INSTANTIATE_TEST_SUITE_P(ActiveBands, BandCascadeSse2, ::testing::Range(1, 11),
                         [](const auto &param_info) {
                             return std::to_string(param_info.param) + "_bands";
                         });

// Sums whose double lies on a float midpoint, where the float from the double is not fmaf's:
// b1 * x1 + b0 * x with b0 = 1 and the other coefficients 0, the pair at a few places in
// the block (inside a chunk, across chunks, the last frame), in one channel or both, the band
// alone and before designed bands.
struct RoundedTwice {
    float b1, x1, x;
};

// 1 + 2^-24 + 2^-54: its double is the midpoint 1 + 2^-24, fmaf gives 1 + 2^-23.
constexpr RoundedTwice kNormal = {1025.0f / 1024.0f, 0x1.ff802p-25f, 1.0f};
// 2^-130 + 2^-150 + 2^-186, below 2^-126 where the floats are 2^-149 apart: its double is the
// midpoint 2^-130 + 2^-150. The coefficient's lowest bit (2^-52) lets the product have bits
// below 2^-179, and x1 is small enough for that.
constexpr RoundedTwice kSubnormal = {0x1.001p-40f, 0x1.ffe002p-111f, 0x1p-130f};

TEST(BandCascadeSse2Sums, SumsRoundedTwiceAreDoneExactly) {
    for (const RoundedTwice r : {kNormal, kSubnormal}) {
        const double sum = static_cast<double>(r.b1) * r.x1 + r.x;
        ASSERT_NE(static_cast<float>(sum), std::fmaf(r.b1, r.x1, r.x)) << "not a real case";
    }
    std::mt19937 rng(11);
    for (const RoundedTwice r : {kNormal, kSubnormal}) {
        for (const int place : {1, 100, 255, 256, 257, 599}) {
            for (const bool both : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hexfloat << r.x1 << " at " << place
                                                << (both ? " in both" : " in left"));
                std::vector<float> left(600, 0.0f), right(600, 0.0f);
                left[place - 1] = r.x1;
                left[place] = r.x;
                if (both) right = left;
                const std::array<float, 5> built = {1.0f, r.b1, 0.0f, 0.0f, 0.0f};
                Twins alone(Bank({built}));
                ASSERT_TRUE(alone.run(left, right, 1.0f));
                Bank bank = designed_bank(rng, 3, 48000);
                bank.coef.front() = built;
                Twins first(bank);
                ASSERT_TRUE(first.run(left, right, 1.0f));
            }
        }
    }
}

// The test of the fast path on directed doubles: midpoints between floats in float's normal
// range (the overflow threshold included) and nothing else.
TEST(BandCascadeSse2Sums, MidpointTestMatchesMidpointsOnly) {
    struct Case {
        double value;
        bool midpoint;
    };
    const Case cases[] = {
        {1.0 + 0x1p-24, true},
        {-(1.0 + 0x1p-24), true},
        {1.0 + 3 * 0x1p-24, true},
        {0x1p-126 + 0x1p-150, true},
        {0x1p128 - 0x1p103, true},
        {0x1.fffffep127, false},
        {1.0 + 0x1p-24 + 0x1p-52, false},
        {1.0 + 0x1p-24 - 0x1p-52, false},
        {1.0, false},
        {1.0 + 0x1p-23, false},
        {0.0, false},
        {-0.0, false},
        {0x1p-130 + 0x1p-150, false},  // below 2^-126: not seen (the kernel keeps those exact)
        {INFINITY, false},
        {static_cast<double>(NAN), false},
    };
    for (const Case &c : cases) {
        const __m128i m =
            tesk::simd::sse2::float_midpoints(_mm_set_pd(0.5, c.value), _mm_set_pd(c.value, 2.0));
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), m);
        const int32_t expected = c.midpoint ? -1 : 0;
        EXPECT_EQ(lanes[0], expected) << std::hexfloat << c.value;
        EXPECT_EQ(lanes[1], 0);
        EXPECT_EQ(lanes[2], 0);
        EXPECT_EQ(lanes[3], expected) << std::hexfloat << c.value;
    }
}

}  // namespace
