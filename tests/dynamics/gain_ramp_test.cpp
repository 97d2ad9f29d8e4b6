// The dynamic processor's ramp kernel against the plain per-sample loop it stands for, bit for
// bit: the ramp crossing its target at every offset of a block and of its groups, in both
// directions, from every start, in place and not, and the values where the loop's test decides
// (no step, NaN, infinities, steps too small to move the gain, exact ties).
#include "dynamics/gain_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tesk::dynamics::apply_ramp;

// The ramp as the processor's rule states it: the gain moves before it is applied, and the test
// looks at the gain before the step.
float plain_ramp(const float *in, float *out, int32_t begin, int32_t n, float gain, float target,
                 float step) {
    for (int32_t i = begin; i < n; ++i) {
        if ((step > 0.0f && target > gain) || (step < 0.0f && target < gain)) {
            gain = gain + step;
        } else {
            gain = target;
        }
        out[i] = in[i] * gain;
    }
    return gain;
}

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Case {
    float gain, target, step;
};

std::string describe(const Case &c, int32_t begin, int32_t n) {
    return "gain " + std::to_string(c.gain) + " target " + std::to_string(c.target) + " step " +
           std::to_string(c.step) + " begin " + std::to_string(begin) + " n " + std::to_string(n);
}

// Both forms on one input, in place and out of place; samples before `begin` stay untouched.
void expect_same(const Case &c, const std::vector<float> &in, int32_t begin) {
    const int32_t n = static_cast<int32_t>(in.size());
    std::vector<float> expected(in.size(), -7.0f), out(in.size(), -7.0f), in_place = in;
    const float expected_gain =
        plain_ramp(in.data(), expected.data(), begin, n, c.gain, c.target, c.step);
    const float gain = apply_ramp(in.data(), out.data(), begin, n, c.gain, c.target, c.step);
    const float in_place_gain =
        apply_ramp(in_place.data(), in_place.data(), begin, n, c.gain, c.target, c.step);
    ASSERT_EQ(bits(gain), bits(expected_gain)) << describe(c, begin, n);
    ASSERT_EQ(bits(in_place_gain), bits(expected_gain)) << describe(c, begin, n);
    for (int32_t i = 0; i < n; ++i) {
        const float want = i < begin ? in[i] : expected[i];
        ASSERT_EQ(bits(out[i]), i < begin ? bits(-7.0f) : bits(want))
            << describe(c, begin, n) << " sample " << i;
        ASSERT_EQ(bits(in_place[i]), bits(want)) << describe(c, begin, n) << " sample " << i;
    }
}

std::vector<float> input(int32_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float &v : x) v = unit(rng);
    return x;
}

// Steps of 1/64 from 0 (exact), so that the ramp's last step falls on the sample chosen: past
// the target by part of a step, or landing on it exactly (the test then fails on the target).
TEST(GainRamp, CrossesItsTargetAtEveryOffset) {
    for (int32_t n : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 40}) {
        const std::vector<float> in = input(n, static_cast<unsigned>(n));
        for (int32_t begin = 0; begin <= 5 && begin <= n; ++begin) {
            for (int32_t k = 0; k <= n + 1; ++k) {
                for (const float part : {0.0f, 0.25f, 0.5f, 0.99f}) {
                    const float distance = (static_cast<float>(k) + part) / 64.0f;
                    for (const float sign : {1.0f, -1.0f}) {
                        const Case c{0.5f, 0.5f + sign * distance, sign / 64.0f};
                        expect_same(c, in, begin);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST(GainRamp, ValuesWhereTheTestDecides) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kMax = std::numeric_limits<float>::max();
    const Case cases[] = {
        {0.5f, 0.7f, 0.0f},
        {0.5f, 0.7f, -0.0f},
        {0.5f, 0.7f, kNaN},
        {0.5f, kNaN, 0.01f},
        {kNaN, 0.7f, 0.01f},
        {0.5f, kInf, 0.01f},
        {0.5f, -kInf, -0.01f},
        {kMax, kInf, kMax / 4.0f},  // overflows to infinity on the way
        {0.5f, 0.7f, kInf},
        {-kInf, 0.7f, 0.01f},
        {0.7f, 0.5f, 0.01f},                  // a step away from the target: no ramp
        {0.5f, 0.6f, 1e-9f},                  // too small to move the gain: it never arrives
        {0.5f, 0.6f, std::ldexp(1.0f, -25)},  // half an ulp of 0.5: a tie, to even
        {0.75f, 0.9f, std::ldexp(3.0f, -25)},
        {0.9999f, 0.5f, -std::ldexp(1.0f, -25)},
        {1.0f, 0.5f, -std::ldexp(1.0f, -25)},  // half an ulp below 1.0, a quarter above
        {0.25f, 0.2500001f, 1e-8f},
        {-0.5f, 0.0f, 0.0625f},
        {0.0f, 1e-40f, 1e-45f},  // subnormal gains
    };
    for (const Case &c : cases) {
        for (int32_t n : {5, 8, 13, 64, 1200}) {
            expect_same(c, input(n, 3), 0);
            expect_same(c, input(n, 4), 3);
            if (HasFatalFailure()) return;
        }
    }
}

// Where the gains' rounding decides: steps at and next to half a multiple of the spacing (ties,
// which go to the even gain), from gains a few spacings from a power of two, so that the ramp
// crosses into the next binade (where the spacing doubles or halves) at many offsets.
TEST(GainRamp, TiesAndBinadeEdges) {
    for (const float edge : {0.5f, 1.0f, 0.125f, 2.0f}) {
        for (int away = -6; away <= 6; ++away) {
            // `away` spacings below (negative) or above the edge.
            float g = edge;
            for (int k = 0; k < std::abs(away); ++k) g = std::nextafter(g, away < 0 ? 0.0f : 4.0f);
            const float spacing = std::ldexp(1.0f, std::ilogb(g) - 23);
            for (const float m : {0.0f, 1.0f, 2.0f, 7.0f}) {
                for (const float off : {0.0f, 1.0f / 1024.0f, -1.0f / 1024.0f}) {
                    for (const float sign : {1.0f, -1.0f}) {
                        const float step = sign * (m + 0.5f + off) * spacing;
                        const Case c{g, g + sign * 128.0f * std::fabs(step), step};
                        expect_same(c, input(40, 5), 0);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// Ramps as the processor makes them: a difference spread over a ramp of some milliseconds, from
// gains across the binades, over blocks of every size.
TEST(GainRamp, RandomRampsMatchThePlainLoop) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 20000; ++trial) {
        const float gain = std::exp2(-8.0f * unit(rng));
        const float target = std::exp2(-8.0f * unit(rng));
        const float samples = std::exp2(12.0f * unit(rng));
        const Case c{gain, target, (target - gain) / samples};
        const int32_t n = static_cast<int32_t>(rng() % 300);
        expect_same(c, input(n, static_cast<unsigned>(trial)), static_cast<int32_t>(rng() % 9));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
