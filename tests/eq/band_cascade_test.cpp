// The vector band cascade against the plain band-at-a-time cascade, bit for bit: both schedules
// at every vector width (the scalar twin at one, two and four pairs) and this machine's own
// vector code, every number of active bands, block sizes around the wavefront's depth, memory
// carried over blocks.
#include "eq/band_cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cascade_twins.h"
#include "eq/stereo_eq.h"
#include "simd/vec.h"
#include "simd/vec_scalar.h"
#include "support/bits.h"
#include "support/eq_records.h"

#if defined(TESK_EQ_X86_DISPATCH)
#include "simd/dispatch.h"
#endif

namespace {

using tesk::eq::ActiveBands;
using Cascade = void (*)(const ActiveBands &, float *, float *, int, float);

struct LibmFma {
    static float scalar_mul_add(float a, float b, float c) { return std::fmaf(a, b, c); }
};

struct Kernel {
    std::string name;
    Cascade run;
};

std::vector<Kernel> vector_kernels() {
    using namespace tesk::simd;
    using namespace cascade_twins;
    // Both schedules on the twin, whichever this machine's vector code takes.
    std::vector<Kernel> kernels = {
        {"twin by steps, 1 pair", by_steps<1>()},  {"twin by steps, 2 pairs", by_steps<2>()},
        {"twin by steps, 4 pairs", by_steps<4>()}, {"twin by turns, 1 pair", by_turns<1>()},
        {"twin by turns, 2 pairs", by_turns<2>()}, {"twin by turns, 4 pairs", by_turns<4>()},
    };
#if defined(TESK_EQ_X86_DISPATCH)
    if (dispatch_isa() == Isa::avx2_fma) kernels.push_back({"avx2", tesk::eq::run_cascade_avx2});
#elif !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)
    kernels.push_back({"neon", tesk::eq::run_cascade_neon});
#endif
    return kernels;
}

using Eq = support::OwnedStereoEq;
using support::make_stereo_eq;

// A designed equaliser whose active bands are `count` of the ten, chosen at random.
Eq designed_eq(std::mt19937 &rng, int count, int rate) {
    Eq eq = make_stereo_eq(rate);
    std::array<int, 10> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::shuffle(order.begin(), order.end(), rng);
    std::uniform_real_distribution<float> gain(-24.0f, 24.0f);
    float gains[10] = {};
    for (int i = 0; i < count; ++i) {
        float g = 0.0f;
        while (std::fabs(g) < 0.1f) g = gain(rng);
        gains[order[i]] = g;
    }
    stereo_eq_set_gains(eq.get(), gains);
    return eq;
}

ActiveBands bands_of(stereo_eq_t *eq) {
    ActiveBands bands{};
    for (int band = 0; band < kEqBands; ++band) {
        if (eq->band_active[band] != 1) continue;
        bands.coef[bands.count] = eq->coef[band];
        bands.history_left[bands.count] = eq->history_left[band];
        bands.history_right[bands.count] = eq->history_right[band];
        ++bands.count;
    }
    return bands;
}

using support::same_sample;

::testing::AssertionResult same_samples(const std::vector<float> &a, const std::vector<float> &b,
                                        const char *what) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_sample(a[i], b[i])) {
            return ::testing::AssertionFailure()
                   << what << "[" << i << "]: " << a[i] << " vs plain " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_memory(const stereo_eq_t *a, const stereo_eq_t *b) {
    for (int band = 0; band < kEqBands; ++band) {
        for (int h = 0; h < 4; ++h) {
            if (!same_sample(a->history_left[band][h], b->history_left[band][h]) ||
                !same_sample(a->history_right[band][h], b->history_right[band][h])) {
                return ::testing::AssertionFailure() << "band " << band << " memory " << h;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<float> noise(std::mt19937 &rng, size_t n, float amplitude) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> s(n);
    for (float &x : s) x = amplitude * unit(rng);
    return s;
}

// Block sizes that meet every part of the wavefront: the shortest it takes (two frames; a
// single frame goes to another cascade), shorter than its depth (no band-0 frame in the loop),
// around the depth and each remainder after whole turns, and long blocks.
std::vector<int> block_sizes(int bands) {
    const int depth = 2 * (bands - 1);
    std::vector<int> sizes = {2, 3, 5, 64, 1200, 4099};
    for (int extra = -1; extra <= 9; ++extra) {
        if (depth + extra >= 2) sizes.push_back(depth + extra);
    }
    return sizes;
}

class BandCascade : public ::testing::TestWithParam<int> {};

TEST_P(BandCascade, EveryWidthMatchesThePlainCascadeOverManyBlocks) {
    const int count = GetParam();
    for (const Kernel &kernel : vector_kernels()) {
        SCOPED_TRACE(kernel.name);
        std::mt19937 rng(1000u + static_cast<unsigned>(count));
        for (int rate : {44100, 48000, 96000}) {
            SCOPED_TRACE(rate);
            Eq plain = designed_eq(rng, count, rate);
            Eq vector = make_stereo_eq(rate);
            std::memcpy(vector->band_active, plain->band_active, sizeof plain->band_active);
            std::memcpy(vector->coef, plain->coef, sizeof plain->coef);
            const ActiveBands plain_bands = bands_of(plain.get());
            const ActiveBands vector_bands = bands_of(vector.get());
            ASSERT_EQ(plain_bands.count, count);

            const float gain = 0.7f + 0.01f * static_cast<float>(count);
            for (int n : block_sizes(count)) {
                SCOPED_TRACE(testing::Message() << n << " frames");
                const float amplitude = (rng() % 4 == 0) ? 4.0f : 0.5f;
                std::vector<float> pl = noise(rng, n, amplitude), pr = noise(rng, n, amplitude);
                std::vector<float> vl = pl, vr = pr;
                tesk::eq::run_cascade_plain<LibmFma>(plain_bands, pl.data(), pr.data(), n, gain);
                kernel.run(vector_bands, vl.data(), vr.data(), n, gain);
                ASSERT_TRUE(same_samples(vl, pl, "left"));
                ASSERT_TRUE(same_samples(vr, pr, "right"));
                ASSERT_TRUE(same_memory(vector.get(), plain.get()));
            }
        }
    }
}

// Memory as a caller may leave it, each band's own (a band's x1, x2 need not be the outputs of
// the band before it): the wavefront puts each band's memory in at its first frame.
TEST_P(BandCascade, ArbitraryMemoryIsTakenAsItStands) {
    const int count = GetParam();
    for (const Kernel &kernel : vector_kernels()) {
        SCOPED_TRACE(kernel.name);
        std::mt19937 rng(500u + static_cast<unsigned>(count));
        Eq plain = designed_eq(rng, count, 48000);
        Eq vector(static_cast<stereo_eq_t *>(stereo_eq_init(48000)));
        std::memcpy(vector->band_active, plain->band_active, sizeof plain->band_active);
        std::memcpy(vector->coef, plain->coef, sizeof plain->coef);
        for (int n : block_sizes(count)) {
            SCOPED_TRACE(testing::Message() << n << " frames");
            const std::vector<float> memory = noise(rng, 2 * kEqBands * 4, 0.8f);
            std::memcpy(plain->history_left, memory.data(), sizeof plain->history_left);
            std::memcpy(plain->history_right, memory.data() + kEqBands * 4,
                        sizeof plain->history_right);
            std::memcpy(vector->history_left, plain->history_left, sizeof plain->history_left);
            std::memcpy(vector->history_right, plain->history_right, sizeof plain->history_right);
            std::vector<float> pl = noise(rng, n, 0.5f), pr = noise(rng, n, 0.5f);
            std::vector<float> vl = pl, vr = pr;
            tesk::eq::run_cascade_plain<LibmFma>(bands_of(plain.get()), pl.data(), pr.data(), n,
                                                 0.9f);
            kernel.run(bands_of(vector.get()), vl.data(), vr.data(), n, 0.9f);
            ASSERT_TRUE(same_samples(vl, pl, "left"));
            ASSERT_TRUE(same_samples(vr, pr, "right"));
            ASSERT_TRUE(same_memory(vector.get(), plain.get()));
        }
    }
}

// Non-finite samples take the same path through both schedules; the bands' memory then holds
// the same non-finite values, which stereo_eq_process resets afterwards.
TEST_P(BandCascade, NonFiniteSamplesGiveTheSameOutput) {
    const int count = GetParam();
    for (const Kernel &kernel : vector_kernels()) {
        SCOPED_TRACE(kernel.name);
        std::mt19937 rng(77u + static_cast<unsigned>(count));
        Eq plain = designed_eq(rng, count, 48000);
        Eq vector = make_stereo_eq(48000);
        std::memcpy(vector->band_active, plain->band_active, sizeof plain->band_active);
        std::memcpy(vector->coef, plain->coef, sizeof plain->coef);
        for (int n : {7, 240}) {
            std::vector<float> pl = noise(rng, n, 0.5f), pr = noise(rng, n, 0.5f);
            pl[n / 2] = NAN;
            pr[n - 1] = INFINITY;
            pr[0] = -INFINITY;
            std::vector<float> vl = pl, vr = pr;
            tesk::eq::run_cascade_plain<LibmFma>(bands_of(plain.get()), pl.data(), pr.data(), n,
                                                 1.0f);
            kernel.run(bands_of(vector.get()), vl.data(), vr.data(), n, 1.0f);
            ASSERT_TRUE(same_samples(vl, pl, "left"));
            ASSERT_TRUE(same_samples(vr, pr, "right"));
            ASSERT_TRUE(same_memory(vector.get(), plain.get()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ActiveBands, BandCascade, ::testing::Range(1, 11),
                         [](const auto &param_info) {
                             return std::to_string(param_info.param) + "_bands";
                         });

// The choice of the cascade: a block that no wavefront takes (one frame, no band, one array for
// both channels) goes to a cascade that takes any, and a block of two frames or more to this
// machine's kernel. The outputs of the single-frame blocks are compared with the models
// through the whole chain (stereo_eq_vs_model_test).
TEST(CascadeChoice, BlocksThatNoWavefrontTakesGoElsewhere) {
    using tesk::eq::CascadeBlock;
    const std::string kernel = tesk::eq::cascade_kernel_name();
    const auto name_of = [](CascadeBlock block) {
        return std::string(tesk::eq::choose_cascade(block).name);
    };
    for (const CascadeBlock block :
         {CascadeBlock{10, 1, false}, CascadeBlock{0, 1200, false}, CascadeBlock{10, 1200, true}}) {
        SCOPED_TRACE(testing::Message() << block.bands << " bands, " << block.frames
                                        << " frames, shared " << block.shared_channels);
        EXPECT_NE(name_of(block), "avx2");
        EXPECT_NE(name_of(block), "neon");
        if (block.shared_channels) {
            EXPECT_EQ(name_of(block), "plain");
        }
    }
    for (int bands = 1; bands <= 10; ++bands) {
        EXPECT_EQ(name_of({bands, 2, false}), kernel);
        EXPECT_EQ(name_of({bands, 4099, false}), kernel);
    }
}

}  // namespace
