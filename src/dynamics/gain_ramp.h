// The dynamic processor's sample passes: a constant gain, and a ramp that moves the gain by
// `step` before each sample until it would pass the target, then sits on the target.
//
// The ramp's gains follow one another (each the previous plus the step, rounded), so they cannot
// be formed independently; but lane j of a four-lane vector that adds the step four times in a
// row follows exactly the single-step chain from gain j to gain j + 4, so the vector holds the
// next four gains of the sequence after four vector additions, with no lane moves. The ramp is
// monotone (adding a step of one sign never turns back), so one test of the last gain of eight
// tells whether the ramp goes on over all eight; the eight where it stops are taken one sample
// at a time, exactly as the plain loop takes them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "simd/vec.h"

namespace tesk::dynamics {

// In place when in == out: every group is read before it is written.
inline void apply_constant(const float *in, float *out, int32_t n, float gain) {
    using simd::native::F32x4;
    const F32x4 g = F32x4::splat(gain);
    int32_t i = 0;
    for (; n - i >= 4; i += 4) store(out + i, F32x4::load(in + i) * g);
    for (; i < n; ++i) out[i] = in[i] * gain;
}

// The test looks at the gain before the step, so one sample may overshoot by less than a step;
// it never holds for gain == target, so once it fails the gain is the target for good.
inline bool ramp_continues(float gain, float target, float step) {
    return (step > 0.0f && target > gain) || (step < 0.0f && target < gain);
}

namespace ramp_detail {

using simd::native::F32x4;

inline F32x4 four_steps(F32x4 g, F32x4 step) {
    return (((g + step) + step) + step) + step;
}

// Eight samples at a time from `i` while the ramp goes on past all eight; returns the gain
// applied to the last sample taken (`gain` when none). Needs a finite gain and step, so that no
// lane is NaN; a lane may overflow to an infinity, which stops the ramp like any other gain.
template <bool kRising>
float ramp_by_eight(const float *in, float *out, int32_t &i, int32_t n, float gain, float target,
                    float step) {
    const F32x4 s = F32x4::splat(step);
    const F32x4 t = F32x4::splat(target);
    const float g0 = gain + step;
    const float g1 = g0 + step;
    const float g2 = g1 + step;
    F32x4 g = F32x4::set(g0, g1, g2, g2 + step);
    F32x4 last = F32x4::splat(gain);
    int32_t j = i;  // a local, so that the stores cannot be taken to change it
    for (; n - j >= 8; j += 8) {
        const F32x4 h = four_steps(g, s);
        // A lane where the next step's test fails (the lanes rise, or fall, in order, so this
        // covers every test of the eight).
        if (any(kRising ? greater_equal(h, t) : less_equal(h, t))) break;
        store(out + j, F32x4::load(in + j) * g);
        store(out + j + 4, F32x4::load(in + j + 4) * h);
        last = h;
        g = four_steps(h, s);
    }
    i = j;
    return lane(last, 3);
}

// While the gains stay in the binade [2^e, 2^(e+1)) of the first, with its spacing u, adding
// the step rounds every one of them by the same amount: each gain is a multiple of u there, so
// gain + step rounds to gain + d, d = step rounded to a multiple of u, unless step lies exactly
// halfway between two multiples (the tie would go to the even one, which depends on the gain).
// The gains are then gain + k d, each formed exactly with one addition. Sixteen samples at a
// time from `i` while the ramp goes on and the gains stay inside the binade (one test against
// the nearer of the target and the binade's edge covers both); returns the gain applied to the
// last sample taken (`gain` when none). Needs a positive normal gain away from the float range's
// ends and a finite step.
template <bool kRising>
float ramp_in_binade(const float *in, float *out, int32_t &i, int32_t n, float gain, float target,
                     float step) {
    const float low = std::bit_cast<float>(std::bit_cast<uint32_t>(gain) & 0x7f800000u);
    const float spacing = low * 0x1p-23f;
    const float d = (gain + step) - gain;
    if (std::fabs(step - d) == 0.5f * spacing) {
        return gain;
    }
    // Rising: go on while every gain is below the target and below 2^(e+1); falling: above the
    // target and above 2^e, below which the gains round on a finer spacing.
    const F32x4 bound =
        F32x4::splat(kRising ? std::min(target, 2.0f * low) : std::max(target, low));
    const float d2 = d + d;
    const float d4 = d2 + d2;
    const F32x4 step4 = F32x4::splat(d4);
    const F32x4 step8 = F32x4::splat(d4 + d4);
    const F32x4 step12 = F32x4::splat((d4 + d4) + d4);
    const F32x4 step16 = F32x4::splat((d4 + d4) + (d4 + d4));
    F32x4 g = F32x4::set(gain + d, gain + d2, gain + (d2 + d), gain + d4);
    F32x4 last = F32x4::splat(gain);
    int32_t j = i;  // a local, so that the stores cannot be taken to change it
    for (int32_t rounds = (n - j) / 16; rounds > 0; --rounds, j += 16) {
        const F32x4 g4 = g + step4;
        const F32x4 g8 = g + step8;
        const F32x4 g12 = g + step12;
        // The lanes rise, or fall, in order, so the last four cover all sixteen.
        if (any(kRising ? greater_equal(g12, bound) : less_equal(g12, bound))) break;
        store(out + j, F32x4::load(in + j) * g);
        store(out + j + 4, F32x4::load(in + j + 4) * g4);
        store(out + j + 8, F32x4::load(in + j + 8) * g8);
        store(out + j + 12, F32x4::load(in + j + 12) * g12);
        last = g12;
        g = g + step16;
    }
    i = j;
    return lane(last, 3);
}

// Groups of samples while the ramp goes on: in the first gain's binade by its exact spacing,
// then gain after gain.
template <bool kRising>
float ramp_groups(const float *in, float *out, int32_t &i, int32_t n, float gain, float target,
                  float step) {
    if (gain >= 0x1p-100f && gain <= 0x1p100f) {
        gain = ramp_in_binade<kRising>(in, out, i, n, gain, target, step);
    }
    if (n - i >= 8 && ramp_continues(gain, target, step)) {
        gain = ramp_by_eight<kRising>(in, out, i, n, gain, target, step);
    }
    return gain;
}

}  // namespace ramp_detail

// The ramp over samples begin .. n - 1 from `gain`; returns the gain applied to the last sample.
inline float apply_ramp(const float *in, float *out, int32_t begin, int32_t n, float gain,
                        float target, float step) {
    int32_t i = begin;
    if (n - i >= 8 && ramp_continues(gain, target, step) && std::isfinite(gain) &&
        std::isfinite(step)) {
        gain = step > 0.0f ? ramp_detail::ramp_groups<true>(in, out, i, n, gain, target, step)
                           : ramp_detail::ramp_groups<false>(in, out, i, n, gain, target, step);
    }
    for (; i < n && ramp_continues(gain, target, step); ++i) {
        gain = gain + step;
        out[i] = in[i] * gain;
    }
    if (i < n) {
        apply_constant(in + i, out + i, n - i, target);
        gain = target;
    }
    return gain;
}

}  // namespace tesk::dynamics
