// Block-RMS dynamic range processor for one channel.
//
// The caller allocates and frees both records; no function allocates, checks a pointer or
// returns a value. Once per block the processor measures the block RMS, smooths it (attack and
// release coefficients, one update per block), maps it through a soft-knee static curve to a
// target gain and ramps the applied gain towards it per sample, holding the old gain for a short
// time when the direction of change reverses. Times count 48 samples per millisecond whatever the
// stream's rate. Processing runs in place when input and output are the same array.
//
// Summing order of the block RMS: four interleaved partial sums (sample i goes to lane i % 4),
// combined as (s0 + s1) + (s2 + s3), then the sum is divided by n. Every build (scalar and
// vector) uses exactly this order.
#pragma once

#include <cstdint>

#include "export.h"

typedef struct zd3_dynamic_processor_param_t {
    int32_t enable;
    float threshold_db;
    float ratio;
    float level_attack;
    float level_release;
    float gain_attack_ramp;
    float gain_attack_hold;
    float gain_release_ramp;
    float gain_release_hold;
    float min_gain_db;
    float max_gain_db;
    float makeup_gain_db;
    float knee_factor;
} zd3_dynamic_processor_param_t;

typedef struct zd3_dynamic_processor_t {
    int32_t enable;
    float threshold_db;
    float ratio;
    float level_attack;
    float level_release;
    float level_attack_coef;
    float level_release_coef;
    float gain_attack_ramp;
    float gain_attack_hold;
    float gain_release_ramp;
    float gain_release_hold;
    float min_gain_db;
    float max_gain_db;
    float makeup_gain_db;
    float knee_factor;
    float knee_width_db;
    float level;
    float gain;
    int32_t hold_count;
    int32_t ramp_direction;
} zd3_dynamic_processor_t;

static_assert(sizeof(zd3_dynamic_processor_param_t) == 13 * 4);
static_assert(sizeof(zd3_dynamic_processor_t) == 20 * 4);

extern "C" {
TESK_EQ_EXPORT void zd3_dynamic_processor_init_f(zd3_dynamic_processor_t *state);
TESK_EQ_EXPORT void zd3_dynamic_processor_set_param_f(zd3_dynamic_processor_t *state,
                                                      const zd3_dynamic_processor_param_t *param);
TESK_EQ_EXPORT void zd3_dynamic_processor_get_param_f(const zd3_dynamic_processor_t *state,
                                                      zd3_dynamic_processor_param_t *param);
TESK_EQ_EXPORT void zd3_dynamic_processor_reset_f(zd3_dynamic_processor_t *state);
TESK_EQ_EXPORT void zd3_dynamic_processor_end_f(zd3_dynamic_processor_t *state);
TESK_EQ_EXPORT void zd3_dynamic_processor_process_f(zd3_dynamic_processor_t *state, const float *in,
                                                    float *out, int32_t n);
}

// Peak and RMS of one block, each clamped to [1e-6, 20]; touches no state. With n < 1 the peak
// is 1e-6 and the value already in *rms is clamped and written back.
TESK_EQ_EXPORT void zd3_dynamic_processor_find_current_max_f(float *in, float *peak, float *rms,
                                                             int n);
