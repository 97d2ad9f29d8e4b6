// Stereo RMS limiter pair: two block-RMS dynamic processors, one per channel, set up as a slow
// limiter (threshold -12 dB, ratio 10, at most 6 dB of reduction, never a boost).
//
// The handle is an rms_limiter_t created by rms_limiter_init, which owns both states and both
// parameter blocks. Every function accepts a null handle and then does nothing.
#pragma once

#include <cstdint>

#include "dynamics/dynamic_processor.h"
#include "export.h"

typedef struct rms_limiter_t {
    int32_t sample_rate;
    zd3_dynamic_processor_t *left;
    zd3_dynamic_processor_param_t *left_params;
    zd3_dynamic_processor_t *right;
    zd3_dynamic_processor_param_t *right_params;
} rms_limiter_t;

// The layout with 8-byte pointers (AArch64, x86-64), and with 4-byte ones (WebAssembly).
static_assert(sizeof(rms_limiter_t) == (sizeof(void *) == 8 ? 40 : 20));

// Null when any of the five allocations fails (nothing is left allocated then).
TESK_EQ_EXPORT void *rms_limiter_init(int sample_rate);
TESK_EQ_EXPORT void rms_limiter_deinit(void *handle);
TESK_EQ_EXPORT void rms_limiter_reset(void *handle);
TESK_EQ_EXPORT void rms_limiter_process(void *handle, float *in_left, float *in_right,
                                        float *out_left, float *out_right, int frames);

// Internal to the library (not exported): both states and both parameter blocks back to exactly
// what rms_limiter_init left, parameters included (rms_limiter_reset keeps changed
// parameters). A null pair does nothing.
void rms_limiter_restart(rms_limiter_t *pair);
