// What both wavefront schedules of the band cascade share (eq/wavefront_by_step.h,
// eq/wavefront_by_turn.h): where each band sits in the lanes, the state kept per step for the
// memory's write-back, the coefficients gathered into their lanes, a short block's head read
// from a copy, and the course of a block: the starting, steady and closing turns, the partial
// output and the write-back. A schedule brings its own state, its turns and where it keeps the
// states. See eq/band_cascade.h for the lanes.
#pragma once

#include <utility>

#include "eq/band_filter.h"

namespace tesk::eq {

// N bands in vectors of V, the last band trailing band 0 by Depth frames. HighestGroupFirst:
// the groups' coefficients are stored in the order a step walks them, highest group first (by
// steps), or lowest first (by turns).
template <typename V, int N, int Depth, bool HighestGroupFirst>
struct WavefrontLayout {
    static constexpr int kLanes = V::kLanes;
    static constexpr int kPairs = kLanes / 2;
    static constexpr int kGroups = (N + kPairs - 1) / kPairs;
    static constexpr int kDepth = Depth;
    static constexpr int kOutGroup = (N - 1) % kGroups;
    static constexpr int kOutSlot = (N - 1) / kGroups;
    // Steps per turn: four frames enter band 0 in a turn.
    static constexpr int kTurn = 4;
    // The most steps the closing turns can take: at most five frames of band 0 left after the
    // steady turns, plus the depth, in whole turns.
    static constexpr int kTailSteps = (kDepth + 5 + kTurn - 1) / kTurn * kTurn;

    using GroupTaps = Taps<V>[kGroups];
    using Lanes = float[kGroups][kLanes];
    // Each group's output and group 0's input of one step, kept for the memory's write-back.
    struct Snapshot {
        Lanes y;
        float x0[kLanes];
    };

    // Band j in group j % G at pair j / G.
    static constexpr int group_of(int band) { return band % kGroups; }
    static constexpr int lane_of(int band) { return 2 * (band / kGroups); }
    static constexpr int slot_of(int group) {
        return HighestGroupFirst ? kGroups - 1 - group : group;
    }

    // Every band's coefficients at its own lanes, 0 in unused ones.
    template <int J>
    [[gnu::always_inline]] static void place(GroupTaps &taps, const ActiveBands &bands) {
        V(&group)[5] = taps[slot_of(group_of(J))].c;
        for (int i = 0; i < 5; ++i) group[i] = set_pair<J / kGroups>(group[i], bands.coef[J][i]);
    }

    template <int... J>
    static void gather(GroupTaps &taps, const ActiveBands &bands,
                       std::integer_sequence<int, J...>) {
        const V zero = V::splat(0.0f);
        for (Taps<V> &group : taps) {
            for (V &c : group.c) c = zero;
        }
        (place<J>(taps, bands), ...);
    }

    // Band J's memory at the block's end: its y1, y2 from the states of its last step and the
    // one before, its x1, x2 (group 0's input, or the previous group's outputs) from those of
    // `input_last` and `input_before`.
    template <int J>
    [[gnu::always_inline]] static void write_back_band(const ActiveBands &bands,
                                                       const Snapshot &last, const Snapshot &before,
                                                       const Snapshot &input_last,
                                                       const Snapshot &input_before) {
        constexpr int g = group_of(J), l = lane_of(J);
        const float *y1 = last.y[g] + l, *y2 = before.y[g] + l;
        if constexpr (g > 0) {
            write_history(bands, J, input_last.y[g - 1] + l, input_before.y[g - 1] + l, y1, y2);
        } else {
            write_history(bands, J, input_last.x0 + l, input_before.x0 + l, y1, y2);
        }
    }

    // Every band's memory: band 0's last step at kept[0], band J's at
    // kept[Schedule::last_step_of(J)], with Schedule::write_back<J> reading it from there.
    template <typename Schedule, int... J>
    static void write_back(const ActiveBands &bands, const Snapshot *kept,
                           std::integer_sequence<int, J...>) {
        (Schedule::template write_back<J>(bands, kept + Schedule::last_step_of(J)), ...);
    }

    // The first turns on the block's first Frames frames, or on a copy of a shorter block, zero
    // after it: head(source) with the frames' source.
    template <int Frames, typename Source, typename Head>
    [[gnu::always_inline]] static void with_head_input(const Source in, int frames, Head &&head) {
        if (frames >= Frames) {
            head(in);
        } else {
            float head_left[Frames] = {}, head_right[Frames] = {};
            copy_frames(in, 0, frames, head_left, head_right);
            head(PlanarFrames{head_left, head_right});
        }
    }

    // The steady turns from step Schedule::kStartSteps on, while band 0 has at least two frames
    // left after the turn (no band's last two steps fall inside them); returns the next step.
    // Each turn runs frames t .. t + 3 in (Schedule::steady_turn) and writes the last band's
    // outputs of its steps, frames t - kDepth .. t - kDepth + 3: band 0 reads frame t while the
    // last band writes frame t - kDepth, so in place is safe. A function of its own, with the state
    // in locals, so that it can stay in registers.
    template <typename Schedule, typename Source>
    [[gnu::noinline]] static int steady(const GroupTaps &taps, typename Schedule::State &state,
                                        const Source in, float *left, float *right, int frames,
                                        float gain) {
        typename Schedule::State s = state;
        int t = Schedule::kStartSteps;
        const V gain_v = V::splat(gain);
        for (; frames - t >= kTurn + 2; t += kTurn) {
            V frame[kTurn], out[kTurn];
            load_frames(in, t, frame);
            Schedule::steady_turn(taps, s, frame, out);
            store_frame_pairs<kOutSlot>(out, gain_v, left + t - kDepth, right + t - kDepth);
        }
        state = s;
        return t;
    }

    // The last band's outputs of a turn: frames `first` .. first + 3, those within the block.
    static void write_out(const V (&out)[kTurn], V gain, float *left, float *right, int first,
                          int frames) {
        if (frames - first >= kTurn) {
            store_frame_pairs<kOutSlot>(out, gain, left + first, right + first);
            return;
        }
        float last_left[kTurn], last_right[kTurn];
        store_frame_pairs<kOutSlot>(out, gain, last_left, last_right);
        for (int i = 0; i < frames - first; ++i) {
            left[first + i] = last_left[i];
            right[first + i] = last_right[i];
        }
    }

    // The whole block on a schedule: its starting turns (Schedule::start, steps 0 ..
    // Schedule::kStartSteps - 1), the steady turns, then the closing turns, steps t .. frames +
    // kDepth - 1 on band 0's last frames and then zeros, each state kept
    // (Schedule::closing_turn, the states of the closing step k at Schedule::closing_kept(kept,
    // k)) and outputs past the block dropped; last the memory's write-back. Band 0's last frame,
    // frames - 1, ran at closing step frames - 1 - tail_start: no band's last two steps fell
    // inside the steady turns, so that the closing steps continue the starting ones whenever a
    // band's last steps were among the starting ones.
    template <typename Schedule, typename Source>
    [[gnu::always_inline]] static void run_block(const ActiveBands &bands, const Source in,
                                                 float *left, float *right, int frames,
                                                 float gain) {
        GroupTaps taps;
        typename Schedule::State s;
        Schedule::gather(taps, s, bands);
        Snapshot kept[Schedule::kKeptSteps];
        Schedule::start(taps, s, bands, in, left, right, frames, gain, kept);
        int t = Schedule::kStartSteps;
        if (frames - t >= kTurn + 2) t = steady<Schedule>(taps, s, in, left, right, frames, gain);

        const int tail_start = t;
        const V gain_v = V::splat(gain);
        float tail_left[kTailSteps] = {}, tail_right[kTailSteps] = {};
        copy_frames(in, t, frames - t > 0 ? frames - t : 0, tail_left, tail_right);
        for (int k = 0; t < frames + kDepth; t += kTurn, k += kTurn) {
            V frame[kTurn], out[kTurn];
            frame_pairs(tail_left + k, tail_right + k, frame);
            Schedule::closing_turn(taps, s, bands, frame, Schedule::closing_kept(kept, k), out);
            write_out(out, gain_v, left, right, t - kDepth, frames);
        }

        write_back<Schedule>(bands, Schedule::closing_kept(kept, frames - 1 - tail_start),
                             std::make_integer_sequence<int, N>{});
    }
};

}  // namespace tesk::eq
