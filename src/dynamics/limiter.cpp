#include "dynamics/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "dynamics/limiter_runs.h"
#include "dynamics/limiter_search.h"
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

// The search queue (A entries) lives in target_history's own allocation, past its
// buffer_length visible entries: the record has no field for a fifth block, and one allocation
// fewer keeps creation's failure paths as they are. The offset, a multiple of 16 floats, keeps
// the entries (8 bytes each) aligned.
constexpr int64_t kQueueAlignment = 16;

int64_t queue_offset(int64_t buffer_length) {
    return (buffer_length + kQueueAlignment - 1) / kQueueAlignment * kQueueAlignment;
}

// Floats of storage per queue entry.
constexpr int64_t kEntryFloats = sizeof(tesk::dynamics::QueueEntry) / sizeof(float);
static_assert(kEntryFloats * sizeof(float) == sizeof(tesk::dynamics::QueueEntry));

// target_history's floats: the visible entries and the queue.
int64_t target_floats(int64_t buffer_length, int32_t attack) {
    return queue_offset(buffer_length) + kEntryFloats * attack;
}

tesk::dynamics::QueueEntry *queue_ring(const limiter_t &l) {
    return reinterpret_cast<tesk::dynamics::QueueEntry *>(l.target_history +
                                                          queue_offset(l.buffer_length));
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

using tesk::dynamics::runs::finite_or_silence;

float limit_sample(float v) {
    return tesk::dynamics::runs::limit_sample(v, kSampleLimit);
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
float step_for_peak(const Settings &s, LimiterWindow &window, int32_t p, float target, Gain &g) {
    const float fall = (target - g.gain) * s.inverse_a;
    if (fall <= g.step) {
        g.step = fall;
        return fall;
    }
    if (g.step <= 0.0f) {
        return 0.0f;
    }
    g.step = (window.min_with_one(p) - g.gain) * s.inverse_r;
    return g.step;
}

// Increment for a frame at or below the threshold: let a running fall finish, else head for the
// smallest pending target so that it is reached when its sample leaves the delay line.
float step_for_quiet(const Settings &s, LimiterWindow &window, int32_t p, Gain &g) {
    if (window.any_negative()) {
        return 0.0f;
    }
    const WindowMin low = window.first_min_below_one(p);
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

// A frame's gain logic: the target and increment its peak asks for (the searches answered by the
// window), the histories at position p, the move to the next position and the gain update.
// Returns the gain the frame's output takes; the guards then act on `g`.
float gain_frame(const Settings &s, const Arrays &arrays, LimiterWindow &window, float peak,
                 int32_t &p, Gain &g) {
    float target = 1.0f;
    float recorded = 0.0f;
    if (peak > s.threshold) {
        target = s.threshold / peak;
        recorded = step_for_peak(s, window, p, target, g);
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
    const float gain = g.gain;
    guard_gain(s, g);
    return gain;
}

// One whole frame: the samples into the delay line, the gain logic, the output.
void run_frame(const Settings &s, const Arrays &arrays, LimiterWindow &window, const Io &io,
               int32_t i, int32_t &p, Gain &g) {
    const float x_left = finite_or_silence(io.in_left[i]);
    const float x_right = finite_or_silence(io.in_right[i]);
    arrays.delay_left[p] = x_left;
    arrays.delay_right[p] = x_right;
    // Magnitudes are never NaN here, so std::max is fmaxf.
    const float gain =
        gain_frame(s, arrays, window, std::max(std::fabs(x_left), std::fabs(x_right)), p, g);
    io.out_left[i] = limit_sample(arrays.delay_left[p] * gain);
    io.out_right[i] = limit_sample(gain * arrays.delay_right[p]);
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
// ({1.0, -1}, so d = A); the window's counts and queue keep their state, as only
// non-negative steps and targets of 1.0 replace entries of the same kind. Four frames at a time
// where by_four allows it.
int32_t pass_settled(const Settings &s, const Arrays &arrays, const Io &io, int32_t i,
                     int32_t frames, float step, bool by_four, int32_t &p, Gain &g) {
    namespace runs = tesk::dynamics::runs;
    const int32_t first = i;
    while (i < frames) {
        if (by_four) {
            const int32_t groups = runs::groups_of_four(frames - i, p, s.a);
            if (groups > 0) {
                // A last group at the window's end reads position 0 through the mirror, which
                // must follow the earlier groups' stores.
                const bool wraps = p + runs::kLanes * groups == s.a;
                const auto run = [&](int32_t count) {
                    const runs::Frames f{io.in_left + i,        io.in_right + i,
                                         io.out_left + i,       io.out_right + i,
                                         arrays.delay_left + p, arrays.delay_right + p};
                    const int32_t taken =
                        runs::settled_frames(f, arrays.steps + p, arrays.targets + p, count,
                                             s.threshold, g.gain, step, kSampleLimit);
                    i += taken;
                    p += taken;
                    return taken == runs::kLanes * count;
                };
                bool quiet = run(groups - (wraps ? 1 : 0));
                if (quiet && wraps) {
                    const runs::WrapMirror mirror(arrays.delay_left, arrays.delay_right, s.a);
                    quiet = run(1);
                }
                p = p == s.a ? 0 : p;
                if (quiet) {
                    continue;
                }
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

// The gains of quiet frames while a fall is running: each records a step of 0 and keeps the
// increment, so the gain moves by the same step each frame until a guard acts.
void falling_gains(const Settings &s, Gain &g, float *gains, int32_t n) {
    Gain run = g;
    run.gain = run.gain + run.step;
    gains[0] = run.gain;
    guard_gain(s, run);
    // The step is now one the guards leave as it is, until a gain leaves (0, 1].
    for (int32_t j = 1; j < n; ++j) {
        run.gain = run.gain + run.step;
        gains[j] = run.gain;
        if (!(run.gain > 0.0f && run.gain <= 1.0f)) {
            guard_gain(s, run);
        }
    }
    g = run;
}

// The gains of quiet frames with nothing pending and a gain in (0, 1]: each frame heads for 1.0
// over A updates, (1 - G) / A, recording that step. With A >= 2 the gain never passes 1.0, so
// only the last frame's guards can act. Stops where the gain stops moving (settled from there
// on). Returns the frames taken.
int32_t gains_towards_one(const Settings &s, Gain &g, float *steps, float *gains, int32_t n) {
    const float d = static_cast<float>(s.a);
    Gain run = g;
    int32_t j = 0;
    for (; j < n; ++j) {
        const float step = (1.0f - run.gain) / d;
        const float next = run.gain + step;
        if (next == run.gain) break;
        steps[j] = step;
        gains[j] = next;
        run = {next, step};
    }
    guard_gain(s, run);
    g = run;
    return j;
}

// The gains of quiet frames with no fall running and a gain in (0, m), m the smallest pending
// target: each frame rises towards m over the release length, (m - G) / R, recording that step.
// The gain never falls, and with R >= 2 it never passes m (nor 1.0), so only the last frame's
// guards can act. Stops where the gain reaches m. Returns the frames taken.
int32_t gains_towards_target(const Settings &s, Gain &g, float m, float *steps, float *gains,
                             int32_t n) {
    const float d = static_cast<float>(s.r);
    Gain run = g;
    int32_t j = 0;
    for (; j < n && run.gain < m; ++j) {
        run.step = (m - run.gain) / d;
        steps[j] = run.step;
        run.gain = run.gain + run.step;
        gains[j] = run.gain;
    }
    guard_gain(s, run);
    g = run;
    return j;
}

// Quiet frames from position p on (at most `quiet`, all at or below the threshold) whose frames
// all answer the searches alike, so that their gains follow in a tight loop. Returns the frames
// taken, none when the next frame needs the full logic.
int32_t quiet_run(const Settings &s, const Arrays &arrays, LimiterWindow &window, int32_t quiet,
                  int32_t &p, Gain &g, float *gains) {
    const int32_t most = std::min(quiet, s.a - p);
    float *steps = arrays.steps + p;
    int32_t n = 0;
    if (window.any_negative()) {
        n = window.retire_falls(arrays.steps, p, most);
        falling_gains(s, g, gains, n);
    } else if (window.all_at_one()) {
        if (s.a < 2 || !(g.gain > 0.0f && g.gain <= 1.0f)) {
            return 0;
        }
        n = gains_towards_one(s, g, steps, gains, most);
    } else {
        // Up to the frame that overwrites the first position of m, after which m may change.
        const WindowMin low = window.first_min_below_one(p);
        if (s.r < 2 || !(g.gain > 0.0f && g.gain < low.value)) {
            return 0;
        }
        const int32_t to_low = low.index >= p ? low.index - p + 1 : most;
        n = gains_towards_target(s, g, low.value, steps, gains, std::min(most, to_low));
    }
    window.retire_targets(arrays.targets, p, n);
    p = p + n == s.a ? 0 : p + n;
    return n;
}

// Frames one stretch of busy frames takes at most: their peaks and gains wait on the stack.
constexpr int32_t kBusyFrames = 256;

// Frames from frame i on while the limiter is not settled, from a position inside the window, in
// two passes: first the gains, one frame after another (the chain of dependent operations; runs
// of quiet frames that answer the searches alike go in tight loops), then the delay lines and
// the outputs, which depend on nothing but the gains, four frames at a time. Stops where the
// limiter settles. Returns the frames taken, at least one.
int32_t busy_frames(const Settings &s, const Arrays &arrays, LimiterWindow &window, const Io &io,
                    int32_t i, int32_t frames, int32_t &p, Gain &g) {
    namespace runs = tesk::dynamics::runs;
    const int32_t n = std::min(frames - i, kBusyFrames);
    runs::Inputs<kBusyFrames> in;
    in.take(io.in_left + i, io.in_right + i, n, s.threshold);
    float gains[kBusyFrames];
    const int32_t first = p;
    int32_t j = 0;
    int32_t loud = -1;  // the first loud frame at or after j, once looked for
    while (j < n) {
        if (!in.is_loud(j)) {
            float step = 0.0f;
            if (j > 0 && settled(s, window, g, step)) {
                break;
            }
            if (loud < j) {
                loud = in.first_loud(j, n);
            }
            const int32_t taken = quiet_run(s, arrays, window, loud - j, p, g, gains + j);
            if (taken > 0) {
                j += taken;
                continue;
            }
        }
        gains[j] = gain_frame(s, arrays, window, in.peak(j), p, g);
        ++j;
    }
    // The frames' outputs, in order, a stretch of positions up to the window's end at a time.
    int32_t at = first;
    for (int32_t done = 0; done < j; at = 0) {
        const int32_t length = std::min(j - done, s.a - at);
        const runs::Frames f{in.left + done,         in.right + done,
                             io.out_left + i + done, io.out_right + i + done,
                             arrays.delay_left + at, arrays.delay_right + at};
        runs::store_and_output(f, at, length, s.a, gains + done, kSampleLimit);
        done += length;
    }
    return j;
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
    l->target_history = allocate_array(target_floats(length, attack));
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
    // The queue's storage past the visible targets, zero as creation allocated it.
    std::fill(l->target_history + l->buffer_length,
              l->target_history + target_floats(l->buffer_length, l->attack_samples), 0.0f);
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
    LimiterWindow window(l->step_history, l->target_history, s.a, queue_ring(*l));
    // Busy and settled frames read a stretch of inputs before writing its outputs, which needs
    // arrays that are the same or apart; other layouts go frame by frame.
    const bool runs = apart_or_same({in_left, in_right, out_left, out_right}, frames);
    int32_t p = l->write_index;
    Gain g{l->gain, l->gain_step};

    int32_t i = 0;
    while (i < frames) {
        float step = 0.0f;
        if (settled(s, window, g, step)) {
            i = pass_settled(s, arrays, io, i, frames, step, runs, p, g);
            if (i < frames) {
                run_frame(s, arrays, window, io, i, p, g);
                ++i;
            }
        } else if (runs && static_cast<uint32_t>(p) < static_cast<uint32_t>(s.a)) {
            i += busy_frames(s, arrays, window, io, i, frames, p, g);
        } else {
            run_frame(s, arrays, window, io, i, p, g);
            ++i;
        }
    }
    l->write_index = p;
    l->gain = g.gain;
    l->gain_step = g.step;
}
