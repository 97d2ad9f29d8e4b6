// The band cascade: the active bands of a stereo equaliser over one block, both channels, in
// place, each output sample multiplied by a final gain.
//
// Every sample goes through the same operations as in the plain band-at-a-time cascade (the
// products that are fused, the order of the sums, band i's output being band i+1's input), so
// the vector form below gives the same bits. Only the schedule differs: the vector form runs a
// skewed wavefront in which band j works on frame t - 2j while band 0 works on frame t, so that
// all bands and both channels, 2 x N independent recursions, step together in vector lanes. The
// skew of two frames per band takes the cascade's dependency off the critical path: band j's
// input at step t is band j-1's output of step t-2, which is already in band j-1's y2 register.
//
// Lanes: a vector holds P = lanes / 2 (left, right) pairs; G = ceil(N / P) vectors ("groups")
// hold the N active bands, band j in group j % G at pair j / G. Band j's input is then band
// j-1's y2 in the same pair of the previous group, and for group 0 the previous group's y2
// moved up by one pair, with the block's new frame entering at pair 0.
//
// Everything here is a template over the vector type, instantiated once per instruction set, so
// that units built with different flags never share a function (see simd/vec.h).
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

// One band over frames [0, frames) of both channels. Ops::scalar_mul_add is the unit's fused
// multiply-add (each vector type of simd/vec.h has one, for the wavefront's triangles). The memory
// is kept in locals so that the arrays cannot alias it.
template <typename Ops>
void run_band(const float *coef, float *history_left, float *history_right, float *left,
              float *right, int frames) {
    const float b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
    float lx1 = history_left[0], lx2 = history_left[1];
    float ly1 = history_left[2], ly2 = history_left[3];
    float rx1 = history_right[0], rx2 = history_right[1];
    float ry1 = history_right[2], ry2 = history_right[3];

    for (int k = 0; k < frames; ++k) {
        const float lx = left[k];
        float forward = b0 * lx;
        forward = Ops::scalar_mul_add(b1, lx1, forward);
        forward = Ops::scalar_mul_add(b2, lx2, forward);
        float feedback = a1 * ly1;
        feedback = Ops::scalar_mul_add(a2, ly2, feedback);
        const float ly = forward - feedback;
        lx2 = lx1;
        lx1 = lx;
        ly2 = ly1;
        ly1 = ly;
        left[k] = ly;

        const float rx = right[k];
        forward = b0 * rx;
        forward = Ops::scalar_mul_add(b1, rx1, forward);
        forward = Ops::scalar_mul_add(b2, rx2, forward);
        feedback = a1 * ry1;
        feedback = Ops::scalar_mul_add(a2, ry2, feedback);
        const float ry = forward - feedback;
        rx2 = rx1;
        rx1 = rx;
        ry2 = ry1;
        ry1 = ry;
        right[k] = ry;
    }

    history_left[0] = lx1;
    history_left[1] = lx2;
    history_left[2] = ly1;
    history_left[3] = ly2;
    history_right[0] = rx1;
    history_right[1] = rx2;
    history_right[2] = ry1;
    history_right[3] = ry2;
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

// One vector of recursions: the coefficients of its lanes (0 in unused pairs) and the lanes'
// last four outputs, y(t - d) at index (t - d) % 4 while step t runs. The two older ones are
// the next group's input memory (x1, x2), since that group's input is this one's output.
template <typename V>
struct Group {
    V b0, b1, b2, a1, a2;
    V y[4];
};

// The wavefront's state: the groups and group 0's last inputs, ordered like the outputs.
template <typename V, int G>
struct WavefrontState {
    Group<V> group[G];
    V x0[4];
};

template <typename V>
[[gnu::always_inline]] inline V filter(const Group<V> &c, V x, V x1, V x2, V y1, V y2) {
    V forward = c.b0 * x;
    forward = mul_add(c.b1, x1, forward);
    forward = mul_add(c.b2, x2, forward);
    V feedback = c.a1 * y1;
    feedback = mul_add(c.a2, y2, feedback);
    return forward - feedback;
}

template <typename V, int N>
struct Wavefront {
    static constexpr int kLanes = V::kLanes;
    static constexpr int kPairs = kLanes / 2;
    static constexpr int kGroups = (N + kPairs - 1) / kPairs;
    // Frames by which the last band trails band 0.
    static constexpr int kDepth = 2 * (N - 1);
    static constexpr int kOutGroup = (N - 1) % kGroups;
    static constexpr int kOutSlot = (N - 1) / kGroups;
    // Steps per loop turn: the ring of four outputs comes back to where it started.
    static constexpr int kTurn = 4;

    using State = WavefrontState<V, kGroups>;
    using Lanes = float[kGroups][kLanes];

    static int group_of(int band) { return band % kGroups; }
    static int lane_of(int band) { return 2 * (band / kGroups); }

    // The state is indexed by constants only (through the index packs), so that the compiler
    // keeps it in registers. Both run at ring position 0. `memory` holds x1, x2, y1, y2 lanes.
    template <int G>
    static void load_group(State &s, const Lanes (&coef)[5], const Lanes (&memory)[4]) {
        Group<V> &group = s.group[G];
        group.b0 = V::load(coef[0][G]);
        group.b1 = V::load(coef[1][G]);
        group.b2 = V::load(coef[2][G]);
        group.a1 = V::load(coef[3][G]);
        group.a2 = V::load(coef[4][G]);
        group.y[3] = V::load(memory[2][G]);
        group.y[2] = V::load(memory[3][G]);
        if constexpr (G + 1 < kGroups) {
            group.y[1] = V::load(memory[0][G + 1]);
            group.y[0] = V::load(memory[1][G + 1]);
        } else {
            group.y[1] = group.y[0] = V::splat(0.0f);
        }
    }

    template <int G>
    static void store_group(const State &s, Lanes (&memory)[4]) {
        const Group<V> &group = s.group[G];
        store(memory[2][G], group.y[3]);
        store(memory[3][G], group.y[2]);
        if constexpr (G + 1 < kGroups) {
            store(memory[0][G + 1], group.y[1]);
            store(memory[1][G + 1], group.y[0]);
        }
    }

    template <int... G>
    static void gather(State &s, const ActiveBands &bands, std::integer_sequence<int, G...>) {
        Lanes coef[5] = {}, memory[4] = {};
        for (int j = 0; j < N; ++j) {
            const int g = group_of(j), l = lane_of(j);
            for (int c = 0; c < 5; ++c) {
                coef[c][g][l] = bands.coef[j][c];
                coef[c][g][l + 1] = bands.coef[j][c];
            }
            for (int h = 0; h < 4; ++h) {
                memory[h][g][l] = bands.history_left[j][h];
                memory[h][g][l + 1] = bands.history_right[j][h];
            }
        }
        (load_group<G>(s, coef, memory), ...);
        s.x0[0] = s.x0[1] = V::splat(0.0f);
        s.x0[2] = V::load(memory[1][0]);
        s.x0[3] = V::load(memory[0][0]);
    }

    // Writes every band's memory back and leaves a copy in `memory` for the epilogue.
    template <int... G>
    static void scatter(const State &s, const ActiveBands &bands, Lanes (&memory)[4],
                        std::integer_sequence<int, G...>) {
        (store_group<G>(s, memory), ...);
        store(memory[0][0], s.x0[3]);
        store(memory[1][0], s.x0[2]);
        for (int j = 0; j < N; ++j) {
            const int g = group_of(j), l = lane_of(j);
            for (int h = 0; h < 4; ++h) {
                bands.history_left[j][h] = memory[h][g][l];
                bands.history_right[j][h] = memory[h][g][l + 1];
            }
        }
    }

    // Group G >= 1 at ring position R: input x, x1, x2 are group G-1's outputs of two, three
    // and four steps ago.
    template <int G, int R>
    [[gnu::always_inline]] static void filter_from_previous(State &s) {
        constexpr int now = R, back1 = (R + 3) % 4, back2 = (R + 2) % 4, back3 = (R + 1) % 4;
        const Group<V> &previous = s.group[G - 1];
        Group<V> &group = s.group[G];
        group.y[now] = filter(group, previous.y[back2], previous.y[back3], previous.y[now],
                              group.y[back1], group.y[back2]);
    }

    // One step at ring position R: frame t enters band 0 and every other band takes its
    // predecessor's output of two steps ago. The highest group goes first, so that each reads
    // its predecessor's outputs before that overwrites the oldest. Up runs over 0 .. kGroups - 2.
    template <int R, int... Up>
    [[gnu::always_inline]] static void step(State &s, V frame, std::integer_sequence<int, Up...>) {
        constexpr int now = R, back1 = (R + 3) % 4, back2 = (R + 2) % 4;
        s.x0[now] = shift_in_pair(s.group[kGroups - 1].y[back2], frame);
        (filter_from_previous<kGroups - 1 - Up, R>(s), ...);
        Group<V> &first = s.group[0];
        first.y[now] =
            filter(first, s.x0[now], s.x0[back1], s.x0[back2], first.y[back1], first.y[back2]);
    }

    // Needs frames >= kDepth.
    static void run(const ActiveBands &bands, float *left, float *right, int frames, float gain) {
        // Prologue, the wavefront's lower triangle: band j alone over the block's first
        // kDepth - 2j frames, on a copy, so that every band enters the loop at its own frame.
        if constexpr (kDepth > 0) {
            float head_left[kDepth], head_right[kDepth];
            for (int k = 0; k < kDepth; ++k) {
                head_left[k] = left[k];
                head_right[k] = right[k];
            }
            for (int j = 0; j + 1 < N; ++j) {
                run_band<V>(bands.coef[j], bands.history_left[j], bands.history_right[j], head_left,
                            head_right, kDepth - 2 * j);
            }
        }

        constexpr auto kAll = std::make_integer_sequence<int, kGroups>{};
        State s;
        gather(s, bands, kAll);
        const V gain_v = V::splat(gain);
        // Band 0 reads frame t while the last band writes frame t - kDepth: in place is safe.
        int t = kDepth;
        for (; frames - t >= kTurn; t += kTurn) {
            V frame[kTurn];
            frame_pairs(left + t, right + t, frame);
            constexpr auto kUpper = std::make_integer_sequence<int, kGroups - 1>{};
            step<0>(s, frame[0], kUpper);
            step<1>(s, frame[1], kUpper);
            step<2>(s, frame[2], kUpper);
            step<3>(s, frame[3], kUpper);
            // After a whole turn the last band's ring holds this turn's four outputs in order.
            store_frame_pairs<kOutSlot>(s.group[kOutGroup].y, gain_v, left + t - kDepth,
                                        right + t - kDepth);
        }
        Lanes memory[4];
        scatter(s, bands, memory, kAll);

        // Epilogue, the upper triangle: from frame t on band 0 still owes the rest of the block
        // and band j that and 2j frames more. Band j's input is band j-1's output: its last two
        // loop outputs (its y2, y1 at the loop's end), then what its own epilogue produced.
        constexpr int kTailMax = kDepth + kTurn - 1;
        const int rest = frames - t;
        float tail_left[kTailMax], tail_right[kTailMax];
        for (int k = 0; k < rest; ++k) {
            tail_left[kDepth + k] = left[t + k];
            tail_right[kDepth + k] = right[t + k];
        }
        run_band<V>(bands.coef[0], bands.history_left[0], bands.history_right[0],
                    tail_left + kDepth, tail_right + kDepth, rest);
        for (int j = 1; j < N; ++j) {
            const int first = kDepth - 2 * j;
            const int g = group_of(j - 1), l = lane_of(j - 1);
            tail_left[first] = memory[3][g][l];
            tail_right[first] = memory[3][g][l + 1];
            tail_left[first + 1] = memory[2][g][l];
            tail_right[first + 1] = memory[2][g][l + 1];
            run_band<V>(bands.coef[j], bands.history_left[j], bands.history_right[j],
                        tail_left + first, tail_right + first, 2 * j + rest);
        }
        for (int k = 0; k < kDepth + rest; ++k) {
            left[t - kDepth + k] = tail_left[k] * gain;
            right[t - kDepth + k] = tail_right[k] * gain;
        }
    }
};

// Blocks too short to fill the wavefront run band at a time, as do its triangles.
template <typename V, int N>
void run_cascade_bands(const ActiveBands &bands, float *left, float *right, int frames,
                       float gain) {
    if (frames < Wavefront<V, N>::kDepth) {
        run_cascade_plain<V>(bands, left, right, frames, gain);
        return;
    }
    Wavefront<V, N>::run(bands, left, right, frames, gain);
}

// The cascade in vector lanes of V; left and right must be different arrays.
// (The instantiations: eq/band_cascade_avx2.cpp for x86-64 with AVX2 and FMA, and
// stereo_eq_process.cpp for the unit's own vector type where it has a fused multiply-add.)
template <typename V>
void run_cascade(const ActiveBands &bands, float *left, float *right, int frames, float gain) {
    switch (bands.count) {
        case 1: return run_cascade_bands<V, 1>(bands, left, right, frames, gain);
        case 2: return run_cascade_bands<V, 2>(bands, left, right, frames, gain);
        case 3: return run_cascade_bands<V, 3>(bands, left, right, frames, gain);
        case 4: return run_cascade_bands<V, 4>(bands, left, right, frames, gain);
        case 5: return run_cascade_bands<V, 5>(bands, left, right, frames, gain);
        case 6: return run_cascade_bands<V, 6>(bands, left, right, frames, gain);
        case 7: return run_cascade_bands<V, 7>(bands, left, right, frames, gain);
        case 8: return run_cascade_bands<V, 8>(bands, left, right, frames, gain);
        case 9: return run_cascade_bands<V, 9>(bands, left, right, frames, gain);
        case 10: return run_cascade_bands<V, 10>(bands, left, right, frames, gain);
        default: return run_cascade_plain<V>(bands, left, right, frames, gain);
    }
}

// What stereo_eq_process runs on this processor now: "vector" or "plain".
const char *cascade_kernel_name();

// x86-64 with AVX2 and FMA, in its own unit (eq/band_cascade_avx2.cpp).
void run_cascade_avx2(const ActiveBands &bands, float *left, float *right, int frames, float gain);

}  // namespace tesk::eq
