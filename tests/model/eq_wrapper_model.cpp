// Literal model of the EQ wrapper: states, the gain offer, and the block with its fade-in or
// cross-fade between the two instances.
#include <algorithm>
#include <cmath>
#include <utility>

#include "model/eq_model.h"

namespace model {
namespace {

// The old signal in `old` keeps weight 1 up to the middle of the block, then loses 2/n a frame.
void cross_fade(float *old, const float *fresh, std::size_t n) {
    const float s = 2.0f / static_cast<float>(n);
    float w = 1.0f;
    for (std::size_t k = n / 2; k < n; ++k) {
        old[k] = std::fmaf(w, old[k] - fresh[k], fresh[k]);
        w = std::fmaxf(w - s, 0.0f);
    }
}

bool supported(int sample_rate) {
    return sample_rate >= 44100 && sample_rate <= 96000;
}

}  // namespace

EqWrapper::EqWrapper(int sample_rate) : a(sample_rate), b(sample_rate) {
    state = supported(sample_rate) ? Ready : Bypass;
}

void EqWrapper::reset_engine(const Gains &offered) {
    state = supported(a.sample_rate) ? Ready : Bypass;
    gains.fill(0.0f);
    a.reset_engine();
    b.reset_engine();
    current = &a;
    standby = &b;
    set_params(offered);
}

void EqWrapper::set_params(const Gains &offered) {
    if (state == Bypass) return;
    // Equal as floats: -0.0 equals 0.0, a NaN never equals.
    bool all_equal = true;
    for (int i = 0; i < kBands; ++i) {
        if (!(offered[i] == gains[i])) all_equal = false;
    }
    if (all_equal) return;
    // Later offers before the next block only replace the waiting gains.
    if (state == Ready) {
        state = FadeIn;
    } else if (state == Running) {
        state = Crossfade;
    }
    gains = offered;
}

void EqWrapper::process(float *buf, std::size_t n) {
    if (buf == nullptr || n == 0 || state < FadeIn) return;
    // Growth, kept as a figure only.
    if (n > io_size) io_size = n;
    // Deinterleave.
    std::vector<float> left(n), right(n);
    for (std::size_t k = 0; k < n; ++k) {
        left[k] = buf[2 * k];
        right[k] = buf[2 * k + 1];
    }
    // Fade in, cross-fade and swap, or the steady state.
    const int frames = static_cast<int>(n);
    if (state == FadeIn) {
        current->set_gains(gains);
        std::vector<float> scratch_left = left, scratch_right = right;
        current->process(scratch_left.data(), scratch_right.data(), frames);
        cross_fade(left.data(), scratch_left.data(), n);
        cross_fade(right.data(), scratch_right.data(), n);
        state = Running;
    } else if (state == Crossfade) {
        standby->set_gains(gains);
        // The standby's own delay lines hold audio from when it was last current; short blocks
        // would play it in the faded half. An inactive current instance has not run its limiter
        // since it was last active, so its delay lines are as old: the standby then starts from
        // silence, as the first fade-in does.
        if (current->active) {
            standby->limiter.take_delay_lines(current->limiter);
        } else {
            std::fill(standby->limiter.delay_left.begin(), standby->limiter.delay_left.end(), 0.0f);
            std::fill(standby->limiter.delay_right.begin(), standby->limiter.delay_right.end(),
                      0.0f);
        }
        std::vector<float> scratch_left = left, scratch_right = right;
        standby->process(scratch_left.data(), scratch_right.data(), frames);
        current->process(left.data(), right.data(), frames);
        cross_fade(left.data(), scratch_left.data(), n);
        cross_fade(right.data(), scratch_right.data(), n);
        std::swap(current, standby);
        state = Running;
    } else if (state == Running) {
        current->process(left.data(), right.data(), frames);
    }
    // Interleave back.
    for (std::size_t k = 0; k < n; ++k) {
        buf[2 * k] = left[k];
        buf[2 * k + 1] = right[k];
    }
}

}  // namespace model
