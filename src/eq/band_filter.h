// The pieces of the band cascade that every schedule shares: the active bands of a block, one
// band over a block, the plain band-at-a-time cascade, where a block's frames come from, and
// the filter of one vector of recursions.
#pragma once

#include <utility>

#include "eq/bands.h"

namespace tesk::eq {

inline constexpr int kMaxCascadeBands = kEqBands;

// The bands that run in this block, in cascade order, pointing into the equaliser's record:
// coefficients b0, b1, b2, a1, a2 and each channel's memory x1, x2, y1, y2.
struct ActiveBands {
    int count;
    const float *coef[kMaxCascadeBands];
    float *history_left[kMaxCascadeBands];
    float *history_right[kMaxCascadeBands];
};

// One channel's memory of one band, x1, x2, y1, y2 as its record holds them, and one step of its
// recursion: the output for input x, the memory moved on. Ops::scalar_mul_add is the unit's fused
// multiply-add (each vector type of simd/vec.h has one, for the wavefronts' single frames).
struct BandMemory {
    float x1, x2, y1, y2;

    explicit BandMemory(const float *history)
        : x1(history[0]), x2(history[1]), y1(history[2]), y2(history[3]) {}
    void store(float *history) const {
        history[0] = x1;
        history[1] = x2;
        history[2] = y1;
        history[3] = y2;
    }
    template <typename Ops>
    [[gnu::always_inline]] float step(const float *coef, float x) {
        float forward = coef[0] * x;
        forward = Ops::scalar_mul_add(coef[1], x1, forward);
        forward = Ops::scalar_mul_add(coef[2], x2, forward);
        float feedback = coef[3] * y1;
        feedback = Ops::scalar_mul_add(coef[4], y2, feedback);
        const float y = forward - feedback;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One band over frames [0, frames) of both channels. Ops as for BandMemory. The memory and the
// coefficients are kept in locals so that the arrays cannot alias them.
template <typename Ops>
void run_band(const float *coef, float *history_left, float *history_right, float *left,
              float *right, int frames) {
    const float taps[5] = {coef[0], coef[1], coef[2], coef[3], coef[4]};
    BandMemory left_memory(history_left);
    BandMemory right_memory(history_right);
    for (int k = 0; k < frames; ++k) {
        left[k] = left_memory.step<Ops>(taps, left[k]);
        right[k] = right_memory.step<Ops>(taps, right[k]);
    }
    left_memory.store(history_left);
    right_memory.store(history_right);
}

// Band at a time, then the gain: the plain cascade. Ops as for run_band.
template <typename Ops>
void run_cascade_plain(const ActiveBands &bands, float *left, float *right, int frames,
                       float gain) {
    for (int j = 0; j < bands.count; ++j) {
        run_band<Ops>(bands.coef[j], bands.history_left[j], bands.history_right[j], left, right,
                      frames);
    }
    for (int k = 0; k < frames; ++k) {
        left[k] = left[k] * gain;
        right[k] = right[k] * gain;
    }
}

// Band j's memory at the block's end from a wavefront's lanes: each pointer is at the band's
// left value, the right one next to it.
[[gnu::always_inline]] inline void write_history(const ActiveBands &bands, int j, const float *x1,
                                                 const float *x2, const float *y1,
                                                 const float *y2) {
    float *history[2] = {bands.history_left[j], bands.history_right[j]};
    for (int c = 0; c < 2; ++c) {
        history[c][0] = x1[c];
        history[c][1] = x2[c];
        history[c][2] = y1[c];
        history[c][3] = y2[c];
    }
}

// Where a block's frames come from: two channel arrays, or one interleaved array (left, right,
// left, right, ...) such as the effect's work buffer.
struct PlanarFrames {
    const float *left;
    const float *right;
};
struct InterleavedFrames {
    const float *samples;
};

// Frames t .. t + 3, frame k in the first pair of p[k].
template <typename V>
void load_frames(const PlanarFrames in, int t, V (&p)[4]) {
    frame_pairs(in.left + t, in.right + t, p);
}
template <typename V>
void load_frames(const InterleavedFrames in, int t, V (&p)[4]) {
    interleaved_frame_pairs(in.samples + 2 * t, p);
}

// Frames t .. t + count - 1 into two channel arrays.
inline void copy_frames(const PlanarFrames in, int t, int count, float *left, float *right) {
    for (int k = 0; k < count; ++k) {
        left[k] = in.left[t + k];
        right[k] = in.right[t + k];
    }
}
inline void copy_frames(const InterleavedFrames in, int t, int count, float *left, float *right) {
    for (int k = 0; k < count; ++k) {
        left[k] = in.samples[2 * (t + k)];
        right[k] = in.samples[2 * (t + k) + 1];
    }
}

// The coefficients b0, b1, b2, a1, a2 of one vector of recursions, a group (0 in unused pairs).
template <typename V>
struct Taps {
    V c[5];
};

template <typename V>
[[gnu::always_inline]] inline V filter(const Taps<V> &taps, V x, V x1, V x2, V y1, V y2) {
    V b0, b1, b2, a1;
    load_four(taps.c, b0, b1, b2, a1);
    V forward = b0 * x;
    forward = mul_add(b1, x1, forward);
    forward = mul_add(b2, x2, forward);
    V feedback = a1 * y1;
    feedback = mul_add(taps.c[4], y2, feedback);
    return forward - feedback;
}

}  // namespace tesk::eq
