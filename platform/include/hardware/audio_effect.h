// Host stand-in: the effect operation table, handle and library record that the effect factory
// loads, with the platform's layouts (LP64) and values.
#pragma once

#include <stdint.h>

#include <system/audio_effect.h>

// Defines the binary contract between an effect library and its loader: the loader finds the
// library record by symbol name, creates an effect through it and then drives the effect through
// its operation table. A handle points to a pointer to that table, so an effect object keeps the
// table pointer as its first member and calls take the form (*handle)->process(handle, in, out).
struct effect_interface_s;
typedef struct effect_interface_s **effect_handle_t;

struct effect_interface_s {
    int32_t (*process)(effect_handle_t self, audio_buffer_t *inBuffer, audio_buffer_t *outBuffer);
    int32_t (*command)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void *pCmdData,
                       uint32_t *replySize, void *pReplyData);
    int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t *pDescriptor);
    int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t *inBuffer,
                               audio_buffer_t *outBuffer);
};

enum : uint32_t {
    AUDIO_EFFECT_LIBRARY_TAG = 0x41454C54u,  // 'AELT'
    EFFECT_LIBRARY_API_VERSION_3_0 = 0x00030000u,
    EFFECT_LIBRARY_API_VERSION_3_1 = 0x00030001u,
    EFFECT_LIBRARY_API_VERSION = EFFECT_LIBRARY_API_VERSION_3_0,
};

// Field order is part of the binary interface, so a new entry point can only go at the end.
typedef struct audio_effect_library_s {
    uint32_t tag;
    uint32_t version;
    const char *name;
    const char *implementor;
    int32_t (*create_effect)(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                             effect_handle_t *pHandle);
    int32_t (*release_effect)(effect_handle_t handle);
    int32_t (*get_descriptor)(const effect_uuid_t *uuid, effect_descriptor_t *pDescriptor);
    int32_t (*create_effect_3_1)(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                                 int32_t deviceId, effect_handle_t *pHandle);
} audio_effect_library_t;

// Both spellings must name the same symbol: the first defines the exported record, the second is
// the string for dlsym.
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"
