// The band cascade: the active bands of a stereo equaliser over one block, both channels, each
// output sample multiplied by a final gain.
//
// Every sample goes through the same operations as in the plain band-at-a-time cascade (the
// products that are fused, the order of the sums, band i's output being band i+1's input), so
// the vector forms give the same bits. Only the schedule differs: a wavefront in which the
// bands trail one another by a few frames, so that all bands and both channels, 2 x N
// independent recursions, run together in vector lanes.
//
// Lanes: a vector holds P = lanes / 2 (left, right) pairs; G = ceil(N / P) vectors ("groups")
// hold the N active bands, band j in group j % G at pair j / G. Band j's input is then band
// j-1's output in the same pair of the previous group, and for group 0 the last group's output
// moved up by one pair, with the block's new frame entering at pair 0.
//
// Two schedules: by steps (eq/wavefront_by_step.h), every group one step at a time with band j
// two frames behind band j-1, for 16 vector registers; by turns (eq/wavefront_by_turn.h), each
// group four steps at a time, its coefficients read once a turn, for 32. Both run the whole
// block, its filling and draining ends included, in the lanes, on the layout of
// eq/wavefront_layout.h. Which cascade runs when: the table in eq/cascade_choice.cpp.
//
// Everything here is a template over the vector type, instantiated once per instruction set, so
// that units built with different flags never share a function (see simd/vec.h).
#pragma once

#include "eq/band_filter.h"
#include "eq/wavefront_by_step.h"
#include "eq/wavefront_by_turn.h"

namespace tesk::eq {

// The cascade in vector lanes of V on one schedule, from `in` to `left` and `right` (which may
// be in's own arrays; two different arrays), for a block that a wavefront takes: two frames or
// more and one to kMaxCascadeBands bands (eq/cascade_choice.cpp gives every other block to
// another cascade). The instantiations: eq/band_cascade_avx2.cpp for x86-64 with AVX2 and FMA,
// eq/cascade_choice.cpp for AArch64.
template <template <typename, int> class Wavefront, typename V, typename Frames>
void run_cascade_scheduled(const ActiveBands &bands, const Frames &in, float *left, float *right,
                           int frames, float gain) {
    const auto run = [&]<int N>() { Wavefront<V, N>::run(bands, in, left, right, frames, gain); };
    switch (bands.count) {
        case 1: return run.template operator()<1>();
        case 2: return run.template operator()<2>();
        case 3: return run.template operator()<3>();
        case 4: return run.template operator()<4>();
        case 5: return run.template operator()<5>();
        case 6: return run.template operator()<6>();
        case 7: return run.template operator()<7>();
        case 8: return run.template operator()<8>();
        case 9: return run.template operator()<9>();
        case 10: return run.template operator()<10>();
        default: return;
    }
}

// One cascade in both shapes: in place on two channel arrays, and from interleaved frames into
// two channel arrays.
struct Cascade {
    const char *name;
    void (*planar)(const ActiveBands &, float *, float *, int, float);
    void (*interleaved)(const ActiveBands &, const float *, float *, float *, int, float);
};

// A block as the choice of its cascade sees it: its active bands, its frames, and whether one
// array was given for both channels.
struct CascadeBlock {
    int bands;
    int frames;
    bool shared_channels;
};

// The cascade for a block on this processor now (the table in eq/cascade_choice.cpp).
const Cascade &choose_cascade(const CascadeBlock &block);

// The cascade of a block of many frames on this processor now: "avx2", "sse2", "neon" or
// "plain".
const char *cascade_kernel_name();

// x86-64 with AVX2 and FMA, in its own unit (eq/band_cascade_avx2.cpp): in place on two
// channel arrays, and from interleaved frames into two channel arrays; a wavefront's blocks only.
void run_cascade_avx2(const ActiveBands &bands, float *left, float *right, int frames, float gain);
void run_cascade_avx2(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain);

// x86-64 without FMA, in the baseline unit eq/band_cascade_sse2.cpp: the same two shapes, fused
// multiply-adds in double with an exact second try where a sum was rounded twice.
void run_cascade_sse2(const ActiveBands &bands, float *left, float *right, int frames, float gain);
void run_cascade_sse2(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain);

// AArch64, in eq/cascade_choice.cpp: the same two shapes, a wavefront's blocks only.
void run_cascade_neon(const ActiveBands &bands, float *left, float *right, int frames, float gain);
void run_cascade_neon(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain);

}  // namespace tesk::eq
