// Host stand-in: core audio types (UUID, audio mode) with the platform's layouts and values.
#pragma once

#include <stdint.h>

#include <system/audio-hal-enums.h>

typedef struct audio_uuid_s {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint16_t clockSeq;
    uint8_t node[6];
} audio_uuid_t;

typedef enum {
    AUDIO_MODE_INVALID = -2,
    AUDIO_MODE_CURRENT = -1,
    AUDIO_MODE_NORMAL = 0,
    AUDIO_MODE_RINGTONE = 1,
    AUDIO_MODE_IN_CALL = 2,
    AUDIO_MODE_IN_COMMUNICATION = 3,
    AUDIO_MODE_CALL_SCREEN = 4,
    AUDIO_MODE_CALL_REDIRECT = 5,
    AUDIO_MODE_COMMUNICATION_REDIRECT = 6,
} audio_mode_t;
