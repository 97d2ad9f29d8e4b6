// The parts of the look-ahead limiter's quiet frames that do not depend on the gain's chain, four
// frames at a time: finding the next loud frame, and storing each frame's samples in the delay
// line and writing its output at a gain already known. The gain chain itself (one dependent
// step per frame) runs in limiter.cpp between the two.
//
// Written on the vector layer's four-lane types (the scalar twin where the build says
// TESK_EQ_SIMD_OFF); every operation is the exact IEEE operation of the scalar frame and none is
// fused. A lane mask from a comparison picks lanes, `keep` silences the non-finite ones, and `any`
// asks whether a lane is set.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "simd/vec.h"

namespace tesk::dynamics::runs {

using F32x4 = simd::native::F32x4;
using I32x4 = simd::native::I32x4;

inline constexpr int32_t kLanes = 4;

// A non-finite sample would sit in the delay line for A frames and an infinity would drive the
// gain to its floor; it enters as silence instead. Finite samples pass unchanged.
inline float finite_or_silence(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// The larger magnitude of a frame once silenced: both are numbers, so std::max is fmaxf.
inline float frame_peak(float left, float right) {
    return std::max(std::fabs(finite_or_silence(left)), std::fabs(finite_or_silence(right)));
}

// At least -limit, then at most +limit; a NaN (only from a NaN gain) is beyond neither bound and
// passes.
inline float limit_sample(float v, float limit) {
    return std::min(std::max(v, -limit), limit);
}

// Four frames as they enter the delay line (non-finite samples as silence), and the larger
// magnitude of each: both magnitudes are numbers once silenced, so the maximum is exact.
struct EnteringFrames {
    F32x4 left, right, peak;
};

[[gnu::always_inline]] inline EnteringFrames entering_frames(const float *in_left,
                                                             const float *in_right) {
    const F32x4 largest = F32x4::splat(std::numeric_limits<float>::max());
    const F32x4 x_left = F32x4::load(in_left);
    const F32x4 x_right = F32x4::load(in_right);
    const F32x4 a_left = abs(x_left);
    const F32x4 a_right = abs(x_right);
    const I32x4 finite_left = less_equal(a_left, largest);
    const I32x4 finite_right = less_equal(a_right, largest);
    return {keep(finite_left, x_left), keep(finite_right, x_right),
            pick_max(keep(finite_left, a_left), keep(finite_right, a_right))};
}

// The inputs of a stretch of busy frames, taken before any of its outputs is written: each
// sample as it enters the delay line (non-finite ones as silence), and a bit per frame whose
// peak is above the threshold.
template <int32_t kFrames>
struct Inputs {
    static_assert(kFrames % 64 == 0);
    float left[kFrames];
    float right[kFrames];
    uint64_t loud[kFrames / 64];

    // Frames 0 .. n - 1 (n <= kFrames), four at a time.
    void take(const float *in_left, const float *in_right, int32_t n, float threshold) {
        const F32x4 t = F32x4::splat(threshold);
        for (int32_t w = 0; w * 64 < n; ++w) {
            const int32_t begin = w * 64;
            const int32_t end = std::min(n, begin + 64);
            uint64_t bits = 0;
            int32_t j = begin;
            for (; end - j >= kLanes; j += kLanes) {
                const EnteringFrames x = entering_frames(in_left + j, in_right + j);
                store(left + j, x.left);
                store(right + j, x.right);
                bits |= static_cast<uint64_t>(lane_bits(greater(x.peak, t))) << (j - begin);
            }
            for (; j < end; ++j) {
                left[j] = finite_or_silence(in_left[j]);
                right[j] = finite_or_silence(in_right[j]);
                bits |= static_cast<uint64_t>(peak(j) > threshold ? 1 : 0) << (j - begin);
            }
            loud[w] = bits;
        }
    }

    // Frame j's peak.
    float peak(int32_t j) const { return std::max(std::fabs(left[j]), std::fabs(right[j])); }

    bool is_loud(int32_t j) const { return (loud[j / 64] >> (j % 64)) & 1; }

    // The first loud frame of j .. n - 1, or n when none is.
    int32_t first_loud(int32_t j, int32_t n) const {
        for (int32_t w = j / 64; w * 64 < n; ++w) {
            const uint64_t bits = w == j / 64 ? loud[w] >> (j % 64) << (j % 64) : loud[w];
            if (bits != 0) {
                return w * 64 + std::countr_zero(bits);
            }
        }
        return n;
    }
};

// The arrays of a stretch of frames: its inputs and outputs from its first frame on, and the
// delay lines from its first position on.
struct Frames {
    const float *in_left;
    const float *in_right;
    float *out_left;
    float *out_right;
    float *delay_left;
    float *delay_right;
};

// The frame at the window's last position reads position 0. A group of four frames that ends
// there reads one entry past the window (the arrays are longer than the window), where a mirror
// of position 0 stands for the group's loads and is put back afterwards. With A > 4 position 0
// is none of the group's own, so the mirror holds what the frame would read.
class WrapMirror {
public:
    WrapMirror(float *left, float *right, int32_t a)
        : left_(left), right_(right), a_(a), saved_left_(left[a]), saved_right_(right[a]) {
        left[a] = left[0];
        right[a] = right[0];
    }
    ~WrapMirror() {
        left_[a_] = saved_left_;
        right_[a_] = saved_right_;
    }
    WrapMirror(const WrapMirror &) = delete;
    WrapMirror &operator=(const WrapMirror &) = delete;

private:
    float *left_;
    float *right_;
    int32_t a_;
    float saved_left_;
    float saved_right_;
};

// Groups of four of n frames from window position p: up to the window's end where A > 4 (the
// last through the mirror), else up to where the next positions stay inside the window.
inline int32_t groups_of_four(int32_t n, int32_t p, int32_t a) {
    return std::min(n, a > kLanes ? a - p : a - 1 - p) / kLanes;
}

// Frames 0 .. n - 1 of a stretch at window positions p .. p + n - 1 (p + n <= a), their samples
// already silenced where not finite: each stores its samples at its position, then outputs the
// pair at the next position (which leaves the delay line) times its gain, gains[j], limited.
// Four frames go at once, all reads before any write, wherever they fit.
inline void store_and_output(Frames f, int32_t p, int32_t n, int32_t a, const float *gains,
                             float limit) {
    // Locals, so that the stores cannot be taken to change the pointers.
    const float *const in_left = f.in_left;
    const float *const in_right = f.in_right;
    float *const out_left = f.out_left;
    float *const out_right = f.out_right;
    float *const delay_left = f.delay_left;
    float *const delay_right = f.delay_right;
    const F32x4 lower = F32x4::splat(-limit);
    const F32x4 upper = F32x4::splat(limit);
    const auto group = [&](int32_t j) {
        const F32x4 x_left = F32x4::load(in_left + j);
        const F32x4 x_right = F32x4::load(in_right + j);
        const F32x4 delayed_left = F32x4::load(delay_left + j + 1);
        const F32x4 delayed_right = F32x4::load(delay_right + j + 1);
        store(delay_left + j, x_left);
        store(delay_right + j, x_right);
        const F32x4 g = F32x4::load(gains + j);
        // std::min(std::max(v, -limit), limit): max(v, c) is pick_max(c, v), min likewise.
        store(out_left + j, pick_min(upper, pick_max(lower, delayed_left * g)));
        store(out_right + j, pick_min(upper, pick_max(lower, g * delayed_right)));
    };
    const int32_t groups = groups_of_four(n, p, a);
    const bool wraps = groups > 0 && p + kLanes * groups == a;
    int32_t j = 0;
    for (; j < kLanes * (groups - (wraps ? 1 : 0)); j += kLanes) group(j);
    if (wraps) {
        const WrapMirror mirror(delay_left - p, delay_right - p, a);
        group(j);
        j += kLanes;
    }
    for (; j < n; ++j) {
        delay_left[j] = in_left[j];
        delay_right[j] = in_right[j];
        // The window's last position hands over to its first.
        const int32_t next = p + j + 1 < a ? j + 1 : -p;
        const float g = gains[j];
        out_left[j] = limit_sample(delay_left[next] * g, limit);
        out_right[j] = limit_sample(g * delay_right[next], limit);
    }
}

// Settled frames: no fall running, only 1.0 pending, and the gain at the point where its own
// quiet step (1 - G) / A no longer moves it. Each quiet frame then stores its samples, records
// the same step and a target of 1.0, and outputs the delayed pair at the unchanged gain, so four
// frames are four independent lanes. Takes up to `groups` groups of four frames at window
// positions p, p + 1, ... (the arrays given from p on), reading the delayed pairs from p + 1 on,
// so p + 4 x groups < A; stops, with nothing of that group written, before a group with a loud
// frame, which must then take the full path. Returns the frames taken. Each group's inputs are
// read before anything is stored, so outputs equal to the inputs are safe.
inline int32_t settled_frames(Frames f, float *steps, float *targets, int32_t groups,
                              float threshold, float gain, float step, float limit) {
    // Locals, so that the stores cannot be taken to change the pointers.
    const float *const in_left = f.in_left;
    const float *const in_right = f.in_right;
    float *const out_left = f.out_left;
    float *const out_right = f.out_right;
    float *const delay_left = f.delay_left;
    float *const delay_right = f.delay_right;
    const F32x4 t = F32x4::splat(threshold);
    const F32x4 g = F32x4::splat(gain);
    const F32x4 recorded = F32x4::splat(step);
    const F32x4 one = F32x4::splat(1.0f);
    const F32x4 lower = F32x4::splat(-limit);
    const F32x4 upper = F32x4::splat(limit);
    int32_t j = 0;
    for (; j < kLanes * groups; j += kLanes) {
        const EnteringFrames x = entering_frames(in_left + j, in_right + j);
        if (any(greater(x.peak, t))) break;
        const F32x4 delayed_left = F32x4::load(delay_left + j + 1);
        const F32x4 delayed_right = F32x4::load(delay_right + j + 1);
        store(delay_left + j, x.left);
        store(delay_right + j, x.right);
        store(steps + j, recorded);
        store(targets + j, one);
        store(out_left + j, pick_min(upper, pick_max(lower, delayed_left * g)));
        store(out_right + j, pick_min(upper, pick_max(lower, g * delayed_right)));
    }
    return j;
}

}  // namespace tesk::dynamics::runs
