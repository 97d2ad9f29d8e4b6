// The processing chain of one stereo equaliser instance: the band cascade, the loudness offset
// gain, the two RMS processors, then the peak limiter.
#include "eq/stereo_eq.h"

#include <cmath>

namespace {

stereo_eq_t *as_stereo_eq(void *handle) { return static_cast<stereo_eq_t *>(handle); }

// One band over the whole block, both channels with the band's shared coefficients. The
// arithmetic order (which products are fused) is part of the output.
void run_band(const float (&coef)[5], float (&history_left)[4], float (&history_right)[4],
              float *left, float *right, int frames) {
    const float b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
    float lx1 = history_left[0], lx2 = history_left[1];
    float ly1 = history_left[2], ly2 = history_left[3];
    float rx1 = history_right[0], rx2 = history_right[1];
    float ry1 = history_right[2], ry2 = history_right[3];

    for (int k = 0; k < frames; ++k) {
        const float lx = left[k];
        float forward = b0 * lx;
        forward = std::fmaf(b1, lx1, forward);
        forward = std::fmaf(b2, lx2, forward);
        float feedback = a1 * ly1;
        feedback = std::fmaf(a2, ly2, feedback);
        const float ly = forward - feedback;
        lx2 = lx1;
        lx1 = lx;
        ly2 = ly1;
        ly1 = ly;
        left[k] = ly;

        const float rx = right[k];
        forward = b0 * rx;
        forward = std::fmaf(b1, rx1, forward);
        forward = std::fmaf(b2, rx2, forward);
        feedback = a1 * ry1;
        feedback = std::fmaf(a2, ry2, feedback);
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

// A non-finite sample would stay in the recursion and turn every later block into NaN; the
// band restarts from rest instead. Finite signals never take this path.
void recover_history(float (&history)[4]) {
    for (float v : history) {
        if (!std::isfinite(v)) {
            history[0] = history[1] = history[2] = history[3] = 0.0f;
            return;
        }
    }
}

void apply_gain(float gain, float *left, float *right, int frames) {
    for (int k = 0; k < frames; ++k) {
        left[k] *= gain;
        right[k] *= gain;
    }
}

}  // namespace

void stereo_eq_process(void *handle, float *in_left, float *in_right, float *out_left,
                       float *out_right, int frames) {
    stereo_eq_t *eq = as_stereo_eq(handle);
    if (eq == nullptr || in_left == nullptr || in_right == nullptr || out_left == nullptr ||
        out_right == nullptr || frames < 1 || eq->active == 0) {
        return;
    }

    // Lowest band first: each band filters what the one below it left in the arrays.
    for (int band = 0; band < kEqBands; ++band) {
        if (eq->band_active[band] != 1) continue;
        run_band(eq->coef[band], eq->history_left[band], eq->history_right[band], in_left,
                 in_right, frames);
        recover_history(eq->history_left[band]);
        recover_history(eq->history_right[band]);
    }
    apply_gain(eq->offset_gain, in_left, in_right, frames);

    if (rms_limiter_t *pair = eq->rms_limiter; pair != nullptr) {
        zd3_dynamic_processor_process_f(pair->left, in_left, in_left, frames);
        zd3_dynamic_processor_process_f(pair->right, in_right, in_right, frames);
    }
    limiter_process(eq->limiter, in_left, in_right, out_left, out_right, frames);
}
