// The effect context: everything one instance of the effect knows. Its first field points to the
// operation table, so the context's address is the effect_handle_t given to the host.
//
// Created zero-filled by EffectCreate and freed by EffectRelease. It owns work_buffer and
// eq_wrapper and nothing else. command runs on the host's control thread and process on its audio
// thread; they share fields here without a lock, relying on the host never to run both on one
// context at the same time.
#pragma once

#include <stdint.h>

#include <hardware/audio_effect.h>
#include <system/audio.h>
#include <system/audio_effect.h>

#include "eq/stereo_eq.h"
#include "export.h"

inline constexpr const char *kEffectVersion = "Beta 20260624_0.9";
inline constexpr const char *kEffectLogTag = "_Q_tesk_eq_sfx";

// Private parameters of EFFECT_CMD_SET_PARAM / EFFECT_CMD_GET_PARAM.
enum tesk_eq_param : int32_t {
    TESK_EQ_SET_GAINS = 100,
    TESK_EQ_TO_PAUSE = 200,
    TESK_EQ_GET_STATUS = 201,
};

// Effect states.
enum : int32_t {
    TESK_EQ_STATE_RELEASED = 0,
    TESK_EQ_STATE_INITIALIZED = 1,
    TESK_EQ_STATE_ACTIVE = 2,
};

// Silence muting (mute_state).
enum : int32_t {
    TESK_EQ_MUTE_SOUNDING = 0,
    TESK_EQ_MUTE_FADING_OUT = 1,
    TESK_EQ_MUTE_MUTED = 2,
};

// Pause fade (vol_state).
enum : int32_t {
    TESK_EQ_VOL_FADE_OUT_DUE = 0,
    TESK_EQ_VOL_SILENT = 1,
    TESK_EQ_VOL_FADE_IN_DUE = 2,
    TESK_EQ_VOL_NORMAL = 3,
};

struct tesk_eq_context_t {
    const struct effect_interface_s *itfe;
    effect_config_t config;
    int32_t state;
    uint8_t processing;
    uint8_t enabled;
    uint8_t configured;
    audio_devices_t device;
    // An audio_mode_t value, kept as its 32 bits: the host may send any mode, and audio_mode_t
    // has no fixed underlying type, so a value beyond its enumerators' range cannot be stored
    // in one.
    int32_t audio_mode;
    int32_t session_id;
    int32_t dump_pcm;
    int32_t mute_state;
    int32_t last_mute_state;
    int32_t silent_frames;
    int32_t silence_limit;
    int32_t vol_state;
    int32_t muted_blocks;
    uint32_t sample_rate;
    uint32_t frame_count;
    audio_format_t format;
    float *work_buffer;
    void *eq_wrapper;
    float gains[kEqBands];
    float user_gains[kEqBands];
    int32_t stat_loops;
    int32_t stat_frames;
    int32_t stat_window_frames;
    int64_t stat_total_us;
    int64_t stat_max_us;
};

inline tesk_eq_context_t *as_context(effect_handle_t handle) {
    return reinterpret_cast<tesk_eq_context_t *>(handle);
}

// The effect's UUID (also its type) and its one constant descriptor.
extern const effect_uuid_t kTeskEqUuid;
extern const effect_descriptor_t kTeskEqDescriptor;

// Library entry points (also reachable through AELI).
TESK_EQ_EXPORT int32_t EffectCreate(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                                    effect_handle_t *pHandle);
TESK_EQ_EXPORT int32_t EffectRelease(effect_handle_t handle);
TESK_EQ_EXPORT int32_t EffectGetDescriptor(const effect_uuid_t *uuid,
                                           effect_descriptor_t *pDescriptor);
TESK_EQ_EXPORT int32_t EffectQueryNumberEffects(uint32_t *pNumEffects);
TESK_EQ_EXPORT int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor);

// Operation table entries.
TESK_EQ_EXPORT int32_t process(effect_handle_t self, audio_buffer_t *inBuffer,
                               audio_buffer_t *outBuffer);
TESK_EQ_EXPORT int32_t command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize,
                               void *pCmdData, uint32_t *replySize, void *pReplyData);
TESK_EQ_EXPORT int32_t get_descriptor(effect_handle_t self, effect_descriptor_t *pDescriptor);

// Stream configuration: 0 when accepted and the EQ wrapper exists, -EINVAL otherwise.
TESK_EQ_EXPORT int32_t configure(tesk_eq_context_t *ctx, effect_config_t *config);
TESK_EQ_EXPORT int32_t init(tesk_eq_context_t *ctx, uint32_t sample_rate);

// Device rule: gains = user_gains, with the two lowest bands flat on the loudspeaker alone.
TESK_EQ_EXPORT void update_gains(float *gains, float *user_gains, audio_devices_t device);
TESK_EQ_EXPORT bool is_support_audiomode(audio_mode_t mode);
// The processing gate: normal audio mode, enabled and configured.
TESK_EQ_EXPORT bool is_support_effect(tesk_eq_context_t *ctx);
// True at the first band whose float gain differs from the integer gain converted to float.
TESK_EQ_EXPORT bool is_gains_changed(int *int_gains, float *float_gains);
