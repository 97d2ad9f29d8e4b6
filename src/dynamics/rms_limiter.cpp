/*
 * Runs a stereo signal through two separate dynamic processors, one per channel, that start from
 * the same constant settings. The handle owns four heap blocks, a state and a parameter block for
 * each channel, and processing passes only the states on. Init either returns a handle with all
 * four blocks present or returns null, and the other functions rely on that by checking the handle
 * alone.
 */
#include "dynamics/rms_limiter.h"

#include <cstdlib>

namespace {

// The state below copies these fields, but its two level coefficients and its knee width are
// literals. A change to level_attack, level_release, threshold_db or knee_factor needs those
// worked out again by hand.
constexpr zd3_dynamic_processor_param_t kLimiterParams = {
    .enable = 1,
    .threshold_db = -12.0f,
    .ratio = 10.0f,
    .level_attack = 3000.0f,
    .level_release = 1000.0f,
    .gain_attack_ramp = 2000.0f,
    .gain_attack_hold = 100.0f,
    .gain_release_ramp = 1000.0f,
    .gain_release_hold = 100.0f,
    .min_gain_db = -6.0f,
    .max_gain_db = 0.0f,
    .makeup_gain_db = 0.0f,
    .knee_factor = 0.2f,
};

// What set_param followed by reset derives from kLimiterParams, stored directly:
// 1 - exp(-11.512912 / 3000), 1 - exp(-11.512912 / 1000) and 12 x 2 x 0.2.
constexpr zd3_dynamic_processor_t kLimiterState = {
    .enable = kLimiterParams.enable,
    .threshold_db = kLimiterParams.threshold_db,
    .ratio = kLimiterParams.ratio,
    .level_attack = kLimiterParams.level_attack,
    .level_release = kLimiterParams.level_release,
    .level_attack_coef = 0.0038302541f,
    .level_release_coef = 0.011446893f,
    .gain_attack_ramp = kLimiterParams.gain_attack_ramp,
    .gain_attack_hold = kLimiterParams.gain_attack_hold,
    .gain_release_ramp = kLimiterParams.gain_release_ramp,
    .gain_release_hold = kLimiterParams.gain_release_hold,
    .min_gain_db = kLimiterParams.min_gain_db,
    .max_gain_db = kLimiterParams.max_gain_db,
    .makeup_gain_db = kLimiterParams.makeup_gain_db,
    .knee_factor = kLimiterParams.knee_factor,
    .knee_width_db = 4.8f,
    .level = 0.001f,
    .gain = 1.0f,
    .hold_count = 0,
    .ramp_direction = 0,
};

rms_limiter_t *as_rms_limiter(void *handle) {
    return static_cast<rms_limiter_t *>(handle);
}

template <typename T>
T *allocate_copy(const T &value) {
    T *block = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (block != nullptr) {
        *block = value;
    }
    return block;
}

}  // namespace

void *rms_limiter_init(int sample_rate) {
    rms_limiter_t *pair = static_cast<rms_limiter_t *>(std::calloc(1, sizeof(rms_limiter_t)));
    if (pair == nullptr) {
        return nullptr;
    }
    // The rate is only recorded here; both states start with the same coefficients whatever its
    // value.
    pair->sample_rate = sample_rate;
    pair->left = allocate_copy(kLimiterState);
    pair->left_params = allocate_copy(kLimiterParams);
    pair->right = allocate_copy(kLimiterState);
    pair->right_params = allocate_copy(kLimiterParams);
    // One check after all four attempts is enough: calloc zeroed the pair and a failed copy is
    // null, so deinit can free a partly filled pair, as free ignores null.
    if (pair->left == nullptr || pair->left_params == nullptr || pair->right == nullptr ||
        pair->right_params == nullptr) {
        rms_limiter_deinit(pair);
        return nullptr;
    }
    return pair;
}

void rms_limiter_deinit(void *handle) {
    rms_limiter_t *pair = as_rms_limiter(handle);
    if (pair == nullptr) {
        return;
    }
    std::free(pair->left);
    std::free(pair->left_params);
    std::free(pair->right);
    std::free(pair->right_params);
    std::free(pair);
}

void rms_limiter_reset(void *handle) {
    rms_limiter_t *pair = as_rms_limiter(handle);
    if (pair == nullptr) {
        return;
    }
    zd3_dynamic_processor_reset_f(pair->left);
    zd3_dynamic_processor_reset_f(pair->right);
}

// Overwrites the blocks in place without allocating, so pointers to them stay valid.
void rms_limiter_restart(rms_limiter_t *pair) {
    if (pair == nullptr) {
        return;
    }
    *pair->left = kLimiterState;
    *pair->left_params = kLimiterParams;
    *pair->right = kLimiterState;
    *pair->right_params = kLimiterParams;
}

void rms_limiter_process(void *handle, float *in_left, float *in_right, float *out_left,
                         float *out_right, int frames) {
    rms_limiter_t *pair = as_rms_limiter(handle);
    if (pair == nullptr) {
        return;
    }
    // Each channel follows its own level, so a loud left leaves the right's gain alone. The left
    // block is finished before the right is read, so out_left must not overlap in_right.
    zd3_dynamic_processor_process_f(pair->left, in_left, out_left, frames);
    zd3_dynamic_processor_process_f(pair->right, in_right, out_right, frames);
}
