#include "frame/convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/ramps.h"
#include "simd/vec.h"

// The limits use std::fmin and std::fmax so that a NaN sample becomes a defined integer instead of
// an undefined conversion.
int32_t float_to_q8_23(float w) {
    float p = w * 8388608.0f;
    p = std::fmin(p, 8388607.0f);
    p = std::fmax(p, -8388608.0f);
    return static_cast<int32_t>(std::round(p));
}

int16_t float_to_s16(float w) {
    float p = w * 32768.0f;
    p = std::fmin(p, 32767.0f);
    p = std::fmax(p, -32768.0f);
    return static_cast<int16_t>(std::round(p));
}

int32_t float_to_s32(float w) {
    if (w <= -1.0f) return std::numeric_limits<int32_t>::min();
    if (w >= 1.0f) return std::numeric_limits<int32_t>::max();
    if (std::isnan(w)) return 0;
    const double p = static_cast<double>(w * 2147483648.0f);
    return static_cast<int32_t>(p > 0 ? p + 0.5 : p - 0.5);
}

namespace {

using tesk::simd::native::F32x4;
using tesk::simd::native::I32x4;

template <typename T>
T saturate(int64_t v) {
    return static_cast<T>(std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<T>::min()),
                                            std::numeric_limits<T>::max()));
}

// The vector forms below give the bits of the per-sample functions above, four samples at a
// time; the last samples of a block take the per-sample functions themselves.

// roundf for |p| < 2^31: truncate, then one step away from zero when the dropped part is at
// least one half. p - trunc(p) is exact, so is the comparison.
I32x4 round_half_away(F32x4 p) {
    const I32x4 whole = truncate(p);
    const F32x4 fraction = p - to_float(whole);
    return whole - greater_equal(fraction, F32x4::splat(0.5f)) +
           less_equal(fraction, F32x4::splat(-0.5f));
}

// p = w x scale limited by fminf then fmaxf (pick_min and pick_max with constant bounds do the
// same, a NaN product included), then rounded.
I32x4 limited_rounded(F32x4 w, float scale, float upper, float lower) {
    F32x4 p = w * F32x4::splat(scale);
    p = pick_min(p, F32x4::splat(upper));
    p = pick_max(p, F32x4::splat(lower));
    return round_half_away(p);
}

I32x4 q8_23_of(F32x4 w) {
    return limited_rounded(w, 8388608.0f, 8388607.0f, -8388608.0f);
}

I32x4 s16_of(F32x4 w) {
    return limited_rounded(w, 32768.0f, 32767.0f, -32768.0f);
}

I32x4 s32_of(F32x4 w) {
    const I32x4 inside = round_half_away(w * F32x4::splat(2147483648.0f));
    I32x4 r = select(greater_equal(w, F32x4::splat(1.0f)),
                     I32x4::splat(std::numeric_limits<int32_t>::max()), inside);
    r = select(less_equal(w, F32x4::splat(-1.0f)),
               I32x4::splat(std::numeric_limits<int32_t>::min()), r);
    return select(is_nan(w), I32x4::splat(0), r);
}

// std::min(std::max(x, -limit), limit), NaN passing through as there.
F32x4 limit_samples(F32x4 x) {
    return pick_min(F32x4::splat(kSampleLimit), pick_max(F32x4::splat(-kSampleLimit), x));
}

void write_float(float *out, const float *work, size_t samples, bool accumulate) {
    if (!accumulate) {
        std::memcpy(out, work, samples * sizeof(float));
        return;
    }
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        store(out + i, limit_samples(F32x4::load(out + i) + F32x4::load(work + i)));
    }
    for (; i < samples; ++i) out[i] = limit_sample(out[i] + work[i]);
}

// A 32-bit addition without saturation: it wraps, done in unsigned arithmetic.
int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void write_q8_23(int32_t *out, const float *work, size_t samples, bool accumulate) {
    size_t i = 0;
    if (!accumulate) {
        for (; i + 4 <= samples; i += 4) store(out + i, q8_23_of(F32x4::load(work + i)));
        for (; i < samples; ++i) out[i] = float_to_q8_23(work[i]);
        return;
    }
    for (; i + 4 <= samples; i += 4) {
        store(out + i, I32x4::load(out + i) + q8_23_of(F32x4::load(work + i)));
    }
    for (; i < samples; ++i) out[i] = wrapping_add(out[i], float_to_q8_23(work[i]));
}

void write_s16(int16_t *out, const float *work, size_t samples, bool accumulate) {
    size_t i = 0;
    if (!accumulate) {
        for (; i + 4 <= samples; i += 4) store_s16(out + i, s16_of(F32x4::load(work + i)));
        for (; i < samples; ++i) out[i] = float_to_s16(work[i]);
        return;
    }
    // Both terms fit 16 bits, so their 32-bit sum is exact and the narrowing saturates it.
    for (; i + 4 <= samples; i += 4) {
        store_s16(out + i, I32x4::load_s16(out + i) + s16_of(F32x4::load(work + i)));
    }
    for (; i < samples; ++i) {
        out[i] = saturate<int16_t>(int64_t{out[i]} + float_to_s16(work[i]));
    }
}

void write_s32(int32_t *out, const float *work, size_t samples, bool accumulate) {
    size_t i = 0;
    if (!accumulate) {
        for (; i + 4 <= samples; i += 4) store(out + i, s32_of(F32x4::load(work + i)));
        for (; i < samples; ++i) out[i] = float_to_s32(work[i]);
        return;
    }
    for (; i + 4 <= samples; i += 4) {
        store(out + i, add_saturated(I32x4::load(out + i), s32_of(F32x4::load(work + i))));
    }
    for (; i < samples; ++i) {
        out[i] = saturate<int32_t>(int64_t{out[i]} + float_to_s32(work[i]));
    }
}

}  // namespace

void write_output(void *out, const float *work, size_t samples, audio_format_t format,
                  bool accumulate) {
    switch (format) {
        case AUDIO_FORMAT_PCM_FLOAT:
            write_float(static_cast<float *>(out), work, samples, accumulate);
            break;
        case AUDIO_FORMAT_PCM_8_24_BIT:
            write_q8_23(static_cast<int32_t *>(out), work, samples, accumulate);
            break;
        case AUDIO_FORMAT_PCM_16_BIT:
            write_s16(static_cast<int16_t *>(out), work, samples, accumulate);
            break;
        case AUDIO_FORMAT_PCM_32_BIT:
            write_s32(static_cast<int32_t *>(out), work, samples, accumulate);
            break;
        default: break;
    }
}
