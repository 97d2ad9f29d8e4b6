// Fade ramps over a block of interleaved stereo floats, in place. Internal to the library (each
// user gets its own copy), used by the pause fade and by silence muting.
//
// The gain of each frame follows from the previous one (repeated addition or subtraction), so
// the gains are formed one at a time; the samples are scaled and limited two frames at a time.
#pragma once

#include <algorithm>

#include "simd/vec.h"

inline constexpr float kSampleLimit = 0.9999f;
inline constexpr int kFadeOutMaxFrames = 480;

static inline float limit_sample(float x) {
    return std::min(std::max(x, -kSampleLimit), kSampleLimit);
}

// Two frames scaled by g0 and g1, then limited as limit_sample does (NaN passes through).
static inline void scale_two_frames(float *frames, float g0, float g1) {
    using tesk::simd::native::F32x4;
    const F32x4 scaled = F32x4::load(frames) * F32x4::pairs(g0, g1);
    const F32x4 upper = F32x4::splat(kSampleLimit), lower = F32x4::splat(-kSampleLimit);
    store(frames, pick_min(upper, pick_max(lower, scaled)));
}

static inline float ramp_down_gain(float gain, float step) {
    gain -= step;
    return gain < 0.0f ? 0.0f : gain;
}

static inline float ramp_up_gain(float gain, float step) {
    gain += step;
    return gain > 1.0f ? 1.0f : gain;
}

// Frame k is scaled by 1 - (k + 1) / min(frames, 480), the gain kept by repeated subtraction.
static inline void rampdown_stereo_float(float *buffer, int frames) {
    if (frames < 1) return;
    const float step = 1.0f / static_cast<float>(std::min(frames, kFadeOutMaxFrames));
    float gain = 1.0f;
    int k = 0;
    for (; frames - k >= 2; k += 2) {
        const float first = ramp_down_gain(gain, step);
        gain = ramp_down_gain(first, step);
        scale_two_frames(buffer + 2 * k, first, gain);
    }
    if (k < frames) {
        gain = ramp_down_gain(gain, step);
        buffer[2 * k] = limit_sample(buffer[2 * k] * gain);
        buffer[2 * k + 1] = limit_sample(buffer[2 * k + 1] * gain);
    }
}

// Frame k is scaled by k / frames: the whole block, the first frame silent.
static inline void rampup_stereo_float(float *buffer, int frames) {
    if (frames < 1) return;
    const float step = 1.0f / static_cast<float>(frames);
    float gain = 0.0f;
    int k = 0;
    for (; frames - k >= 2; k += 2) {
        const float first = gain;
        const float second = ramp_up_gain(first, step);
        gain = ramp_up_gain(second, step);
        scale_two_frames(buffer + 2 * k, first, second);
    }
    if (k < frames) {
        buffer[2 * k] = limit_sample(buffer[2 * k] * gain);
        buffer[2 * k + 1] = limit_sample(buffer[2 * k + 1] * gain);
    }
}
