// Block measurements shared by the dynamic processor and its exported peak/RMS probe.
#pragma once

#include <cmath>
#include <cstdint>

#include "simd/vec.h"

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

// Sum of squares in four lanes, sample i into lane i % 4, combined as (s0 + s1) + (s2 + s3). A
// four-lane vector adds exactly in this order; the last n % 4 samples go to lanes 0, 1, 2.
inline float sum_of_squares(const float *x, int32_t n) {
    using simd::native::F32x4;
    F32x4 sums = F32x4::splat(0.0f);
    int32_t i = 0;
    for (; n - i >= 4; i += 4) {
        const F32x4 v = F32x4::load(x + i);
        sums = sums + v * v;
    }
    float lane[4] = {simd::native::lane(sums, 0), simd::native::lane(sums, 1),
                     simd::native::lane(sums, 2), simd::native::lane(sums, 3)};
    for (int32_t j = 0; i < n; ++i, ++j) {
        const float sq = x[i] * x[i];
        lane[j] = lane[j] + sq;
    }
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// n must be at least 1.
inline float block_rms(const float *x, int32_t n) {
    return std::sqrt(sum_of_squares(x, n) / static_cast<float>(n));
}

// The largest magnitude; NaN samples never win a comparison and so never count.
inline float block_peak(const float *x, int32_t n) {
    using simd::native::F32x4;
    F32x4 peaks = F32x4::splat(0.0f);
    int32_t i = 0;
    for (; n - i >= 4; i += 4) peaks = pick_max(abs(F32x4::load(x + i)), peaks);
    float peak = 0.0f;
    for (int j = 0; j < 4; ++j) {
        const float a = simd::native::lane(peaks, j);
        if (a > peak) peak = a;
    }
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

}  // namespace tesk::dynamics
