// Four frames of the look-ahead limiter at once while it is settled: no fall running, only 1.0
// pending, and the gain at the point where (1 - G) / A no longer moves it. Each quiet frame then
// stores its samples, records the same step and a target of 1.0, and outputs the delayed pair at
// the unchanged gain, so four frames are four independent lanes.
//
// Written on the vector layer's four-lane types; every operation is the exact IEEE operation of
// the scalar frame. Builds that say TESK_EQ_SIMD_OFF take the limiter's scalar frames only.
#pragma once

#include <cstdint>
#include <limits>

#include "simd/vec.h"

namespace tesk::dynamics::settled {

#if defined(TESK_EQ_SIMD_OFF)
inline constexpr bool kVectorFrames = false;
#else
inline constexpr bool kVectorFrames = true;
#endif

inline constexpr int32_t kFrames = 4;

// Four settled frames: the positions p .. p + 3 of the window (the arrays given from p on),
// reading the delayed pairs from p + 1 .. p + 4, so p + 4 < A. run returns false, with nothing
// written, when one of the frames is loud (above the threshold once non-finite samples count as
// silence): those frames must take the full path. The inputs are read before anything is
// stored, so outputs equal to the inputs are safe.
class Frames {
    using F32x4 = simd::native::F32x4;
    using I32x4 = simd::native::I32x4;

public:
    Frames(float threshold, float gain, float step, float output_limit)
        : threshold_(F32x4::splat(threshold)),
          gain_(F32x4::splat(gain)),
          step_(F32x4::splat(step)),
          lower_(F32x4::splat(-output_limit)),
          upper_(F32x4::splat(output_limit)) {}

    bool run(const float *in_left, const float *in_right, float *out_left, float *out_right,
             float *delay_left, float *delay_right, float *steps, float *targets) const {
        const F32x4 largest = F32x4::splat(std::numeric_limits<float>::max());
        const F32x4 x_left = F32x4::load(in_left);
        const F32x4 x_right = F32x4::load(in_right);
        const F32x4 a_left = abs(x_left);
        const F32x4 a_right = abs(x_right);
        // Finite lanes keep their sample, the others become +0.0, as finite_or_silence does.
        const I32x4 finite_left = less_equal(a_left, largest);
        const I32x4 finite_right = less_equal(a_right, largest);
        // The frame's peak once silenced: both magnitudes are numbers, so the maximum is exact.
        const F32x4 peak = pick_max(keep(finite_left, a_left), keep(finite_right, a_right));
        if (any(greater(peak, threshold_))) {
            return false;
        }
        const F32x4 delayed_left = F32x4::load(delay_left + 1);
        const F32x4 delayed_right = F32x4::load(delay_right + 1);
        store(delay_left, keep(finite_left, x_left));
        store(delay_right, keep(finite_right, x_right));
        store(steps, step_);
        store(targets, F32x4::splat(1.0f));
        // std::min(std::max(v, -limit), limit): max(v, c) is pick_max(c, v), min likewise.
        store(out_left, pick_min(upper_, pick_max(lower_, delayed_left * gain_)));
        store(out_right, pick_min(upper_, pick_max(lower_, gain_ * delayed_right)));
        return true;
    }

private:
    F32x4 threshold_;
    F32x4 gain_;
    F32x4 step_;
    F32x4 lower_;
    F32x4 upper_;
};

}  // namespace tesk::dynamics::settled
