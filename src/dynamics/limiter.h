// Stereo look-ahead peak limiter: both channels pass a delay line of A - 1 frames (A =
// trunc(rate x 0.0025)), one common gain is steered per sample so that it has reached the target
// for a peak when that peak leaves the delay line, and the output is clamped to +-0.9999.
//
// The handle is a limiter_t created by limiter_init, which owns its four arrays. Every function
// accepts a null handle and then does nothing. limiter_process works in place when the output
// arrays are the input arrays.
#pragma once

#include <stdint.h>

#include "export.h"

typedef struct limiter_t {
    int32_t sample_rate;
    float threshold;
    float attack_time;
    float release_time;
    float gain;
    float gain_step;
    float *delay_left;
    float *delay_right;
    float *step_history;
    float *target_history;
    int32_t buffer_length;
    int32_t attack_samples;
    int32_t release_samples;
    int32_t write_index;
} limiter_t;

// The layout with 8-byte pointers (AArch64, x86-64), and with 4-byte ones (WebAssembly).
static_assert(sizeof(limiter_t) == (sizeof(void *) == 8 ? 72 : 56));

TESK_EQ_EXPORT void *limiter_init(int sample_rate);
TESK_EQ_EXPORT void limiter_reset(void *handle);
TESK_EQ_EXPORT void limiter_deinit(void *handle);
TESK_EQ_EXPORT void limiter_process(void *handle, float *in_left, float *in_right, float *out_left,
                                    float *out_right, int frames);
