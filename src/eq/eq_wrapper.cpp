// The EQ wrapper: deinterleave, run one or both stereo equaliser instances, cross-fade on a gain
// change, interleave back.
#include "eq/eq_wrapper.h"

#include <log/log.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "eq/interleave.h"
#include "eq/log_tag.h"

namespace {

using tesk::eq::deinterleave;
using tesk::eq::interleave;

constexpr int kMinSampleRate = 44100;
constexpr int kMaxSampleRate = 96000;
constexpr uint32_t kInitialIoSize = 256;

eq_wrapper_t *as_eq_wrapper(void *handle) {
    return static_cast<eq_wrapper_t *>(handle);
}

float *alloc_channel(size_t frames) {
    return static_cast<float *>(std::calloc(frames, sizeof(float)));
}

// The four channel buffers, allocated or replaced together.
struct ChannelBuffers {
    float *left = nullptr;
    float *right = nullptr;
    float *scratch_left = nullptr;
    float *scratch_right = nullptr;

    bool complete() const {
        return left != nullptr && right != nullptr && scratch_left != nullptr &&
               scratch_right != nullptr;
    }
    void release() {
        std::free(left);
        std::free(right);
        std::free(scratch_left);
        std::free(scratch_right);
        *this = {};
    }
};

ChannelBuffers buffers_of(const eq_wrapper_t &wrapper) {
    return {wrapper.left, wrapper.right, wrapper.scratch_left, wrapper.scratch_right};
}

void adopt_buffers(eq_wrapper_t &wrapper, const ChannelBuffers &buffers) {
    wrapper.left = buffers.left;
    wrapper.right = buffers.right;
    wrapper.scratch_left = buffers.scratch_left;
    wrapper.scratch_right = buffers.scratch_right;
}

// Makes the buffers hold `frames` frames. On failure the old buffers, io_size and state stay,
// and the caller lets the block pass untouched. A block longer than the chain's int frame
// count can take fails the same way.
bool ensure_capacity(eq_wrapper_t &wrapper, unsigned long frames) {
    if (frames <= wrapper.io_size) return true;

    ChannelBuffers grown;
    if (frames <= static_cast<unsigned long>(std::numeric_limits<int>::max())) {
        grown = {alloc_channel(frames), alloc_channel(frames), alloc_channel(frames),
                 alloc_channel(frames)};
    }
    if (!grown.complete()) {
        grown.release();
        __android_log_print(ANDROID_LOG_ERROR, kEqLogTag, "%s: grow io_size to %lu failed",
                            "eq_wrapper_process", frames);
        return false;
    }
    ChannelBuffers old = buffers_of(wrapper);
    old.release();
    adopt_buffers(wrapper, grown);
    wrapper.io_size = static_cast<uint32_t>(frames);
    __android_log_print(ANDROID_LOG_DEBUG, kEqLogTag, "%s: io_size %zu", "eq_wrapper_process",
                        static_cast<size_t>(wrapper.io_size));
    return true;
}

// Over the second half of the block, `old_signal` moves from itself towards `new_signal`. The
// weight of the old signal starts at exactly 1 and is stepped down in float, as the output's
// bits depend on it.
void cross_fade(float *old_signal, const float *new_signal, size_t frames) {
    const float step = 2.0f / static_cast<float>(frames);
    float weight = 1.0f;
    for (size_t k = frames / 2; k < frames; ++k) {
        old_signal[k] = std::fmaf(weight, old_signal[k] - new_signal[k], new_signal[k]);
        weight = std::fmaxf(weight - step, 0.0f);
    }
}

void copy_to_scratch(eq_wrapper_t &wrapper, size_t frames) {
    std::memcpy(wrapper.scratch_left, wrapper.left, frames * sizeof(float));
    std::memcpy(wrapper.scratch_right, wrapper.right, frames * sizeof(float));
}

void run_in_place(stereo_eq_t *eq, float *left, float *right, size_t frames) {
    stereo_eq_process(eq, left, right, left, right, static_cast<int>(frames));
}

// The starting instance's limiter continues the audio that the fading-out one holds delayed,
// so that none of its own older audio (from when it last ran, perhaps minutes ago) comes out:
// with blocks shorter than 2 x (A - 1) frames its first A - 1 output frames are heard. An
// inactive fading-out instance has not run its limiter since it was last active, so what it
// holds is old too: the starting one then begins from silence, like the first fade-in.
void hand_over_delayed_audio(const stereo_eq_t *fading_out, stereo_eq_t *starting) {
    if (fading_out->limiter == nullptr || starting->limiter == nullptr) return;
    if (fading_out->active != 0) {
        limiter_take_delay_lines(starting->limiter, fading_out->limiter);
    } else {
        limiter_clear_delay_lines(starting->limiter);
    }
}

// Designs `starting` with the waiting gains and runs it over a copy of the block; `fading_out`,
// when given, runs over the block itself. The block then fades from the one to the other.
void start_instance(eq_wrapper_t &wrapper, stereo_eq_t *starting, stereo_eq_t *fading_out,
                    size_t frames) {
    stereo_eq_set_gains(starting, wrapper.gains);
    if (fading_out != nullptr) hand_over_delayed_audio(fading_out, starting);
    copy_to_scratch(wrapper, frames);
    run_in_place(starting, wrapper.scratch_left, wrapper.scratch_right, frames);
    if (fading_out != nullptr) run_in_place(fading_out, wrapper.left, wrapper.right, frames);
    cross_fade(wrapper.left, wrapper.scratch_left, frames);
    cross_fade(wrapper.right, wrapper.scratch_right, frames);
}

bool gains_equal(const float *a, const float *b) {
    for (int i = 0; i < kEqBands; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Takes gains that differ from the stored ones, moving the state towards the fade that will
// apply them; false (and nothing changed) when they are equal. A change already waiting is
// only replaced: one fade per block, whatever came before it.
bool take_gains(eq_wrapper_t &wrapper, const float *gains) {
    if (gains_equal(gains, wrapper.gains)) return false;
    if (wrapper.state == EQ_STATE_READY) {
        wrapper.state = EQ_STATE_FADE_IN;
    } else if (wrapper.state == EQ_STATE_RUNNING) {
        wrapper.state = EQ_STATE_CROSSFADE;
    }
    std::memcpy(wrapper.gains, gains, sizeof wrapper.gains);
    return true;
}

// The block through the wrapper, read from `in` and written to `out`; false, with `out` not
// written, where the wrapper does not process it.
bool run_block(eq_wrapper_t *wrapper, const float *in, float *out, unsigned long frames) {
    if (wrapper == nullptr || wrapper->state < EQ_STATE_FADE_IN) return false;
    if (!ensure_capacity(*wrapper, frames)) return false;

    if (wrapper->state != EQ_STATE_FADE_IN && wrapper->state != EQ_STATE_CROSSFADE) {
        // The steady state: the chain reads the block as it is and interleaves its result.
        return stereo_eq_process_interleaved(wrapper->eq_current, in, out, wrapper->left,
                                             wrapper->right, static_cast<int>(frames));
    }
    deinterleave(in, wrapper->left, wrapper->right, frames);
    if (wrapper->state == EQ_STATE_FADE_IN) {
        start_instance(*wrapper, wrapper->eq_current, nullptr, frames);
    } else {
        start_instance(*wrapper, wrapper->eq_standby, wrapper->eq_current, frames);
        std::swap(wrapper->eq_current, wrapper->eq_standby);
    }
    wrapper->state = EQ_STATE_RUNNING;
    interleave(wrapper->left, wrapper->right, out, frames);
    return true;
}

}  // namespace

void *eq_wrapper_init(int sample_rate) {
    auto *wrapper = static_cast<eq_wrapper_t *>(std::calloc(1, sizeof(eq_wrapper_t)));
    if (wrapper == nullptr) return nullptr;

    int failures = 0;
    wrapper->sample_rate = sample_rate;
    if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
        __android_log_print(ANDROID_LOG_WARN, kEqLogTag, "%s: sample_rate %zu unmatch, need bypass",
                            "eq_wrapper_init",
                            static_cast<size_t>(static_cast<unsigned>(sample_rate)));
        ++failures;
    }

    wrapper->io_size = kInitialIoSize;
    wrapper->left = alloc_channel(kInitialIoSize);
    wrapper->right = alloc_channel(kInitialIoSize);
    if (wrapper->left == nullptr) ++failures;
    if (wrapper->right == nullptr) ++failures;
    wrapper->eq_current = static_cast<stereo_eq_t *>(stereo_eq_init(sample_rate));
    wrapper->eq_standby = static_cast<stereo_eq_t *>(stereo_eq_init(sample_rate));
    if (wrapper->eq_current == nullptr) ++failures;
    if (wrapper->eq_standby == nullptr) ++failures;
    wrapper->scratch_left = alloc_channel(kInitialIoSize);
    wrapper->scratch_right = alloc_channel(kInitialIoSize);
    if (wrapper->scratch_left == nullptr) ++failures;
    if (wrapper->scratch_right == nullptr) ++failures;

    if (failures == 0) {
        wrapper->state = EQ_STATE_READY;
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kEqLogTag, "%s: init failed, need bypass",
                            "eq_wrapper_init");
    }
    return wrapper;
}

void eq_wrapper_deinit(void *handle) {
    eq_wrapper_t *wrapper = as_eq_wrapper(handle);
    if (wrapper == nullptr) return;
    wrapper->state = EQ_STATE_BYPASS;
    stereo_eq_deinit(wrapper->eq_current);
    stereo_eq_deinit(wrapper->eq_standby);
    ChannelBuffers buffers = buffers_of(*wrapper);
    buffers.release();
    std::free(wrapper);
}

void eq_wrapper_set_params(void *handle, float *gains) {
    eq_wrapper_t *wrapper = as_eq_wrapper(handle);
    if (wrapper == nullptr || wrapper->state == EQ_STATE_BYPASS) return;
    if (!take_gains(*wrapper, gains)) return;

    const float *g = wrapper->gains;
    __android_log_print(
        ANDROID_LOG_DEBUG, kEqLogTag,
        "EQ %d: %.1f, %.1f, %.1f, %.1f, %.1f; %.1f, %.1f, %.1f, %.1f, %.1f",
        static_cast<int>(wrapper->state), static_cast<double>(g[0]), static_cast<double>(g[1]),
        static_cast<double>(g[2]), static_cast<double>(g[3]), static_cast<double>(g[4]),
        static_cast<double>(g[5]), static_cast<double>(g[6]), static_cast<double>(g[7]),
        static_cast<double>(g[8]), static_cast<double>(g[9]));
}

void eq_wrapper_restart(void *handle, const float *gains) {
    eq_wrapper_t *wrapper = as_eq_wrapper(handle);
    if (wrapper == nullptr || wrapper->state == EQ_STATE_BYPASS) return;
    wrapper->state = EQ_STATE_READY;
    std::memset(wrapper->gains, 0, sizeof wrapper->gains);
    stereo_eq_restart(wrapper->eq_current);
    stereo_eq_restart(wrapper->eq_standby);
    take_gains(*wrapper, gains);
}

void eq_wrapper_process(void *handle, void *buffer, unsigned long frames) {
    auto *block = static_cast<float *>(buffer);
    eq_wrapper_process_into(handle, block, block, frames);
}

void eq_wrapper_process_into(void *handle, const float *in, float *out, unsigned long frames) {
    if (in == nullptr || out == nullptr || frames == 0) return;
    eq_wrapper_t *wrapper = as_eq_wrapper(handle);
    if (!run_block(wrapper, in, out, frames) && in != out) {
        std::memmove(out, in, frames * 2 * sizeof(float));
    }
}

int32_t eq_wrapper_look_ahead(const void *handle) {
    const auto *wrapper = static_cast<const eq_wrapper_t *>(handle);
    if (wrapper == nullptr || wrapper->state == EQ_STATE_BYPASS) return 0;
    // Both instances run at the wrapper's rate, so either limiter tells the look-ahead.
    for (const stereo_eq_t *eq : {wrapper->eq_current, wrapper->eq_standby}) {
        if (eq->limiter != nullptr) return eq->limiter->attack_samples;
    }
    return 0;
}

bool eq_wrapper_starts_from_nothing(const void *handle) {
    const auto *wrapper = static_cast<const eq_wrapper_t *>(handle);
    if (wrapper == nullptr) return false;
    return wrapper->state == EQ_STATE_FADE_IN ||
           (wrapper->state == EQ_STATE_CROSSFADE && wrapper->eq_current->active == 0);
}
