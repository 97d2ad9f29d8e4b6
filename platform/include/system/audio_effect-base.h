// Host stand-in: effect buffer access modes and configuration mask bits.
#pragma once

typedef enum {
    EFFECT_BUFFER_ACCESS_WRITE = 0,
    EFFECT_BUFFER_ACCESS_READ = 1,
    EFFECT_BUFFER_ACCESS_ACCUMULATE = 2,
} effect_buffer_access_e;

enum {
    EFFECT_CONFIG_BUFFER = 0x1,
    EFFECT_CONFIG_SMP_RATE = 0x2,
    EFFECT_CONFIG_CHANNELS = 0x4,
    EFFECT_CONFIG_FORMAT = 0x8,
    EFFECT_CONFIG_ACC_MODE = 0x10,
    EFFECT_CONFIG_ALL = 0x1F,
};
