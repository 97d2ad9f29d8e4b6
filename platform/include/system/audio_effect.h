// Host stand-in: the audio effect control types, command codes and flags, with the platform's
// layouts (LP64) and values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <system/audio.h>
#include <system/audio_effect-base.h>

typedef audio_uuid_t effect_uuid_t;

enum {
    EFFECT_STRING_LEN_MAX = 64,
};

// Sizes and field order are part of the binary interface. The two texts are fixed arrays, so a
// reader should bound its scan by EFFECT_STRING_LEN_MAX instead of relying on a terminator.
typedef struct effect_descriptor_s {
    effect_uuid_t type;
    effect_uuid_t uuid;
    uint32_t apiVersion;
    uint32_t flags;
    uint16_t cpuLoad;
    uint16_t memoryUsage;
    char name[EFFECT_STRING_LEN_MAX];
    char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

// The major version takes the upper 16 bits and the minor the lower: (2, 0) gives 0x00020000, the
// value of EFFECT_CONTROL_API_VERSION.
#define EFFECT_MAKE_API_VERSION(M, m) (((M) << 16) | ((m)&0xFFFF))
#define EFFECT_API_VERSION_MAJOR(v) ((v) >> 16)
#define EFFECT_API_VERSION_MINOR(v) ((v)&0xFFFF)

// One flags word packs several fields. Within a field the values are alternatives, to be compared
// after applying its mask, not bits to test: EFFECT_FLAG_INSERT_EXCLUSIVE (0x18) contains the bits
// of both FIRST (0x8) and LAST (0x10).
enum : uint32_t {
    EFFECT_CONTROL_API_VERSION = 0x00020000u,

    EFFECT_FLAG_TYPE_MASK = 0x7u,
    EFFECT_FLAG_TYPE_INSERT = 0x0u,
    EFFECT_FLAG_TYPE_AUXILIARY = 0x1u,
    EFFECT_FLAG_TYPE_REPLACE = 0x2u,
    EFFECT_FLAG_TYPE_PRE_PROC = 0x3u,
    EFFECT_FLAG_TYPE_POST_PROC = 0x4u,

    EFFECT_FLAG_INSERT_MASK = 0x38u,
    EFFECT_FLAG_INSERT_ANY = 0x0u,
    EFFECT_FLAG_INSERT_FIRST = 0x8u,
    EFFECT_FLAG_INSERT_LAST = 0x10u,
    EFFECT_FLAG_INSERT_EXCLUSIVE = 0x18u,

    EFFECT_FLAG_VOLUME_MASK = 0x1C0u,
    EFFECT_FLAG_VOLUME_NONE = 0x0u,
    EFFECT_FLAG_VOLUME_CTRL = 0x40u,
    EFFECT_FLAG_VOLUME_IND = 0x80u,
    EFFECT_FLAG_VOLUME_MONITOR = 0xC0u,

    EFFECT_FLAG_DEVICE_MASK = 0xE00u,
    EFFECT_FLAG_DEVICE_NONE = 0x0u,
    EFFECT_FLAG_DEVICE_IND = 0x200u,

    EFFECT_FLAG_INPUT_MASK = 0x3000u,
    EFFECT_FLAG_INPUT_DIRECT = 0x1000u,
    EFFECT_FLAG_INPUT_PROVIDER = 0x2000u,
    EFFECT_FLAG_INPUT_BOTH = 0x3000u,

    EFFECT_FLAG_OUTPUT_MASK = 0xC000u,
    EFFECT_FLAG_OUTPUT_DIRECT = 0x4000u,
    EFFECT_FLAG_OUTPUT_PROVIDER = 0x8000u,
    EFFECT_FLAG_OUTPUT_BOTH = 0xC000u,

    EFFECT_FLAG_HW_ACC_MASK = 0x30000u,
    EFFECT_FLAG_HW_ACC_SIMPLE = 0x10000u,
    EFFECT_FLAG_HW_ACC_TUNNEL = 0x20000u,

    EFFECT_FLAG_AUDIO_MODE_MASK = 0xC0000u,
    EFFECT_FLAG_AUDIO_MODE_NONE = 0x0u,
    EFFECT_FLAG_AUDIO_MODE_IND = 0x40000u,

    EFFECT_FLAG_AUDIO_SOURCE_IND = 0x100000u,
    EFFECT_FLAG_OFFLOAD_SUPPORTED = 0x400000u,
    EFFECT_FLAG_NO_PROCESS = 0x800000u,
};

// frameCount counts frames, not samples or bytes: 256 stereo frames in f32 are 512 floats. The
// union's pointers share one address, and the format in the enclosing buffer_config_t tells which
// of them applies.
typedef struct audio_buffer_s {
    size_t frameCount;
    union {
        void *raw;
        float *f32;
        int32_t *s32;
        int16_t *s16;
        uint8_t *u8;
    };
} audio_buffer_t;

typedef int32_t (*buffer_function_t)(void *cookie, audio_buffer_t *buffer);

// The cookie is what both functions receive as their first argument, which lets plain C callbacks
// find their object.
typedef struct buffer_provider_s {
    buffer_function_t getBuffer;
    buffer_function_t releaseBuffer;
    void *cookie;
} buffer_provider_t;

typedef struct buffer_config_s {
    audio_buffer_t buffer;
    uint32_t samplingRate;
    uint32_t channels;
    buffer_provider_t bufferProvider;
    // Eight bits are enough for the linear PCM formats, such as AUDIO_FORMAT_PCM_FLOAT (5), but
    // would truncate formats whose main type sits in the top byte of the 32-bit value.
    uint8_t format;
    uint8_t accessMode;
    uint16_t mask;
} buffer_config_t;

typedef struct effect_config_s {
    buffer_config_t inputCfg;
    buffer_config_t outputCfg;
} effect_config_t;

// The header is 12 bytes. The value follows the parameter in data, at psize rounded up to a
// multiple of 4: with psize 6 and vsize 4 the value starts at data + 8 and the whole block takes
// 24 bytes.
typedef struct effect_param_s {
    int32_t status;
    uint32_t psize;
    uint32_t vsize;
    char data[];
} effect_param_t;

// The largest effect_param_t a host sends or asks for.
#define EFFECT_PARAM_SIZE_MAX 65536

// The position is the command code, counted from 0, so EFFECT_CMD_GET_PARAM is 8. Inserting or
// reordering entries would change what both sides of the interface understand.
enum effect_command_e {
    EFFECT_CMD_INIT,
    EFFECT_CMD_SET_CONFIG,
    EFFECT_CMD_RESET,
    EFFECT_CMD_ENABLE,
    EFFECT_CMD_DISABLE,
    EFFECT_CMD_SET_PARAM,
    EFFECT_CMD_SET_PARAM_DEFERRED,
    EFFECT_CMD_SET_PARAM_COMMIT,
    EFFECT_CMD_GET_PARAM,
    EFFECT_CMD_SET_DEVICE,
    EFFECT_CMD_SET_VOLUME,
    EFFECT_CMD_SET_AUDIO_MODE,
    EFFECT_CMD_SET_CONFIG_REVERSE,
    EFFECT_CMD_SET_INPUT_DEVICE,
    EFFECT_CMD_GET_CONFIG,
    EFFECT_CMD_GET_CONFIG_REVERSE,
    EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS,
    EFFECT_CMD_GET_FEATURE_CONFIG,
    EFFECT_CMD_SET_FEATURE_CONFIG,
    EFFECT_CMD_SET_AUDIO_SOURCE,
    EFFECT_CMD_OFFLOAD,
    EFFECT_CMD_DUMP,
    EFFECT_CMD_FIRST_PROPRIETARY = 0x10000,
};
