// The cascade's wavefront by turns, for targets with 32 vector registers (AArch64): each group
// runs four steps before the next one. See eq/band_cascade.h.
#pragma once

#include <utility>

#include "eq/band_filter.h"
#include "eq/wavefront_layout.h"

namespace tesk::eq {

// The whole block runs as one wavefront in turns of four steps, its ends included. Band
// j = pG + g (group g, pair p) works on frame t - 4p at step t. A turn runs group 0 over its four
// steps, then group 1 over the same steps on group 0's four outputs, and so on: within a row of
// pairs each band takes the outputs of the band before it of the same steps, and from one row
// to the next (group G-1 at pair p-1 to group 0 at pair p) the outputs of four steps earlier,
// those of the previous turn. Each group's coefficients are thus read once a turn.
//
// Before band j's first frame (step 4p) and after its last one (step n - 1 + 4p) its lanes
// compute on whatever their inputs hold, and nothing of that is kept. In the turn where band j
// starts, its memory goes into the lanes it reads (its own y1, y2 before the group runs, its
// x1, x2 into its inputs of the two steps before the turn, which the band before it has read
// by then); after the block each band's memory is read back from its last two steps. Its
// outputs are thus those of the band alone over the block, for any block size.
// Rows of pairs in use for N bands in vectors of V, and the frames by which the last band
// trails band 0: four per row.
template <typename V, int N>
inline constexpr int kTurnRows = (N - 1) / ((N + V::kLanes / 2 - 1) / (V::kLanes / 2)) + 1;

template <typename V, int N>
struct TurnWavefront : WavefrontLayout<V, N, 4 * (kTurnRows<V, N> - 1), false> {
    using Layout = WavefrontLayout<V, N, 4 * (kTurnRows<V, N> - 1), false>;
    using Layout::group_of, Layout::kGroups, Layout::kDepth, Layout::kTurn, Layout::kOutGroup,
        Layout::kTailSteps;
    using typename Layout::GroupTaps, typename Layout::Snapshot;
    static constexpr int kRows = kTurnRows<V, N>;
    // The starting turns, one per row; the last gives the first outputs.
    static constexpr int kHeadSteps = kTurn * kRows;

    // What a turn hands to the next: each group's outputs of the two steps before it (y(t-2),
    // y(t-1)), group 0's inputs of those steps, and the last group's outputs of the four steps
    // before it, group 0's inputs in this turn at the next pair.
    struct State {
        V y[kGroups][2];
        V x0[2];
        V wrap[4];
    };

    // The coefficients in their lanes; everything else at zero.
    static void gather(GroupTaps &taps, State &s, const ActiveBands &bands) {
        Layout::gather(taps, bands, std::make_integer_sequence<int, N>{});
        const V zero = V::splat(0.0f);
        for (V(&y)[2] : s.y) y[0] = y[1] = zero;
        s.x0[0] = s.x0[1] = zero;
        for (V &w : s.wrap) w = zero;
    }

    // Band J's memory as the two steps before its first: its x2, x1 into inputs[0], [1], or
    // its y2, y1 into outputs[0], [1]. Nothing where no band starts (Row < 0 or past the end).
    template <int Row, int G, int First>
    [[gnu::always_inline]] static void enter(V (&v)[6], const ActiveBands &bands) {
        constexpr int band = Row * kGroups + G;
        if constexpr (Row >= 0 && G < kGroups && band < N) {
            const float *l = bands.history_left[band], *r = bands.history_right[band];
            v[0] = set_pair<Row>(v[0], l[First + 1], r[First + 1]);
            v[1] = set_pair<Row>(v[1], l[First], r[First]);
        }
    }

    // Group G over the turn's four steps on its inputs x(t-2) .. x(t+3), which become its
    // outputs y(t-2) .. y(t+3), the next group's inputs. Row: the pair whose bands start in this
    // turn, -1 for none.
    template <int Row, int G>
    [[gnu::always_inline]] static void run_group(const Taps<V> &taps, State &s, V (&v)[6],
                                                 const ActiveBands &bands, Snapshot *kept) {
        V y[6] = {s.y[G][0], s.y[G][1]};
        enter<Row, G, 2>(y, bands);
        for (int k = 0; k < kTurn; ++k) {
            y[2 + k] = filter(taps, v[2 + k], v[1 + k], v[k], y[1 + k], y[k]);
        }
        s.y[G][0] = y[4];
        s.y[G][1] = y[5];
        if (kept != nullptr) {
            for (int k = 0; k < kTurn; ++k) store(kept[k].y[G], y[2 + k]);
        }
        for (int k = 0; k < 6; ++k) v[k] = y[k];
        enter<Row, G + 1, 0>(v, bands);
    }

    template <int Row, int G>
    [[gnu::always_inline]] static void next_group(const Taps<V> *&walk, State &s, V (&v)[6],
                                                  const ActiveBands &bands, Snapshot *kept,
                                                  V (&out)[4]) {
        run_group<Row, G>(*walk, s, v, bands, kept);
        walk = opaque(walk + 1);
        if constexpr (G == kOutGroup) {
            for (int k = 0; k < kTurn; ++k) out[k] = v[2 + k];
        }
    }

    // One turn: frames t .. t + 3 in, the last band's outputs of these steps (frames t - kDepth
    // .. t - kDepth + 3) to `out`. With `kept`, each step's state is kept there.
    template <int Row, int... G>
    [[gnu::always_inline]] static void turn(const GroupTaps &taps, State &s, const V (&frame)[4],
                                            const ActiveBands &bands, Snapshot *kept, V (&out)[4],
                                            std::integer_sequence<int, G...>) {
        V v[6] = {s.x0[0], s.x0[1]};
        for (int k = 0; k < kTurn; ++k) v[2 + k] = shift_in_pair(s.wrap[k], frame[k]);
        s.x0[0] = v[4];
        s.x0[1] = v[5];
        if (kept != nullptr) {
            for (int k = 0; k < kTurn; ++k) store(kept[k].x0, v[2 + k]);
        }
        enter<Row, 0, 0>(v, bands);
        // The coefficients are read where they are used (simd/vec.h: opaque), as the turn's
        // values fill the registers.
        const Taps<V> *walk = taps;
        (next_group<Row, G>(walk, s, v, bands, kept, out), ...);
        for (int k = 0; k < kTurn; ++k) s.wrap[k] = v[2 + k];
    }

    static constexpr auto kAll = std::make_integer_sequence<int, kGroups>{};

    template <int Row, typename Frames>
    [[gnu::always_inline]] static void start(const GroupTaps &taps, State &s,
                                             const ActiveBands &bands, const Frames in,
                                             Snapshot *kept, V (&out)[4]) {
        V frame[kTurn];
        load_frames(in, kTurn * Row, frame);
        turn<Row>(taps, s, frame, bands, kept + kTurn * Row, out, kAll);
    }

    template <typename Frames, int... Row>
    [[gnu::always_inline]] static void head(const GroupTaps &taps, State &s,
                                            const ActiveBands &bands, const Frames in,
                                            Snapshot *kept, V (&out)[4],
                                            std::integer_sequence<int, Row...>) {
        (start<Row>(taps, s, bands, in, kept, out), ...);
    }

    // A steady turn, and a closing one with its states kept from `at` on.
    [[gnu::always_inline]] static void steady_turn(const GroupTaps &taps, State &s,
                                                   const V (&frame)[4], V (&out)[4]) {
        turn<-1>(taps, s, frame, ActiveBands{}, nullptr, out, kAll);
    }
    [[gnu::always_inline]] static void closing_turn(const GroupTaps &taps, State &s,
                                                    const ActiveBands &bands, const V (&frame)[4],
                                                    Snapshot *at, V (&out)[4]) {
        turn<-1>(taps, s, frame, bands, at, out, kAll);
    }

    // The states of the starting steps, then of the closing ones, for the write-back: step v of
    // these (the closing steps counted on from the starting ones) at kept[v].
    static constexpr int kKeptSteps = kHeadSteps + kTailSteps;
    static Snapshot *closing_kept(Snapshot *kept, int k) { return kept + kHeadSteps + k; }

    // Starting: one turn per row; the last band's first outputs come from the last.
    static constexpr int kStartSteps = kHeadSteps;
    template <typename Frames>
    [[gnu::always_inline]] static void start(const GroupTaps &taps, State &s,
                                             const ActiveBands &bands, const Frames in, float *left,
                                             float *right, int frames, float gain, Snapshot *kept) {
        V out[kTurn];
        Layout::template with_head_input<kHeadSteps>(
            in, frames, [&](const auto source) __attribute__((always_inline)) {
                head(taps, s, bands, source, kept, out, std::make_integer_sequence<int, kRows>{});
            });
        Layout::write_out(out, V::splat(gain), left, right, 0, frames);
    }

    // Band J ran its last frame at the step kept[0] holds.
    template <int J>
    [[gnu::always_inline]] static void write_back(const ActiveBands &bands, const Snapshot *kept) {
        Layout::template write_back_band<J>(bands, kept[0], kept[-1], kept[0], kept[-1]);
    }

    // Band J's last step is 4 x (its pair) steps after band 0's.
    static constexpr int last_step_of(int band) { return kTurn * (band / kGroups); }

    // Reads `in`, writes `left` and `right`, which may be in's own arrays; two frames or more.
    template <typename Frames>
    static void run(const ActiveBands &bands, const Frames in, float *left, float *right,
                    int frames, float gain) {
        Layout::template run_block<TurnWavefront>(bands, in, left, right, frames, gain);
    }
};

}  // namespace tesk::eq
