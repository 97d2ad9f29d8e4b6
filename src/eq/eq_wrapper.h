// EQ wrapper: the equaliser as the effect sees it. Takes interleaved stereo float blocks in
// place, runs them through one of two stereo equaliser instances, and turns a change of gains
// into a cross-fade between the two instances (the first gain set fades in from the unprocessed
// signal).
//
// The handle is an eq_wrapper_t created by eq_wrapper_init. Gains are offered from the command
// side and only stored; all filter design happens in eq_wrapper_process. A wrapper in
// EQ_STATE_BYPASS (unsupported rate, failed allocation) leaves every block untouched.
#pragma once

#include <cstdint>

#include "eq/stereo_eq.h"
#include "export.h"

enum eq_wrapper_state : int32_t {
    EQ_STATE_BYPASS = 0,
    EQ_STATE_READY = 1,
    EQ_STATE_FADE_IN = 2,
    EQ_STATE_RUNNING = 3,
    EQ_STATE_CROSSFADE = 4,
};

typedef struct eq_wrapper_t {
    int32_t state;
    float gains[kEqBands];
    int32_t sample_rate;
    uint32_t io_size;
    float *left;
    float *right;
    float *scratch_left;
    float *scratch_right;
    stereo_eq_t *eq_current;
    stereo_eq_t *eq_standby;
} eq_wrapper_t;

// The layout with 8-byte pointers (AArch64, x86-64), and with 4-byte ones (WebAssembly).
static_assert(sizeof(eq_wrapper_t) == (sizeof(void *) == 8 ? 104 : 76));

// Null only when the record itself cannot be allocated.
TESK_EQ_EXPORT void *eq_wrapper_init(int sample_rate);
TESK_EQ_EXPORT void eq_wrapper_deinit(void *handle);
TESK_EQ_EXPORT void eq_wrapper_set_params(void *handle, float *gains);
TESK_EQ_EXPORT void eq_wrapper_process(void *handle, void *buffer, unsigned long frames);

// Internal to the library (not exported): the wrapper as eq_wrapper_init at the same rate
// followed by eq_wrapper_set_params(gains) would leave it, both instances (band memory, RMS
// pairs, limiters with their delay lines) as created, except that it keeps its buffers and
// io_size, allocates nothing and logs nothing. Gains not all zero then fade in from the
// unprocessed signal at the next block. A null or bypassed wrapper is left alone.
void eq_wrapper_restart(void *handle, const float *gains);

// Internal to the library (not exported): eq_wrapper_process on a block read from `in` and
// written to `out` (which may be `in`; `in` is only read). Where the wrapper leaves a block
// untouched, `out` gets a copy of `in`, so that it always holds the block's result.
void eq_wrapper_process_into(void *handle, const float *in, float *out, unsigned long frames);

// Internal to the library (not exported): how many frames the wrapper's processed signal lags
// its input (the peak limiter's look-ahead, attack_samples); 0 for a null or bypassed wrapper.
int32_t eq_wrapper_look_ahead(const void *handle);

// Internal to the library (not exported): true when the next block that reaches the wrapper
// starts an instance from nothing, with nothing processed heard before it: the first gains after
// creation or a restart (EQ_STATE_FADE_IN), or a change while the current instance is inactive
// (EQ_STATE_CROSSFADE from a bypassing design).
bool eq_wrapper_starts_from_nothing(const void *handle);
