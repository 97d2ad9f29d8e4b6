// Fade ramps over a block of interleaved stereo floats, in place. Internal to the library (each
// user gets its own copy), used by the pause fade and by silence muting.
#pragma once

#include <algorithm>

#include "dynamics/sample_limit.h"

inline constexpr int kFadeOutMaxFrames = 480;

static inline float limit_sample(float x) {
    return std::min(std::max(x, -kSampleLimit), kSampleLimit);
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
    for (int k = 0; k < frames; ++k) {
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
    for (int k = 0; k < frames; ++k) {
        buffer[2 * k] = limit_sample(buffer[2 * k] * gain);
        buffer[2 * k + 1] = limit_sample(buffer[2 * k + 1] * gain);
        gain = ramp_up_gain(gain, step);
    }
}
