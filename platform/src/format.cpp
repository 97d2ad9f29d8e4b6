// Host stand-in for the audio utilities' sample-format conversion, for the pairs the effect
// uses: any PCM format to itself, and every PCM format to float.
#include <audio_utils/format.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

using Byte = unsigned char;

// Samples are loaded and stored through memcpy: widening in place puts samples of two types on
// the same memory, which typed pointers may not alias.
template <typename T>
T load(const Byte *p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void store(Byte *p, float value) {
    std::memcpy(p, &value, sizeof value);
}

// Every scale is a power of two, so the only rounding is in the integer-to-float conversions
// of 32-bit words, to nearest with ties to even.

float from_pcm16(const Byte *p) {
    return static_cast<float>(load<int16_t>(p)) * 0x1p-15f;
}

float from_pcm8(const Byte *p) {
    return static_cast<float>(int{*p} - 128) * 0x1p-7f;
}

// The whole word is converted: bits above the Q8.23 range are neither masked nor sign-extended.
float from_q8_23(const Byte *p) {
    return static_cast<float>(load<int32_t>(p)) * 0x1p-23f;
}

float from_pcm32(const Byte *p) {
    return static_cast<float>(load<int32_t>(p)) * 0x1p-31f;
}

float from_pcm24_packed(const Byte *p) {
    const int32_t unsigned_value = int32_t{p[0]} | int32_t{p[1]} << 8 | int32_t{p[2]} << 16;
    const int32_t value = (unsigned_value ^ 0x800000) - 0x800000;
    return static_cast<float>(value) * 0x1p-23f;
}

// A float is at least as wide as every source sample, so walking from the last sample down
// never overwrites a source sample before it is read when dst and src are the same memory.
template <size_t SourceBytes, float (*ToFloat)(const Byte *)>
void convert_to_float(Byte *dst, const Byte *src, size_t count) {
    for (size_t i = count; i-- > 0;) {
        store(dst + i * sizeof(float), ToFloat(src + i * SourceBytes));
    }
}

// Returns false for a source format that has no conversion to float.
bool convert_pcm_to_float(Byte *dst, const Byte *src, audio_format_t src_format, size_t count) {
    switch (src_format) {
        case AUDIO_FORMAT_PCM_16_BIT: convert_to_float<2, from_pcm16>(dst, src, count); return true;
        case AUDIO_FORMAT_PCM_8_BIT: convert_to_float<1, from_pcm8>(dst, src, count); return true;
        case AUDIO_FORMAT_PCM_32_BIT: convert_to_float<4, from_pcm32>(dst, src, count); return true;
        case AUDIO_FORMAT_PCM_8_24_BIT:
            convert_to_float<4, from_q8_23>(dst, src, count);
            return true;
        case AUDIO_FORMAT_PCM_24_BIT_PACKED:
            convert_to_float<3, from_pcm24_packed>(dst, src, count);
            return true;
        default: return false;
    }
}

}  // namespace

extern "C" void memcpy_by_audio_format(void *dst, audio_format_t dst_format, const void *src,
                                       audio_format_t src_format, size_t count) {
    const size_t sample_bytes = audio_bytes_per_sample(src_format);
    if (dst_format == src_format && sample_bytes != 0) {
        if (dst != src) {
            std::memmove(dst, src, count * sample_bytes);
        }
        return;
    }
    if (dst_format == AUDIO_FORMAT_PCM_FLOAT &&
        convert_pcm_to_float(static_cast<Byte *>(dst), static_cast<const Byte *>(src), src_format,
                             count)) {
        return;
    }
    assert(!"memcpy_by_audio_format: unsupported pair of formats");
}
