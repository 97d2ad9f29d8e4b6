#include "dynamics/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "dynamics/limiter_search.h"
#include "dynamics/limiter_settled.h"
#include "dynamics/sample_limit.h"

namespace {

using tesk::dynamics::LimiterWindow;
using tesk::dynamics::WindowMin;

constexpr float kThreshold = 1.0f;
constexpr float kAttackTime = 0.0025f;
constexpr float kReleaseTime = 0.006f;
constexpr float kGainFloor = 1e-7f;
constexpr float kRiseFromFloor = 0.9999999f;
constexpr float kSmallestStep = 1e-7f;

// The search tournament lives in target_history's own allocation, past its buffer_length visible
// entries: the record has no field for a fifth block, and one allocation fewer keeps creation's
// failure paths as they are. The offset, a multiple of 16 floats, keeps the nodes (8 bytes each)
// aligned.
constexpr int64_t kNodeAlignment = 16;

int64_t nodes_offset(int64_t buffer_length) {
    return (buffer_length + kNodeAlignment - 1) / kNodeAlignment * kNodeAlignment;
}

// Floats of storage per tournament node.
constexpr int64_t kNodeFloats = sizeof(tesk::dynamics::TournamentNode) / sizeof(float);
static_assert(kNodeFloats * sizeof(float) == sizeof(tesk::dynamics::TournamentNode));

tesk::dynamics::TournamentNode *search_nodes(const limiter_t &l) {
    return reinterpret_cast<tesk::dynamics::TournamentNode *>(l.target_history +
                                                              nodes_offset(l.buffer_length));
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
    return static_cast<float *>(std::calloc(static_cast<size_t>(length), sizeof(float)));
}

// At least -limit, then at most +limit, as the frame limits its samples; a NaN (only possible
// from non-finite input) is beyond neither bound and passes.
float limit_sample(float v) {
    return std::min(std::max(v, -kSampleLimit), kSampleLimit);
}

// A non-finite sample would sit in the delay line for A frames and an infinity would drive the
// gain to its floor; it enters as silence instead. Finite samples pass unchanged.
float finite_or_silence(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// What one call works with. The record's scalars are copied into locals for the call (the
// frames store floats through pointers, which could otherwise alias them) and written back at
// its end.
struct Settings {
    int32_t a;
    int32_t r;
    float inverse_a;
    float inverse_r;
    float threshold;
};

struct Arrays {
    float *delay_left;
    float *delay_right;
    float *steps;
    float *targets;
};

struct Io {
    const float *in_left;
    const float *in_right;
    float *out_left;
    float *out_right;
};

struct Gain {
    float gain;
    float step;
};

// (p + 1) modulo A, dividing only when p wraps (or stood past the window).
int32_t next_position(int32_t p, int32_t a) {
    return p + 1 < a ? p + 1 : (p + 1) % a;
}

// Increment for a frame whose peak is above the threshold: fall to the target within A updates,
// unless a steeper fall is already running; a rising gain turns towards the smallest target
// still in the window over the release length. Returns the value to record.
float step_for_peak(const Settings &s, LimiterWindow &window, float target, Gain &g) {
    const float fall = (target - g.gain) * s.inverse_a;
    if (fall <= g.step) {
        g.step = fall;
        return fall;
    }
    if (g.step <= 0.0f) {
        return 0.0f;
    }
    g.step = (window.min_with_one() - g.gain) * s.inverse_r;
    return g.step;
}

// Increment for a frame at or below the threshold: let a running fall finish, else head for the
// smallest pending target so that it is reached when its sample leaves the delay line.
float step_for_quiet(const Settings &s, LimiterWindow &window, int32_t p, Gain &g) {
    if (window.any_negative()) {
        return 0.0f;
    }
    const WindowMin low = window.first_min_below_one();
    int32_t d = 0;
    if (g.gain < low.value && low.value < 1.0f) {
        d = s.r;
    } else if (low.index == -1 || low.index == p) {
        d = s.a;
    } else if (low.index > p) {
        d = low.index - p;
    } else {
        d = s.a - p + low.index;
    }
    g.step = (low.value - g.gain) / static_cast<float>(d);
    return g.step;
}

// After the output: no gain above 1.0, none at or below 0, and no step too small to matter.
void guard_gain(const Settings &s, Gain &g) {
    if (g.gain > 1.0f) {
        g.gain = 1.0f;
        g.step = 0.0f;
        return;
    }
    if (g.gain <= 0.0f) {
        g.gain = kGainFloor;
        g.step = kRiseFromFloor / static_cast<float>(s.r);
    }
    if (g.step != 0.0f && std::fabs(g.step) < kSmallestStep) {
        g.step = 0.0f;
    }
}

// One frame, all eight steps; the searches are answered by the window.
void run_frame(const Settings &s, const Arrays &arrays, LimiterWindow &window, const Io &io,
               int32_t i, int32_t &p, Gain &g) {
    const float x_left = finite_or_silence(io.in_left[i]);
    const float x_right = finite_or_silence(io.in_right[i]);
    arrays.delay_left[p] = x_left;
    arrays.delay_right[p] = x_right;
    // Magnitudes are never NaN here, so std::max is fmaxf.
    const float peak = std::max(std::fabs(x_left), std::fabs(x_right));

    float target = 1.0f;
    float recorded = 0.0f;
    if (peak > s.threshold) {
        target = s.threshold / peak;
        recorded = step_for_peak(s, window, target, g);
    } else {
        recorded = step_for_quiet(s, window, p, g);
    }
    const float old_step = arrays.steps[p];
    const float old_target = arrays.targets[p];
    arrays.steps[p] = recorded;
    arrays.targets[p] = target;
    window.record(p, old_step, recorded, old_target, target);

    p = next_position(p, s.a);
    g.gain = g.gain + g.step;
    io.out_left[i] = limit_sample(arrays.delay_left[p] * g.gain);
    io.out_right[i] = limit_sample(g.gain * arrays.delay_right[p]);
    guard_gain(s, g);
}

// No fall running, only 1.0 pending and a gain in (0, 1] that its own quiet step (1 - G) / A no
// longer moves: every quiet frame then records that same step and a target of 1.0, keeps the
// gain, and leaves the limiter settled. Gives the step.
bool settled(const Settings &s, const LimiterWindow &window, const Gain &g, float &step) {
    if (!window.nothing_pending() || !(g.gain > 0.0f) || !(g.gain <= 1.0f)) {
        return false;
    }
    step = (1.0f - g.gain) / static_cast<float>(s.a);
    return g.gain + step == g.gain;
}

// Quiet frames while settled, from frame i until the first loud frame or the end; returns where
// it stopped. Each frame is exactly what run_frame would do with the searches' answers there
// ({1.0, -1}, so d = A); the window's counts and tournament keep their state, as only
// non-negative steps and targets of 1.0 replace entries of the same kind. Four frames at a time
// where the positions do not wrap and by_four allows it.
int32_t pass_settled(const Settings &s, const Arrays &arrays, const Io &io, int32_t i,
                     int32_t frames, float step, bool by_four, int32_t &p, Gain &g) {
    namespace settled = tesk::dynamics::settled;
    const settled::Frames four(s.threshold, g.gain, step, kSampleLimit);
    const int32_t first = i;
    while (i < frames) {
        if (by_four) {
            // Groups that fit both in the block and before the window wraps.
            const int32_t groups = std::min(frames - i, s.a - 1 - p) / settled::kFrames;
            for (int32_t k = 0; k < groups; ++k) {
                if (!four.run(io.in_left + i, io.in_right + i, io.out_left + i, io.out_right + i,
                              arrays.delay_left + p, arrays.delay_right + p, arrays.steps + p,
                              arrays.targets + p)) {
                    break;
                }
                i += settled::kFrames;
                p += settled::kFrames;
            }
            if (i == frames) {
                break;
            }
        }
        const float x_left = finite_or_silence(io.in_left[i]);
        const float x_right = finite_or_silence(io.in_right[i]);
        if (std::max(std::fabs(x_left), std::fabs(x_right)) > s.threshold) {
            break;
        }
        arrays.delay_left[p] = x_left;
        arrays.delay_right[p] = x_right;
        arrays.steps[p] = step;
        arrays.targets[p] = 1.0f;
        p = next_position(p, s.a);
        io.out_left[i] = limit_sample(arrays.delay_left[p] * g.gain);
        io.out_right[i] = limit_sample(g.gain * arrays.delay_right[p]);
        ++i;
    }
    if (i > first) {
        g.step = step;
        guard_gain(s, g);
    }
    return i;
}

// True when every two of the arrays (each `frames` long) are the same array or do not overlap:
// then working four frames at a time, all reads of a group before its writes, gives what frame
// by frame gives.
bool apart_or_same(std::initializer_list<const float *> arrays, int32_t frames) {
    const uintptr_t bytes = static_cast<uintptr_t>(frames) * sizeof(float);
    for (const float *a : arrays) {
        for (const float *b : arrays) {
            const uintptr_t at_a = reinterpret_cast<uintptr_t>(a);
            const uintptr_t at_b = reinterpret_cast<uintptr_t>(b);
            if (at_a != at_b && at_a < at_b + bytes && at_b < at_a + bytes) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void *limiter_init(int sample_rate) {
    const int32_t attack = static_cast<int32_t>(static_cast<float>(sample_rate) * kAttackTime);
    const int32_t release = static_cast<int32_t>(static_cast<float>(sample_rate) * kReleaseTime);
    const int64_t length = 3 * static_cast<int64_t>(sample_rate) / 1000 + 2;
    if (attack < 1 || length > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    limiter_t *l = static_cast<limiter_t *>(std::calloc(1, sizeof(limiter_t)));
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
        nodes_offset(length) +
        kNodeFloats * static_cast<int64_t>(tesk::dynamics::tournament_nodes(attack)));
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

void limiter_restart(limiter_t *l) {
    if (l == nullptr) {
        return;
    }
    l->threshold = kThreshold;
    l->attack_time = kAttackTime;
    l->release_time = kReleaseTime;
    limiter_reset(l);
    limiter_clear_delay_lines(l);
    // The tournament's storage past the visible targets, zero as creation allocated it.
    const int64_t target_floats =
        nodes_offset(l->buffer_length) +
        kNodeFloats * static_cast<int64_t>(tesk::dynamics::tournament_nodes(l->attack_samples));
    std::fill(l->target_history + l->buffer_length, l->target_history + target_floats, 0.0f);
}

void limiter_take_delay_lines(limiter_t *to, const limiter_t *from) {
    if (to == nullptr || from == nullptr || to->attack_samples != from->attack_samples) {
        return;
    }
    const int64_t a = to->attack_samples;
    for (int64_t k = 0; k < a; ++k) {
        const int64_t at_to = (to->write_index + k) % a;
        const int64_t at_from = (from->write_index + k) % a;
        to->delay_left[at_to] = from->delay_left[at_from];
        to->delay_right[at_to] = from->delay_right[at_from];
    }
}

void limiter_clear_delay_lines(limiter_t *l) {
    if (l == nullptr) {
        return;
    }
    fill(l->delay_left, l->buffer_length, 0.0f);
    fill(l->delay_right, l->buffer_length, 0.0f);
}

void limiter_deinit(void *handle) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr) {
        return;
    }
    std::free(l->delay_left);
    std::free(l->delay_right);
    std::free(l->step_history);
    std::free(l->target_history);
    std::free(l);
}

// In place is safe: each frame's input is read and stored in the delay line before the frame's
// output is written.
void limiter_process(void *handle, float *in_left, float *in_right, float *out_left,
                     float *out_right, int frames) {
    limiter_t *l = as_limiter(handle);
    if (l == nullptr || frames < 1) {
        return;
    }
    const Settings s{l->attack_samples, l->release_samples,
                     1.0f / static_cast<float>(l->attack_samples),
                     1.0f / static_cast<float>(l->release_samples), l->threshold};
    const Arrays arrays{l->delay_left, l->delay_right, l->step_history, l->target_history};
    const Io io{in_left, in_right, out_left, out_right};
    LimiterWindow window(l->step_history, l->target_history, s.a, search_nodes(*l));
    const bool by_four = tesk::dynamics::settled::kVectorFrames &&
                         apart_or_same({in_left, in_right, out_left, out_right}, frames);
    int32_t p = l->write_index;
    Gain g{l->gain, l->gain_step};

    int32_t i = 0;
    while (i < frames) {
        float step = 0.0f;
        if (settled(s, window, g, step)) {
            i = pass_settled(s, arrays, io, i, frames, step, by_four, p, g);
            if (i == frames) {
                break;
            }
        }
        run_frame(s, arrays, window, io, i, p, g);
        ++i;
    }
    l->write_index = p;
    l->gain = g.gain;
    l->gain_step = g.step;
}
