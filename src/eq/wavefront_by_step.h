// The cascade's wavefront by steps, for targets with 16 vector registers (x86-64): every group
// advances one step at a time, band j two frames behind band j-1. See eq/band_cascade.h.
#pragma once

#include <utility>

#include "eq/band_filter.h"
#include "eq/wavefront_layout.h"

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
struct StepWavefront : WavefrontLayout<V, N, 2 * (N - 1), true> {
    using Layout = WavefrontLayout<V, N, 2 * (N - 1), true>;
    using Layout::group_of, Layout::slot_of, Layout::kGroups, Layout::kDepth, Layout::kTurn,
        Layout::kOutGroup, Layout::kTailSteps;
    using typename Layout::GroupTaps, typename Layout::Snapshot;
    // The steps that fill the wavefront (before the last band's first output), rounded up to
    // whole turns for their input.
    static constexpr int kHeadFrames = (kDepth + kTurn - 1) / kTurn * kTurn;

    using State = Rings<V, kGroups>;

    // Ring position of step t: the first step with an output, t = kDepth, is at 0.
    static constexpr int position(int t) { return ((t - kDepth) % kTurn + kTurn) % kTurn; }

    // The coefficients in their lanes; the rings at zero.
    static void gather(GroupTaps &taps, State &s, const ActiveBands &bands) {
        Layout::gather(taps, bands, std::make_integer_sequence<int, N>{});
        const V zero = V::splat(0.0f);
        for (V(&y)[4] : s.y) y[0] = y[1] = y[2] = y[3] = zero;
        s.x0[0] = s.x0[1] = s.x0[2] = s.x0[3] = zero;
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
    // A step walks through the groups' coefficients, stored highest group first: with the
    // address passed on from group to group as unknown (simd/vec.h: opaque), they are read where
    // they are used, not kept in registers that the rings need.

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

    // A steady turn: after a whole turn the last band's ring holds its four outputs in order.
    [[gnu::always_inline]] static void steady_turn(const GroupTaps &taps, State &s,
                                                   const V (&frame)[4], V (&out)[4]) {
        turn(taps, s, frame, nullptr);
        for (int k = 0; k < kTurn; ++k) out[k] = s.y[kOutGroup][k];
    }

    // A closing turn, its states kept from `at` backwards.
    [[gnu::always_inline]] static void closing_turn(const GroupTaps &taps, State &s,
                                                    const ActiveBands &, const V (&frame)[4],
                                                    Snapshot *at, V (&out)[4]) {
        turn(taps, s, frame, at);
        for (int k = 0; k < kTurn; ++k) out[k] = s.y[kOutGroup][k];
    }

    // The states of the filling steps, then of the closing ones, for the write-back. Backwards,
    // so that the steps before a band's last one follow it: step v of these (counted from the
    // first filling step, the closing steps right after the filling ones) at
    // kept[kKeptSteps - 1 - v].
    static constexpr int kKeptSteps = kDepth + kTailSteps;
    static Snapshot *closing_kept(Snapshot *kept, int k) {
        return kept + kKeptSteps - 1 - kDepth - k;
    }

    // Filling: steps 0 .. kDepth - 1; the last band has no output yet.
    static constexpr int kStartSteps = kDepth;
    template <typename Frames>
    [[gnu::always_inline]] static void start(const GroupTaps &taps, State &s,
                                             const ActiveBands &bands, const Frames in, float *,
                                             float *, int frames, float, Snapshot *kept) {
        if constexpr (kDepth > 0) {
            Layout::template with_head_input<kHeadFrames>(
                in, frames, [&](const auto source) __attribute__((always_inline)) {
                    head(taps, s, bands, source, kept + kKeptSteps - 1,
                         std::make_integer_sequence<int, kDepth>{});
                });
        }
        enter<N - 1>(s, bands);
    }

    // Band J ran its last frame at step `last`; kept[k] holds the state of step `last` - k. Its
    // input of those steps is group 0's input then, or the previous group's outputs two steps
    // earlier still.
    template <int J>
    [[gnu::always_inline]] static void write_back(const ActiveBands &bands, const Snapshot *kept) {
        constexpr int back = group_of(J) > 0 ? 2 : 0;
        Layout::template write_back_band<J>(bands, kept[0], kept[1], kept[back], kept[back + 1]);
    }

    // Band J's last step is 2J steps after band 0's, kept backwards.
    static constexpr int last_step_of(int band) { return -2 * band; }

    // Reads `in`, writes `left` and `right`, which may be in's own arrays; two frames or more.
    template <typename Frames>
    static void run(const ActiveBands &bands, const Frames in, float *left, float *right,
                    int frames, float gain) {
        Layout::template run_block<StepWavefront>(bands, in, left, right, frames, gain);
    }
};

}  // namespace tesk::eq
