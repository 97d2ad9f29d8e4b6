// Searches of the look-ahead limiter over its window of A history entries (positions 0 to A - 1,
// in position order, not in order of arrival).
#pragma once

#include <cstdint>

namespace tesk::dynamics {

// True when a fall chosen within the window is still running.
inline bool any_negative(const float *steps, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (steps[i] < 0.0f) {
            return true;
        }
    }
    return false;
}

// Smallest of `start` and all entries.
inline float window_min(const float *targets, int32_t count, float start) {
    float m = start;
    for (int32_t i = 0; i < count; ++i) {
        if (targets[i] < m) {
            m = targets[i];
        }
    }
    return m;
}

struct WindowMin {
    float value;
    int32_t index;  // -1 when no entry is below 1.0
};

// The first position holding the smallest entry below 1.0; ties go to the lowest position.
inline WindowMin first_min_below_one(const float *targets, int32_t count) {
    WindowMin low{1.0f, -1};
    for (int32_t i = 0; i < count; ++i) {
        if (targets[i] < low.value) {
            low = {targets[i], i};
        }
    }
    return low;
}

}  // namespace tesk::dynamics
