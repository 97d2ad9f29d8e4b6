// The processing chain of one stereo equaliser instance: the band cascade with the loudness
// offset gain, the two RMS processors, then the peak limiter.
#include "eq/stereo_eq.h"

#include <cmath>

#include "eq/band_cascade.h"
#include "eq/interleave.h"
#include "simd/vec.h"

#if defined(TESK_EQ_X86_DISPATCH)
#include "simd/dispatch.h"
#endif

namespace tesk::eq {

namespace {

stereo_eq_t *as_stereo_eq(void *handle) {
    return static_cast<stereo_eq_t *>(handle);
}

// The plain cascade's fused multiply-add: an instruction where the unit's target has one, an
// exact library call on baseline x86-64 (where only one array given for both channels takes
// this cascade).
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

// One cascade in both shapes: in place on two channel arrays, and from interleaved frames into
// two channel arrays.
struct Cascade {
    void (*planar)(const ActiveBands &, float *, float *, int, float);
    void (*interleaved)(const ActiveBands &, const float *, float *, float *, int, float);

    bool operator==(const Cascade &) const = default;
};

constexpr Cascade kReference = {run_cascade_reference, run_cascade_reference};
#if defined(TESK_EQ_X86_DISPATCH)
constexpr Cascade kAvx2 = {run_cascade_avx2, run_cascade_avx2};
constexpr Cascade kSse2 = {run_cascade_sse2, run_cascade_sse2};
#endif

// Vector code needs a vector fused multiply-add: AArch64 has one in every processor, x86-64 only
// from AVX2 with FMA on, hence the run-time choice there; without them, the fused operations
// are done in double.
Cascade cascade_for_this_processor() {
#if defined(TESK_EQ_X86_DISPATCH)
    return simd::dispatch_isa() == simd::Isa::avx2_fma ? kAvx2 : kSse2;
#elif !defined(TESK_EQ_SIMD_OFF) && defined(__aarch64__)
    using simd::neon::F32x4;
    return {run_cascade<F32x4>, [](const ActiveBands &bands, const float *interleaved, float *left,
                                   float *right, int frames, float gain) {
                run_cascade<F32x4>(bands, InterleavedFrames{interleaved}, left, right, frames,
                                   gain);
            }};
#else
    return kReference;
#endif
}

ActiveBands active_bands(stereo_eq_t &eq) {
    ActiveBands bands{};
    for (int band = 0; band < kEqBands; ++band) {
        if (eq.band_active[band] != 1) continue;
        bands.coef[bands.count] = eq.coef[band];
        bands.history_left[bands.count] = eq.history_left[band];
        bands.history_right[bands.count] = eq.history_right[band];
        ++bands.count;
    }
    return bands;
}

using simd::native::F32x4;

// NaN in the lanes that hold an infinity or NaN (0 x inf is NaN), +0 or -0 in the others.
F32x4 non_finite_as_nan(const float *history) {
    return F32x4::load(history) * F32x4::splat(0.0f);
}

// A non-finite sample would stay in the recursion and turn every later block into NaN; the
// band restarts from rest instead. Finite signals never take this path. Only the memory at the
// block's end is looked at, as if each band had been checked right after its own pass. One sum
// tells whether any band needs it (a NaN term makes the sum NaN, finite terms are zeros).
void recover_histories(const ActiveBands &bands) {
    F32x4 any_bad = F32x4::splat(0.0f);
    for (int j = 0; j < bands.count; ++j) {
        any_bad = any_bad + non_finite_as_nan(bands.history_left[j]) +
                  non_finite_as_nan(bands.history_right[j]);
    }
    if (!any(is_nan(any_bad))) return;
    for (int j = 0; j < bands.count; ++j) {
        for (float *history : {bands.history_left[j], bands.history_right[j]}) {
            if (any(is_nan(non_finite_as_nan(history)))) {
                history[0] = history[1] = history[2] = history[3] = 0.0f;
            }
        }
    }
}

}  // namespace

const char *cascade_kernel_name() {
    const Cascade cascade = cascade_for_this_processor();
    if (cascade == kReference) return "plain";
#if defined(TESK_EQ_X86_DISPATCH)
    return cascade == kAvx2 ? "avx2" : "sse2";
#else
    return "neon";
#endif
}

namespace {

// After the bands and the offset gain: the RMS pair in place, then the peak limiter.
void run_dynamics(stereo_eq_t &eq, float *left, float *right, float *out_left, float *out_right,
                  int frames) {
    rms_limiter_process(eq.rms_limiter, left, right, left, right, frames);
    limiter_process(eq.limiter, left, right, out_left, out_right, frames);
}

}  // namespace

}  // namespace tesk::eq

void stereo_eq_process(void *handle, float *in_left, float *in_right, float *out_left,
                       float *out_right, int frames) {
    using namespace tesk::eq;
    stereo_eq_t *eq = as_stereo_eq(handle);
    if (eq == nullptr || in_left == nullptr || in_right == nullptr || out_left == nullptr ||
        out_right == nullptr || frames < 1 || eq->active == 0) {
        return;
    }

    // Lowest band first: each band filters what the one below it leaves, and the offset gain
    // scales the last band's output. The vector cascade reads both channels of a frame before
    // it writes either, so one array given for both channels takes the plain cascade.
    const ActiveBands bands = active_bands(*eq);
    const Cascade cascade = in_left == in_right ? kReference : cascade_for_this_processor();
    cascade.planar(bands, in_left, in_right, frames, eq->offset_gain);
    recover_histories(bands);
    run_dynamics(*eq, in_left, in_right, out_left, out_right, frames);
}

bool stereo_eq_process_interleaved(stereo_eq_t *eq, const float *in, float *out, float *left,
                                   float *right, int frames) {
    using namespace tesk::eq;
    if (eq == nullptr || in == nullptr || out == nullptr || left == nullptr || right == nullptr ||
        frames < 1 || eq->active == 0) {
        return false;
    }
    const ActiveBands bands = active_bands(*eq);
    cascade_for_this_processor().interleaved(bands, in, left, right, frames, eq->offset_gain);
    recover_histories(bands);
    run_dynamics(*eq, left, right, left, right, frames);
    interleave(left, right, out, static_cast<size_t>(frames));
    return true;
}
