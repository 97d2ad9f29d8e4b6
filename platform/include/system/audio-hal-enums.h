// Host stand-in: audio format, device and channel enums with the platform's values.
#pragma once

#include <stdint.h>

// Gives the format, device and channel constants their fixed 32-bit values and maps a PCM format
// to its sample size. Devices and channels are single bits that can be combined, while formats are
// plain numbers to compare whole.
typedef enum : uint32_t {
    AUDIO_FORMAT_DEFAULT = 0x0u,
    AUDIO_FORMAT_PCM_16_BIT = 0x1u,
    AUDIO_FORMAT_PCM_8_BIT = 0x2u,
    AUDIO_FORMAT_PCM_32_BIT = 0x3u,
    AUDIO_FORMAT_PCM_8_24_BIT = 0x4u,
    AUDIO_FORMAT_PCM_FLOAT = 0x5u,
    AUDIO_FORMAT_PCM_24_BIT_PACKED = 0x6u,
    AUDIO_FORMAT_INVALID = 0xFFFFFFFFu,
} audio_format_t;

typedef enum : uint32_t {
    AUDIO_DEVICE_NONE = 0x0u,
    AUDIO_DEVICE_OUT_EARPIECE = 0x1u,
    AUDIO_DEVICE_OUT_SPEAKER = 0x2u,
    AUDIO_DEVICE_OUT_WIRED_HEADSET = 0x4u,
    AUDIO_DEVICE_OUT_WIRED_HEADPHONE = 0x8u,
} audio_devices_t;

typedef enum : uint32_t {
    AUDIO_CHANNEL_OUT_FRONT_LEFT = 0x1u,
    AUDIO_CHANNEL_OUT_FRONT_RIGHT = 0x2u,
    AUDIO_CHANNEL_OUT_MONO = AUDIO_CHANNEL_OUT_FRONT_LEFT,
    AUDIO_CHANNEL_OUT_STEREO = AUDIO_CHANNEL_OUT_FRONT_LEFT | AUDIO_CHANNEL_OUT_FRONT_RIGHT,
} audio_channel_mask_t;

// Size in memory, not precision: 8.24 fills a 4-byte word, packed 24-bit takes 3. Zero marks a
// format without a known size, which memcpy_by_audio_format relies on to refuse a same-format
// copy.
static inline uint32_t audio_bytes_per_sample(audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_32_BIT:
        case AUDIO_FORMAT_PCM_8_24_BIT:
        case AUDIO_FORMAT_PCM_FLOAT: return 4;
        case AUDIO_FORMAT_PCM_24_BIT_PACKED: return 3;
        case AUDIO_FORMAT_PCM_16_BIT: return 2;
        case AUDIO_FORMAT_PCM_8_BIT: return 1;
        default: return 0;
    }
}
