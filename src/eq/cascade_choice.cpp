// Which band cascade runs when: one table, read from the top, the first row whose processor and
// block fit. Every cascade gives the same bits; the rows differ only in speed.
//
//   cascade  processor             block                                  how
//   avx2     x86-64, AVX2 and FMA  a wavefront's (below)                  by steps, 8 lanes
//                                                                         (eq/band_cascade_avx2.cpp)
//   sse2     x86-64                both channels in arrays of their own   band at a time, fused
//                                                                         operations in double
//                                                                         (eq/band_cascade_sse2.cpp)
//   neon     AArch64               a wavefront's                          by turns, 4 lanes
//   plain    any                   any                                    band at a time
//
// A wavefront's block: both channels in arrays of their own (the vector cascades read both
// channels of a frame before they write either), two frames or more (a wavefront's write-back
// reads each band's last two steps) and at least one active band.
#include <cmath>
#include <iterator>

#include "eq/band_cascade.h"
#include "eq/interleave.h"
#include "simd/vec.h"

#if defined(TESK_EQ_X86_DISPATCH)
#include "simd/dispatch.h"
#endif

namespace tesk::eq {

namespace {

// The plain cascade's fused multiply-add: an instruction where the unit's target has one, an
// exact library call on baseline x86-64.
struct StandardFma {
    static float scalar_mul_add(float a, float b, float c) { return std::fmaf(a, b, c); }
};

void run_cascade_reference(const ActiveBands &bands, float *left, float *right, int frames,
                           float gain) {
    run_cascade_plain<StandardFma>(bands, left, right, frames, gain);
}

void run_cascade_reference(const ActiveBands &bands, const float *interleaved, float *left,
                           float *right, int frames, float gain) {
    deinterleave(interleaved, left, right, static_cast<size_t>(frames));
    run_cascade_plain<StandardFma>(bands, left, right, frames, gain);
}

// What a row asks of the processor.
enum class Needs { nothing, avx2_fma };

bool processor_has(Needs needs) {
#if defined(TESK_EQ_X86_DISPATCH)
    return needs == Needs::nothing || simd::dispatch_isa() == simd::Isa::avx2_fma;
#else
    return needs == Needs::nothing;
#endif
}

// Where no vector cascade is built (32-bit arm and x86, the scalar build) only the last row's
// condition is read.
[[maybe_unused]] bool separate_channels(const CascadeBlock &block) {
    return !block.shared_channels;
}
[[maybe_unused]] bool wavefront_block(const CascadeBlock &block) {
    return separate_channels(block) && block.frames >= 2 && block.bands >= 1;
}
bool any_block(const CascadeBlock &) {
    return true;
}

struct Row {
    Cascade cascade;
    Needs needs;
    bool (*takes)(const CascadeBlock &);
};

constexpr Row kTable[] = {
#if defined(TESK_EQ_X86_DISPATCH)
    {{"avx2", run_cascade_avx2, run_cascade_avx2}, Needs::avx2_fma, wavefront_block},
    {{"sse2", run_cascade_sse2, run_cascade_sse2}, Needs::nothing, separate_channels},
#elif !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)
    {{"neon", run_cascade_neon, run_cascade_neon}, Needs::nothing, wavefront_block},
#endif
    {{"plain", run_cascade_reference, run_cascade_reference}, Needs::nothing, any_block},
};

}  // namespace

#if !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)
void run_cascade_neon(const ActiveBands &bands, float *left, float *right, int frames, float gain) {
    run_cascade_scheduled<TurnWavefront, simd::neon::F32x4>(bands, PlanarFrames{left, right}, left,
                                                            right, frames, gain);
}

void run_cascade_neon(const ActiveBands &bands, const float *interleaved, float *left, float *right,
                      int frames, float gain) {
    run_cascade_scheduled<TurnWavefront, simd::neon::F32x4>(bands, InterleavedFrames{interleaved},
                                                            left, right, frames, gain);
}
#endif

const Cascade &choose_cascade(const CascadeBlock &block) {
    for (const Row &row : kTable) {
        if (processor_has(row.needs) && row.takes(block)) return row.cascade;
    }
    return std::end(kTable)[-1].cascade;
}

const char *cascade_kernel_name() {
    return choose_cascade({.bands = kMaxCascadeBands, .frames = 1200, .shared_channels = false})
        .name;
}

}  // namespace tesk::eq
