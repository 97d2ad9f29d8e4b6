// Stereo look-ahead peak limiter: both channels pass a delay line of A - 1 frames (A =
// trunc(rate x 0.0025)), one common gain is steered per sample so that it has reached the target
// for a peak when that peak leaves the delay line, and the output is clamped to +-0.9999.
//
// The handle is a limiter_t created by limiter_init, which owns its four arrays. Every function
// accepts a null handle and then does nothing. limiter_process works in place when the output
// arrays are the input arrays.
#pragma once

#include <cstdint>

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

// Internal to the library (not exported), for the equaliser's reset and gain changes; each
// accepts null limiters and then does nothing.

// Returns the limiter to exactly what limiter_init left: the gain logic restarted as
// limiter_reset restarts it, and the delay lines cleared as well.
void limiter_restart(limiter_t *l);
// `to`'s delay lines take the audio `from` has delayed, in the order it would leave `from`:
// to[(w_to + k) mod A] = from[(w_from + k) mod A] for k = 0 .. A - 1, w the write positions. Both
// must have the same A (the same sampling rate); nothing else of `to` changes.
void limiter_take_delay_lines(limiter_t *to, const limiter_t *from);
// Clears both delay lines, leaving the gain logic as it is.
void limiter_clear_delay_lines(limiter_t *l);
