#include "dynamics/limiter.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dynamics/limiter_search.h"

namespace {

using tesk::dynamics::LimiterWindow;
using tesk::dynamics::WindowMin;

constexpr float kThreshold = 1.0f;
constexpr float kAttackTime = 0.0025f;
constexpr float kReleaseTime = 0.006f;
constexpr float kOutputLimit = 0.9999f;
constexpr float kGainFloor = 1e-7f;
constexpr float kRiseFromFloor = 0.9999999f;
constexpr float kSmallestStep = 1e-7f;

// The search tournament lives in target_history's own allocation, past its buffer_length visible
// entries: the record has no field for a fifth block, and one allocation fewer keeps creation's
// failure paths as they are. The offset keeps the nodes on their own cache lines.
constexpr int64_t kNodeAlignment = 16;

int64_t nodes_offset(int64_t buffer_length) {
    return (buffer_length + kNodeAlignment - 1) / kNodeAlignment * kNodeAlignment;
}

float *search_nodes(const limiter_t &l) {
    return l.target_history + nodes_offset(l.buffer_length);
}

limiter_t *as_limiter(void *handle) {
    return static_cast<limiter_t *>(handle);
}

void fill(float *array, int32_t length, float value) {
    for (int32_t i = 0; i < length; ++i) {
        array[i] = value;
    }
}

float *allocate_array(int64_t length) {
    if (length > static_cast<int64_t>(std::numeric_limits<size_t>::max() / sizeof(float))) {
        return nullptr;
    }
    return static_cast<float *>(calloc(static_cast<size_t>(length), sizeof(float)));
}

// At least -limit, then at most +limit, as the frame limits its samples; a NaN (only possible
// from non-finite input) is beyond neither bound and passes.
float limit_sample(float v) {
    return std::min(std::max(v, -kOutputLimit), kOutputLimit);
}

// A non-finite sample would sit in the delay line for A frames and an infinity would drive the
// gain to its floor; it enters as silence instead. Finite samples pass unchanged.
float finite_or_silence(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// One call's run over the frames: the record's scalars in locals, the window's search state, and
// the arrays. Each frame follows the limiter's steps in order; only the searches are answered by
// the window instead of by scans.
class LimiterRun {
public:
    explicit LimiterRun(limiter_t &l)
        : l_(l),
          window_(l.step_history, l.target_history, l.attack_samples, search_nodes(l)),
          a_(l.attack_samples),
          inverse_a_(1.0f / static_cast<float>(l.attack_samples)),
          inverse_r_(1.0f / static_cast<float>(l.release_samples)),
          threshold_(l.threshold),
          p_(l.write_index),
          gain_(l.gain),
          step_(l.gain_step) {}

    // In place is safe: each frame's input is read and stored in the delay line before the
    // frame's output is written.
    void process(const float *in_left, const float *in_right, float *out_left, float *out_right,
                 int32_t frames) {
        int32_t i = 0;
        while (i < frames) {
            if (at_rest()) {
                i = pass_at_rest(in_left, in_right, out_left, out_right, i, frames);
                if (i == frames) {
                    break;
                }
            }
            frame(in_left[i], in_right[i], out_left[i], out_right[i]);
            ++i;
        }
        l_.write_index = p_;
        l_.gain = gain_;
        l_.gain_step = step_;
    }

private:
    // Unity gain, no fall running and only 1.0 pending: a quiet frame then records a zero step
    // and a target of 1.0 and leaves the gain at exactly 1.0, so the limiter stays at rest.
    bool at_rest() const { return gain_ == 1.0f && !window_.any_negative() && window_.all_at_one(); }

    // Quiet frames at rest, from frame i until the first loud frame or the end; returns where it
    // stopped. Each frame is what frame() would do: the step (1.0 - 1.0) / A is +0, the gain stays
    // 1.0 and no guard acts, and the window's counts and tournament keep their state.
    int32_t pass_at_rest(const float *in_left, const float *in_right, float *out_left,
                         float *out_right, int32_t i, int32_t frames) {
        const int32_t first = i;
        for (; i < frames; ++i) {
            const float x_left = finite_or_silence(in_left[i]);
            const float x_right = finite_or_silence(in_right[i]);
            if (fmaxf(fabsf(x_left), fabsf(x_right)) > threshold_) {
                break;
            }
            l_.delay_left[p_] = x_left;
            l_.delay_right[p_] = x_right;
            l_.step_history[p_] = 0.0f;
            l_.target_history[p_] = 1.0f;
            advance();
            out_left[i] = limit_sample(l_.delay_left[p_] * gain_);
            out_right[i] = limit_sample(gain_ * l_.delay_right[p_]);
        }
        if (i > first) {
            step_ = 0.0f;
        }
        return i;
    }

    void frame(float in_left, float in_right, float &out_left, float &out_right) {
        const float x_left = finite_or_silence(in_left);
        const float x_right = finite_or_silence(in_right);
        l_.delay_left[p_] = x_left;
        l_.delay_right[p_] = x_right;
        const float peak = fmaxf(fabsf(x_left), fabsf(x_right));

        float target = 1.0f;
        float recorded = 0.0f;
        if (peak > threshold_) {
            target = threshold_ / peak;
            recorded = step_for_peak(target);
        } else {
            recorded = step_for_quiet();
        }
        const float old_step = l_.step_history[p_];
        const float old_target = l_.target_history[p_];
        l_.step_history[p_] = recorded;
        l_.target_history[p_] = target;
        window_.record(p_, old_step, recorded, old_target, target);

        advance();
        gain_ = gain_ + step_;
        out_left = limit_sample(l_.delay_left[p_] * gain_);
        out_right = limit_sample(gain_ * l_.delay_right[p_]);
        guard_gain();
    }

    // Increment for a frame whose peak is above the threshold: fall to the target within A
    // updates, unless a steeper fall is already running; a rising gain turns towards the
    // smallest target still in the window over the release length.
    float step_for_peak(float target) {
        const float s = (target - gain_) * inverse_a_;
        if (s <= step_) {
            step_ = s;
            return s;
        }
        if (step_ <= 0.0f) {
            return 0.0f;
        }
        step_ = (window_.min_with_one() - gain_) * inverse_r_;
        return step_;
    }

    // Increment for a frame at or below the threshold: let a running fall finish, else head for
    // the smallest pending target so that it is reached when its sample leaves the delay line.
    float step_for_quiet() {
        if (window_.any_negative()) {
            return 0.0f;
        }
        const WindowMin low = window_.first_min_below_one();
        int32_t d = 0;
        if (gain_ < low.value && low.value < 1.0f) {
            d = l_.release_samples;
        } else if (low.index == -1 || low.index == p_) {
            d = a_;
        } else if (low.index > p_) {
            d = low.index - p_;
        } else {
            d = a_ - p_ + low.index;
        }
        step_ = (low.value - gain_) / static_cast<float>(d);
        return step_;
    }

    // (p + 1) modulo A, dividing only when p wraps (or stood past the window).
    void advance() { p_ = p_ + 1 < a_ ? p_ + 1 : (p_ + 1) % a_; }

    // After the output: no gain above 1.0, none at or below 0, and no step too small to matter.
    void guard_gain() {
        if (gain_ > 1.0f) {
            gain_ = 1.0f;
            step_ = 0.0f;
            return;
        }
        if (gain_ <= 0.0f) {
            gain_ = kGainFloor;
            step_ = kRiseFromFloor / static_cast<float>(l_.release_samples);
        }
        if (step_ != 0.0f && fabsf(step_) < kSmallestStep) {
            step_ = 0.0f;
        }
    }

    limiter_t &l_;
    LimiterWindow window_;
    const int32_t a_;
    const float inverse_a_;
    const float inverse_r_;
    const float threshold_;
    int32_t p_;
    float gain_;
    float step_;
};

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
    l->delay_left = allocate_array(length);
    l->delay_right = allocate_array(length);
    l->step_history = allocate_array(length);
    l->target_history = allocate_array(
        nodes_offset(length) + static_cast<int64_t>(tesk::dynamics::tournament_floats(attack)));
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

void limiter_process(void *handle, float *in_left, float *in_right, float *out_left,
                     float *out_right, int frames) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr || frames < 1) {
        return;
    }
    LimiterRun(*l).process(in_left, in_right, out_left, out_right, frames);
}
