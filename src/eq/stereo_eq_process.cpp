// The processing chain of one stereo equaliser instance: the band cascade with the loudness
// offset gain, the two RMS processors, then the peak limiter.
#include "eq/stereo_eq.h"

#include <cmath>

#include "eq/band_cascade.h"
#include "eq/interleave.h"
#include "simd/vec.h"

namespace tesk::eq {

namespace {

stereo_eq_t *as_stereo_eq(void *handle) {
    return static_cast<stereo_eq_t *>(handle);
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
    // scales the last band's output.
    const ActiveBands bands = active_bands(*eq);
    choose_cascade({bands.count, frames, in_left == in_right})
        .planar(bands, in_left, in_right, frames, eq->offset_gain);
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
    choose_cascade({bands.count, frames, false})
        .interleaved(bands, in, left, right, frames, eq->offset_gain);
    recover_histories(bands);
    run_dynamics(*eq, left, right, left, right, frames);
    interleave(left, right, out, static_cast<size_t>(frames));
    return true;
}
