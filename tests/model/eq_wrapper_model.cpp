// Literal model of the EQ wrapper: states, the gain offer, and the block with its fade-in or
// cross-fade between the two instances.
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

}  // namespace

EqWrapper::EqWrapper(int sample_rate) : a(sample_rate), b(sample_rate) {
    state = (sample_rate < 44100 || sample_rate > 96000) ? Bypass : Ready;
}

void EqWrapper::set_params(const Gains &offered) {
    // 1
    if (state == Bypass) return;
    // 2
    bool all_equal = true;
    for (int i = 0; i < kBands; ++i) {
        if (!(offered[i] == gains[i])) all_equal = false;
    }
    if (all_equal) return;
    // 3
    if (state == Ready) {
        state = FadeIn;
    } else if (state == Running) {
        state = Crossfade;
    }
    // 4
    gains = offered;
}

void EqWrapper::process(float *buf, std::size_t n) {
    // 1
    if (buf == nullptr || n == 0 || state < FadeIn) return;
    // 2
    if (n > io_size) io_size = n;
    // 3
    std::vector<float> left(n), right(n);
    for (std::size_t k = 0; k < n; ++k) {
        left[k] = buf[2 * k];
        right[k] = buf[2 * k + 1];
    }
    // 4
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
    // 5
    for (std::size_t k = 0; k < n; ++k) {
        buf[2 * k] = left[k];
        buf[2 * k + 1] = right[k];
    }
}

}  // namespace model
