// Block measurements shared by the dynamic processor and its exported peak/RMS probe.
#pragma once

#include <math.h>

#include <cstdint>

namespace tesk::dynamics {

inline constexpr float kMeasureFloor = 1e-6f;
inline constexpr float kMeasureCeiling = 20.0f;

// Anything below the floor, NaN included, becomes the floor.
inline float clamp_measure(float v) {
    if (!(v >= kMeasureFloor)) {
        return kMeasureFloor;
    }
    return v > kMeasureCeiling ? kMeasureCeiling : v;
}

// Sum of squares in four lanes, sample i into lane i % 4, combined as (s0 + s1) + (s2 + s3). The
// order is fixed so that a four-wide vector version gives the same bits.
inline float sum_of_squares(const float *x, int32_t n) {
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int32_t j = 0; j < 4; ++j) {
            const float sq = x[i + j] * x[i + j];
            lane[j] = lane[j] + sq;
        }
    }
    for (int32_t j = 0; i < n; ++i, ++j) {
        const float sq = x[i] * x[i];
        lane[j] = lane[j] + sq;
    }
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// n must be at least 1.
inline float block_rms(const float *x, int32_t n) {
    return sqrtf(sum_of_squares(x, n) / static_cast<float>(n));
}

inline float block_peak(const float *x, int32_t n) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float a = fabsf(x[i]);
        if (a > peak) {
            peak = a;
        }
    }
    return peak;
}

}  // namespace tesk::dynamics
