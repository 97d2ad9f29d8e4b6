// The cascade's wavefront by steps, for targets with 16 vector registers (x86-64): every group
// advances one step at a time, band j two frames behind band j-1. See eq/band_cascade.h.
#pragma once

#include <utility>

#include "eq/band_filter.h"

namespace tesk::eq {

// What moves through the wavefront: each group's last four outputs, y(t - d) at ring position
// (t - d) % 4 while step t runs, and group 0's last four inputs, ordered alike. A group's two
// older outputs are the next group's input memory (x1, x2), since that group's input is this
// one's output.
template <typename V, int G>
struct Rings {
    V y[G][4];
    V x0[4];
};

// The whole block runs as one wavefront, its ends included: before band j's first frame (step
// 2j) and after its last one (step n - 1 + 2j) its lanes compute on whatever their inputs hold,
// and nothing of that is kept. At step 2j the band's memory is put into the lanes it reads from
// (its own last two outputs, and its predecessor's outputs of the two steps before its first
// input); after the block each band's memory is read back from the steps where the band ran
// last. Its outputs are thus those of the band alone over the block, for any block size.
template <typename V, int N>
struct StepWavefront {
    static constexpr int kLanes = V::kLanes;
    static constexpr int kPairs = kLanes / 2;
    static constexpr int kGroups = (N + kPairs - 1) / kPairs;
    // Frames by which the last band trails band 0.
    static constexpr int kDepth = 2 * (N - 1);
    static constexpr int kOutGroup = (N - 1) % kGroups;
    static constexpr int kOutSlot = (N - 1) / kGroups;
    // Steps per loop turn: the ring of four outputs comes back to where it started.
    static constexpr int kTurn = 4;
    // The steps that fill the wavefront (before the last band's first output), rounded up to
    // whole turns for their input, and the most steps the draining turns can take: at most five
    // frames of band 0 left, plus the depth, in whole turns.
    static constexpr int kHeadFrames = (kDepth + kTurn - 1) / kTurn * kTurn;
    static constexpr int kTailSteps = (kDepth + 5 + kTurn - 1) / kTurn * kTurn;

    using GroupTaps = Taps<V>[kGroups];
    using State = Rings<V, kGroups>;
    using Lanes = float[kGroups][kLanes];
    // Each group's output and group 0's input of one step, kept for the memory's write-back.
    struct Snapshot {
        Lanes y;
        float x0[kLanes];
    };

    static constexpr int group_of(int band) { return band % kGroups; }
    static constexpr int lane_of(int band) { return 2 * (band / kGroups); }
    // Ring position of step t: the first step with an output, t = kDepth, is at 0.
    static constexpr int position(int t) { return ((t - kDepth) % kTurn + kTurn) % kTurn; }

    // Every band's coefficients at its own lanes (0 in unused ones); the rings at zero.
    template <int J>
    [[gnu::always_inline]] static void place(GroupTaps &taps, const ActiveBands &bands) {
        constexpr int pair = J / kGroups;
        V(&group)[5] = taps[slot_of(group_of(J))].c;
        for (int i = 0; i < 5; ++i) group[i] = set_pair<pair>(group[i], bands.coef[J][i]);
    }

    template <int... J>
    static void gather(GroupTaps &taps, State &s, const ActiveBands &bands,
                       std::integer_sequence<int, J...>) {
        const V zero = V::splat(0.0f);
        for (Taps<V> &group : taps) {
            for (V &c : group.c) c = zero;
        }
        for (V(&y)[4] : s.y) y[0] = y[1] = y[2] = y[3] = zero;
        s.x0[0] = s.x0[1] = s.x0[2] = s.x0[3] = zero;
        (place<J>(taps, bands), ...);
    }

    // Band J's memory into the lanes it reads at its first step, 2J: its own y1, y2 as its
    // outputs of the two steps before, its x1, x2 as the input of those steps (group 0's input
    // ring, or the previous group's outputs two steps earlier still). The latter are also the
    // previous band's own y1, y2, which that band has read for the last time by then.
    template <int J>
    [[gnu::always_inline]] static void enter(State &s, const ActiveBands &bands) {
        constexpr int g = group_of(J), pair = J / kGroups, t = 2 * J;
        const float *l = bands.history_left[J], *r = bands.history_right[J];
        V &y1 = s.y[g][position(t - 1)];
        V &y2 = s.y[g][position(t - 2)];
        y1 = set_pair<pair>(y1, l[2], r[2]);
        y2 = set_pair<pair>(y2, l[3], r[3]);
        constexpr int back = g == 0 ? 1 : 3;
        V(&x)[4] = input_ring<g>(s);
        V &x1 = x[position(t - back)];
        V &x2 = x[position(t - back - 1)];
        x1 = set_pair<pair>(x1, l[0], r[0]);
        x2 = set_pair<pair>(x2, l[1], r[1]);
    }

    // Where group G's input lives: group 0's own input ring, or the previous group's outputs.
    template <int G>
    static V (&input_ring(State &s))[4] {
        if constexpr (G == 0) {
            return s.x0;
        } else {
            return s.y[G - 1];
        }
    }

    // Group G >= 1 at ring position R: input x, x1, x2 are group G-1's outputs of two, three
    // and four steps ago.
    // The groups' coefficients are stored in the order a step uses them, the highest group
    // first, and each step walks through them: with the address passed on from group to group
    // as unknown (simd/vec.h: opaque), they are read where they are used, not kept in
    // registers that the rings need.
    static constexpr int slot_of(int group) { return kGroups - 1 - group; }

    static const Taps<V> &next_taps(const Taps<V> *&walk) {
        const Taps<V> &taps = *walk;
        walk = opaque(walk + 1);
        return taps;
    }

    template <int G, int R>
    [[gnu::always_inline]] static void filter_from_previous(const Taps<V> *&walk, State &s) {
        constexpr int now = R, back1 = (R + 3) % 4, back2 = (R + 2) % 4, back3 = (R + 1) % 4;
        const V(&previous)[4] = s.y[G - 1];
        V(&y)[4] = s.y[G];
        y[now] = filter(next_taps(walk), previous[back2], previous[back3], previous[now], y[back1],
                        y[back2]);
    }

    // One step at ring position R: frame t enters band 0 and every other band takes its
    // predecessor's output of two steps ago. The highest group goes first, so that each reads
    // its predecessor's outputs before that overwrites the oldest.
    template <int R, int... Up>
    [[gnu::always_inline]] static void step(const GroupTaps &taps, State &s, V frame,
                                            std::integer_sequence<int, Up...>) {
        constexpr int now = R, back1 = (R + 3) % 4, back2 = (R + 2) % 4;
        s.x0[now] = shift_in_pair(s.y[kGroups - 1][back2], frame);
        const Taps<V> *walk = taps;
        (filter_from_previous<kGroups - 1 - Up, R>(walk, s), ...);
        V(&first)[4] = s.y[0];
        first[now] = filter(next_taps(walk), s.x0[now], s.x0[back1], s.x0[back2], first[back1],
                            first[back2]);
    }

    template <int R, int... G>
    [[gnu::always_inline]] static void remember(const State &s, Snapshot &snapshot,
                                                std::integer_sequence<int, G...>) {
        (store(snapshot.y[G], s.y[G][R]), ...);
        store(snapshot.x0, s.x0[R]);
    }

    static constexpr auto kAll = std::make_integer_sequence<int, kGroups>{};
    static constexpr auto kUpper = std::make_integer_sequence<int, kGroups - 1>{};

    // Step T of the filling steps, with band T / 2 entering first when T is even.
    template <int T>
    [[gnu::always_inline]] static void head_step(const GroupTaps &taps, State &s,
                                                 const ActiveBands &bands, const V (&frame)[4],
                                                 Snapshot *kept) {
        if constexpr (T % 2 == 0) enter<T / 2>(s, bands);
        step<position(T)>(taps, s, frame[T % kTurn], kUpper);
        remember<position(T)>(s, kept[-T], kAll);
    }

    template <typename Frames, int... T>
    [[gnu::always_inline]] static void head(const GroupTaps &taps, State &s,
                                            const ActiveBands &bands, const Frames in,
                                            Snapshot *kept, std::integer_sequence<int, T...>) {
        V frame[kHeadFrames / kTurn][4];
        for (int q = 0; q < kHeadFrames / kTurn; ++q) load_frames(in, kTurn * q, frame[q]);
        (head_step<T>(taps, s, bands, frame[T / kTurn], kept), ...);
    }

    // Four steps from ring position 0; with `kept`, each step's state is kept there, the
    // later ones before it.
    [[gnu::always_inline]] static void turn(const GroupTaps &taps, State &s, const V (&frame)[4],
                                            Snapshot *kept) {
        // The coefficients are read at each step where the rings fill the registers (simd/vec.h).
        step<0>(taps, s, frame[0], kUpper);
        if (kept != nullptr) remember<0>(s, kept[0], kAll);
        step<1>(taps, s, frame[1], kUpper);
        if (kept != nullptr) remember<1>(s, kept[-1], kAll);
        step<2>(taps, s, frame[2], kUpper);
        if (kept != nullptr) remember<2>(s, kept[-2], kAll);
        step<3>(taps, s, frame[3], kUpper);
        if (kept != nullptr) remember<3>(s, kept[-3], kAll);
    }

    // The steady turns from step kDepth on, while band 0 has at least two frames left after
    // the turn (no band's last two steps fall inside them); returns the next step. Its own
    // function, with the rings in locals, so that they can stay in registers.
    template <typename Frames>
    [[gnu::noinline]] static int steady(const GroupTaps &taps, State &rings, const Frames in,
                                        float *left, float *right, int frames, float gain) {
        State s = rings;
        const V gain_v = V::splat(gain);
        // Band 0 reads frame t while the last band writes frame t - kDepth: in place is safe.
        int t = kDepth;
        for (; frames - t >= kTurn + 2; t += kTurn) {
            V frame[kTurn];
            load_frames(in, t, frame);
            turn(taps, s, frame, nullptr);
            // After a whole turn the last band's ring holds this turn's four outputs in order.
            store_frame_pairs<kOutSlot>(s.y[kOutGroup], gain_v, left + t - kDepth,
                                        right + t - kDepth);
        }
        rings = s;
        return t;
    }

    // Band J ran its last frame at step `last`; kept[k] holds the state of step `last` - k.
    template <int J>
    [[gnu::always_inline]] static void write_back(const ActiveBands &bands, const Snapshot *kept) {
        constexpr int g = group_of(J), l = lane_of(J);
        const float *x1 = kept[0].x0 + l, *x2 = kept[1].x0 + l;
        if constexpr (g > 0) {
            x1 = kept[2].y[g - 1] + l;
            x2 = kept[3].y[g - 1] + l;
        }
        const float *y1 = kept[0].y[g] + l, *y2 = kept[1].y[g] + l;
        write_history(bands, J, x1, x2, y1, y2);
    }

    // `kept` holds band 0's last step, and band J's is 2J steps later.
    template <int... J>
    static void write_back(const ActiveBands &bands, const Snapshot *kept,
                           std::integer_sequence<int, J...>) {
        (write_back<J>(bands, kept - 2 * J), ...);
    }

    // Reads `in`, writes `left` and `right`, which may be in's own arrays; two frames or more.
    template <typename Frames>
    static void run(const ActiveBands &bands, const Frames in, float *left, float *right,
                    int frames, float gain) {
        GroupTaps taps;
        State s;
        gather(taps, s, bands, std::make_integer_sequence<int, N>{});
        // The states of the filling steps, then of the draining ones, for the write-back.
        // Backwards, so that the steps before a band's last one follow it: step v of these
        // (counted from the first filling step, the draining steps right after the filling
        // ones) at kept_end[-v].
        Snapshot kept[kDepth + kTailSteps];
        Snapshot *const kept_end = kept + kDepth + kTailSteps - 1;

        // Filling: steps 0 .. kDepth - 1; the last band has no output yet. A block shorter than
        // the steps' input is read from a copy, zero after the block.
        if constexpr (kDepth > 0) {
            constexpr auto kSteps = std::make_integer_sequence<int, kDepth>{};
            if (frames >= kHeadFrames) {
                head(taps, s, bands, in, kept_end, kSteps);
            } else {
                float head_left[kHeadFrames] = {}, head_right[kHeadFrames] = {};
                copy_frames(in, 0, frames, head_left, head_right);
                head(taps, s, bands, PlanarFrames{head_left, head_right}, kept_end, kSteps);
            }
        }
        enter<N - 1>(s, bands);

        int t = kDepth;
        if (frames - t >= kTurn + 2) t = steady(taps, s, in, left, right, frames, gain);

        // Draining: steps t .. frames + kDepth - 1 on band 0's last frames, then zeros; outputs
        // past the block go to a scratch turn.
        const int tail_start = t;
        const V gain_v = V::splat(gain);
        float tail_left[kTailSteps] = {}, tail_right[kTailSteps] = {};
        copy_frames(in, t, frames - t > 0 ? frames - t : 0, tail_left, tail_right);
        for (int k = 0; t < frames + kDepth; t += kTurn, k += kTurn) {
            V frame[kTurn];
            frame_pairs(tail_left + k, tail_right + k, frame);
            turn(taps, s, frame, kept_end - kDepth - k);
            const int out = t - kDepth;
            if (frames - out >= kTurn) {
                store_frame_pairs<kOutSlot>(s.y[kOutGroup], gain_v, left + out, right + out);
            } else {
                float last_left[kTurn], last_right[kTurn];
                store_frame_pairs<kOutSlot>(s.y[kOutGroup], gain_v, last_left, last_right);
                for (int i = 0; i < frames - out; ++i) {
                    left[out + i] = last_left[i];
                    right[out + i] = last_right[i];
                }
            }
        }

        // Band 0's last frame, frames - 1, ran at draining step frames - 1 - tail_start; no
        // band's last two steps fell inside the loop, so that the draining steps continue the
        // filling ones whenever a band's last steps were among the filling ones.
        write_back(bands, kept_end - (kDepth + frames - 1 - tail_start),
                   std::make_integer_sequence<int, N>{});
    }
};

}  // namespace tesk::eq
