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
    for (; n - i >= 8; i += 8) {
        const F32x4 h = four_steps(g, s);
        // A lane where the next step's test fails (the lanes rise, or fall, in order, so this
        // covers every test of the eight).
        if (any(kRising ? greater_equal(h, t) : less_equal(h, t))) break;
        store(out + i, F32x4::load(in + i) * g);
        store(out + i + 4, F32x4::load(in + i + 4) * h);
        last = h;
        g = four_steps(h, s);
    }
    return lane(last, 3);
}

}  // namespace ramp_detail

// The ramp over samples begin .. n - 1 from `gain`; returns the gain applied to the last sample.
inline float apply_ramp(const float *in, float *out, int32_t begin, int32_t n, float gain,
                        float target, float step) {
    int32_t i = begin;
    if (n - i >= 8 && ramp_continues(gain, target, step) && std::isfinite(gain) &&
        std::isfinite(step)) {
        gain = step > 0.0f ? ramp_detail::ramp_by_eight<true>(in, out, i, n, gain, target, step)
                           : ramp_detail::ramp_by_eight<false>(in, out, i, n, gain, target, step);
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
