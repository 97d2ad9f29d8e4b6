// Interleaved stereo frames (left, right, left, right, ...) to two channel arrays and back.
#pragma once

#include <cstddef>

namespace tesk::eq {

inline void deinterleave(const float *interleaved, float *left, float *right, size_t frames) {
    for (size_t k = 0; k < frames; ++k) {
        left[k] = interleaved[2 * k];
        right[k] = interleaved[2 * k + 1];
    }
}

inline void interleave(const float *left, const float *right, float *interleaved, size_t frames) {
    for (size_t k = 0; k < frames; ++k) {
        interleaved[2 * k] = left[k];
        interleaved[2 * k + 1] = right[k];
    }
}

}  // namespace tesk::eq
