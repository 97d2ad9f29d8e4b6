// Four frames of the look-ahead limiter at once while it is settled: no fall running, only 1.0
// pending, and the gain at the point where (1 - G) / A no longer moves it. Each quiet frame then
// stores its samples, records the same step and a target of 1.0, and outputs the delayed pair at
// the unchanged gain, so four frames are four independent lanes.
//
// Written with the compilers' generic vector types (one 128-bit register on x86-64 and on
// AArch64); every operation is the exact IEEE operation of the scalar frame. Builds that say
// TESK_EQ_SIMD_OFF take the limiter's scalar frames only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesk::dynamics::settled {

#if defined(TESK_EQ_SIMD_OFF)
inline constexpr bool kVectorFrames = false;
#else
inline constexpr bool kVectorFrames = true;
#endif

inline constexpr int32_t kFrames = 4;

typedef float F32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef int64_t I64x2 __attribute__((vector_size(16)));

inline F32x4 load(const float *p) {
    F32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float *p, F32x4 v) {
    std::memcpy(p, &v, sizeof v);
}

inline F32x4 splat(float x) {
    return F32x4{x, x, x, x};
}

// The lanes of x where mask is set, +0.0 elsewhere.
inline F32x4 keep(I32x4 mask, F32x4 x) {
    return std::bit_cast<F32x4>(mask & std::bit_cast<I32x4>(x));
}

inline F32x4 magnitude(F32x4 x) {
    return std::bit_cast<F32x4>(std::bit_cast<I32x4>(x) & 0x7fffffff);
}

// a > b ? a : b and a < b ? a : b, lane by lane (b when either is NaN): SSE's maxps and minps
// are exactly these; elsewhere the compiler forms them from a comparison and a select.
#if defined(__SSE2__)
inline F32x4 pick_max(F32x4 a, F32x4 b) {
    return _mm_max_ps(a, b);
}
inline F32x4 pick_min(F32x4 a, F32x4 b) {
    return _mm_min_ps(a, b);
}
inline bool any(I32x4 mask) {
    return _mm_movemask_ps(std::bit_cast<__m128>(mask)) != 0;
}
#else
inline F32x4 pick_max(F32x4 a, F32x4 b) {
    return a > b ? a : b;
}
inline F32x4 pick_min(F32x4 a, F32x4 b) {
    return a < b ? a : b;
}
inline bool any(I32x4 mask) {
    const I64x2 halves = std::bit_cast<I64x2>(mask);
    return (halves[0] | halves[1]) != 0;
}
#endif

// Four settled frames: the positions p .. p + 3 of the window (the arrays given from p on),
// reading the delayed pairs from p + 1 .. p + 4, so p + 4 < A. run returns false, with nothing
// written, when one of the frames is loud (above the threshold once non-finite samples count as
// silence): those frames must take the full path. The inputs are read before anything is
// stored, so outputs equal to the inputs are safe.
class Frames {
public:
    Frames(float threshold, float gain, float step, float output_limit)
        : threshold_(splat(threshold)),
          gain_(splat(gain)),
          step_(splat(step)),
          lower_(splat(-output_limit)),
          upper_(splat(output_limit)) {}

    bool run(const float *in_left, const float *in_right, float *out_left, float *out_right,
             float *delay_left, float *delay_right, float *steps, float *targets) const {
        const F32x4 largest = splat(std::numeric_limits<float>::max());
        const F32x4 x_left = load(in_left);
        const F32x4 x_right = load(in_right);
        const F32x4 a_left = magnitude(x_left);
        const F32x4 a_right = magnitude(x_right);
        // Finite lanes keep their sample, the others become +0.0, as finite_or_silence does.
        const I32x4 finite_left = a_left <= largest;
        const I32x4 finite_right = a_right <= largest;
        // The frame's peak once silenced: both magnitudes are numbers, so the maximum is exact.
        const F32x4 peak = pick_max(keep(finite_left, a_left), keep(finite_right, a_right));
        if (any(peak > threshold_)) {
            return false;
        }
        const F32x4 delayed_left = load(delay_left + 1);
        const F32x4 delayed_right = load(delay_right + 1);
        store(delay_left, keep(finite_left, x_left));
        store(delay_right, keep(finite_right, x_right));
        store(steps, step_);
        store(targets, splat(1.0f));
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
