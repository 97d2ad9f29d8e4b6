#include "frame/convert.h"

#include <math.h>
#include <string.h>

#include <limits>

#include "frame/ramps.h"

// The limits use fminf/fmaxf so that a NaN sample becomes a defined integer instead of an
// undefined conversion.
int32_t float_to_q8_23(float w) {
    float p = w * 8388608.0f;
    p = fminf(p, 8388607.0f);
    p = fmaxf(p, -8388608.0f);
    return static_cast<int32_t>(roundf(p));
}

int16_t float_to_s16(float w) {
    float p = w * 32768.0f;
    p = fminf(p, 32767.0f);
    p = fmaxf(p, -32768.0f);
    return static_cast<int16_t>(roundf(p));
}

int32_t float_to_s32(float w) {
    if (w <= -1.0f) return std::numeric_limits<int32_t>::min();
    if (w >= 1.0f) return std::numeric_limits<int32_t>::max();
    if (isnan(w)) return 0;
    const double p = static_cast<double>(w * 2147483648.0f);
    return static_cast<int32_t>(p > 0 ? p + 0.5 : p - 0.5);
}

namespace {

template <typename T>
T saturate(int64_t v) {
    return static_cast<T>(std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<T>::min()),
                                            std::numeric_limits<T>::max()));
}

void write_float(float *out, const float *work, size_t samples, bool accumulate) {
    if (!accumulate) {
        memcpy(out, work, samples * sizeof(float));
        return;
    }
    for (size_t i = 0; i < samples; ++i) out[i] = limit_sample(out[i] + work[i]);
}

void write_q8_23(int32_t *out, const float *work, size_t samples, bool accumulate) {
    if (!accumulate) {
        for (size_t i = 0; i < samples; ++i) out[i] = float_to_q8_23(work[i]);
        return;
    }
    // A 32-bit addition without saturation: it wraps, done in unsigned arithmetic.
    for (size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) +
                                      static_cast<uint32_t>(float_to_q8_23(work[i])));
    }
}

void write_s16(int16_t *out, const float *work, size_t samples, bool accumulate) {
    if (!accumulate) {
        for (size_t i = 0; i < samples; ++i) out[i] = float_to_s16(work[i]);
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
        out[i] = saturate<int16_t>(int64_t{out[i]} + float_to_s16(work[i]));
    }
}

void write_s32(int32_t *out, const float *work, size_t samples, bool accumulate) {
    if (!accumulate) {
        for (size_t i = 0; i < samples; ++i) out[i] = float_to_s32(work[i]);
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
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
    default:
        break;
    }
}
