// Stereo equaliser instance: ten peaking filters per channel (31 Hz to 16 kHz), a loudness offset
// gain derived from the band gains, a stereo RMS limiter pair and a look-ahead peak limiter.
//
// The handle is a stereo_eq_t created by stereo_eq_init, which owns its limiter and RMS pair.
// Every function accepts a null handle and then does nothing. A gain of 0.0 (or -0.0) dB switches
// its band off; an instance whose last gain set was all zero leaves audio untouched.
#pragma once

#include <cstdint>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "eq/bands.h"
#include "export.h"

typedef struct stereo_eq_t {
    int32_t sample_rate;
    int32_t active;
    float offset_gain;
    float band_gain[kEqBands];
    int32_t band_active[kEqBands];
    float coef[kEqBands][5];           // b0, b1, b2, a1, a2
    float history_left[kEqBands][4];   // x1, x2, y1, y2
    float history_right[kEqBands][4];  // x1, x2, y1, y2
    limiter_t *limiter;
    rms_limiter_t *rms_limiter;
} stereo_eq_t;

// The layout with 8-byte pointers (AArch64, x86-64), and with 4-byte ones (WebAssembly).
static_assert(sizeof(stereo_eq_t) == (sizeof(void *) == 8 ? 632 : 620));

TESK_EQ_EXPORT void *stereo_eq_init(int sample_rate);
TESK_EQ_EXPORT void stereo_eq_deinit(void *handle);
// Designs the bands with a non-zero gain, switches the others off, clears every band's filter
// memory and computes the loudness offset. Ten gains in dB, band 0 (31 Hz) first.
TESK_EQ_EXPORT void stereo_eq_set_gains(void *handle, float *gains);
// Bands, offset gain and RMS pair run in place on in_left/in_right; the peak limiter then writes
// out_left/out_right (which may be the input arrays). An early return writes nothing.
TESK_EQ_EXPORT void stereo_eq_process(void *handle, float *in_left, float *in_right,
                                      float *out_left, float *out_right, int frames);

// Internal to the library (not exported): stereo_eq_process on a block of interleaved stereo
// frames (left, right, left, right, ...) read from `in` and written to `out` (which may be
// `in`), with `left` and `right` (frames floats each) as the chain's channel arrays: the same as
// splitting the block into them, stereo_eq_process with them as input and output, and
// interleaving them into `out`, without the split. False, with nothing written, where
// stereo_eq_process would write nothing.
bool stereo_eq_process_interleaved(stereo_eq_t *eq, const float *in, float *out, float *left,
                                   float *right, int frames);

// Internal to the library (not exported): the instance back to exactly what stereo_eq_init left,
// its limiter (delay lines included) and RMS pair too, without allocating. A null handle does
// nothing.
void stereo_eq_restart(stereo_eq_t *eq);
