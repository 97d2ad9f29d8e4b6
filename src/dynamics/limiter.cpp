#include "dynamics/limiter.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dynamics/limiter_search.h"

namespace {

constexpr float kThreshold = 1.0f;
constexpr float kAttackTime = 0.0025f;
constexpr float kReleaseTime = 0.006f;
constexpr float kOutputLimit = 0.9999f;
constexpr float kGainFloor = 1e-7f;
constexpr float kRiseFromFloor = 0.9999999f;
constexpr float kSmallestStep = 1e-7f;

limiter_t *as_limiter(void *handle) {
    return static_cast<limiter_t *>(handle);
}

void fill(float *array, int32_t length, float value) {
    for (int32_t i = 0; i < length; ++i) {
        array[i] = value;
    }
}

float *allocate_array(int32_t length) {
    return static_cast<float *>(calloc(static_cast<size_t>(length), sizeof(float)));
}

// At least -limit, then at most +limit, as the frame limits its samples; a NaN (only possible
// from non-finite input) is beyond neither bound and passes.
float limit_sample(float v) {
    return std::min(std::max(v, -kOutputLimit), kOutputLimit);
}

// Increment for a frame whose peak is above the threshold: fall to the target within A updates,
// unless a steeper fall is already running; a rising gain turns towards the smallest target
// still in the window over the release length.
float step_for_peak(const limiter_t &l, float target, float gain, float &step) {
    const float s = (target - gain) * (1.0f / static_cast<float>(l.attack_samples));
    if (s <= step) {
        step = s;
        return s;
    }
    if (step <= 0.0f) {
        return 0.0f;
    }
    const float m = tesk::dynamics::window_min(l.target_history, l.attack_samples, 1.0f);
    step = (m - gain) * (1.0f / static_cast<float>(l.release_samples));
    return step;
}

// Increment for a frame at or below the threshold: let a running fall finish, else head for the
// smallest pending target so that it is reached when its sample leaves the delay line.
float step_for_quiet(const limiter_t &l, int32_t p, float gain, float &step) {
    const int32_t a = l.attack_samples;
    if (tesk::dynamics::any_negative(l.step_history, a)) {
        return 0.0f;
    }
    const tesk::dynamics::WindowMin low = tesk::dynamics::first_min_below_one(l.target_history, a);
    int32_t d = 0;
    if (gain < low.value && low.value < 1.0f) {
        d = l.release_samples;
    } else if (low.index == -1 || low.index == p) {
        d = a;
    } else if (low.index > p) {
        d = low.index - p;
    } else {
        d = a - p + low.index;
    }
    step = (low.value - gain) / static_cast<float>(d);
    return step;
}

}  // namespace

void *limiter_init(int sample_rate) {
    const int32_t attack = static_cast<int32_t>(static_cast<float>(sample_rate) * kAttackTime);
    const int32_t release = static_cast<int32_t>(static_cast<float>(sample_rate) * kReleaseTime);
    const int64_t length = 3 * static_cast<int64_t>(sample_rate) / 1000 + 2;
    if (attack < 1 || length > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    limiter_t *l = static_cast<limiter_t *>(calloc(1, sizeof(limiter_t)));
    if (l == nullptr) {
        return nullptr;
    }
    l->sample_rate = sample_rate;
    l->threshold = kThreshold;
    l->attack_time = kAttackTime;
    l->release_time = kReleaseTime;
    l->gain = 1.0f;
    l->gain_step = 0.0f;
    l->buffer_length = static_cast<int32_t>(length);
    l->attack_samples = attack;
    l->release_samples = release;
    l->write_index = 0;
    l->delay_left = allocate_array(l->buffer_length);
    l->delay_right = allocate_array(l->buffer_length);
    l->step_history = allocate_array(l->buffer_length);
    l->target_history = allocate_array(l->buffer_length);
    if (l->delay_left == nullptr || l->delay_right == nullptr || l->step_history == nullptr ||
        l->target_history == nullptr) {
        limiter_deinit(l);
        return nullptr;
    }
    fill(l->target_history, l->buffer_length, 1.0f);
    return l;
}

void limiter_reset(void *handle) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr) {
        return;
    }
    l->write_index = 0;
    l->gain = 1.0f;
    l->gain_step = 0.0f;
    fill(l->step_history, l->buffer_length, 0.0f);
    fill(l->target_history, l->buffer_length, 1.0f);
}

void limiter_deinit(void *handle) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr) {
        return;
    }
    free(l->delay_left);
    free(l->delay_right);
    free(l->step_history);
    free(l->target_history);
    free(l);
}

// A non-finite sample would sit in the delay line for A frames and an infinity would drive the
// gain to its floor; it enters as silence instead. Finite samples pass unchanged.
float finite_or_silence(float x) { return std::isfinite(x) ? x : 0.0f; }

// In place is safe: each frame's input is read and stored in the delay line before the frame's
// output is written.
void limiter_process(void *handle, float *in_left, float *in_right, float *out_left,
                     float *out_right, int frames) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr || frames < 1) {
        return;
    }
    const int32_t a = l->attack_samples;
    const int32_t r = l->release_samples;
    const float threshold = l->threshold;
    int32_t p = l->write_index;
    float gain = l->gain;
    float step = l->gain_step;

    for (int32_t i = 0; i < frames; ++i) {
        const float x_left = finite_or_silence(in_left[i]);
        const float x_right = finite_or_silence(in_right[i]);
        l->delay_left[p] = x_left;
        l->delay_right[p] = x_right;
        const float peak = fmaxf(fabsf(x_left), fabsf(x_right));

        float target = 1.0f;
        float recorded = 0.0f;
        if (peak > threshold) {
            target = threshold / peak;
            recorded = step_for_peak(*l, target, gain, step);
        } else {
            recorded = step_for_quiet(*l, p, gain, step);
        }
        l->step_history[p] = recorded;
        l->target_history[p] = target;

        p = (p + 1) % a;
        gain = gain + step;
        out_left[i] = limit_sample(l->delay_left[p] * gain);
        out_right[i] = limit_sample(gain * l->delay_right[p]);

        if (gain > 1.0f) {
            gain = 1.0f;
            step = 0.0f;
        } else {
            if (gain <= 0.0f) {
                gain = kGainFloor;
                step = kRiseFromFloor / static_cast<float>(r);
            }
            if (step != 0.0f && fabsf(step) < kSmallestStep) {
                step = 0.0f;
            }
        }
    }

    l->write_index = p;
    l->gain = gain;
    l->gain_step = step;
}
