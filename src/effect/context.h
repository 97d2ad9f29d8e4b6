// The effect context: everything one instance of the effect knows. Its first field points to the
// operation table, so the context's address is the effect_handle_t given to the host.
//
// Created zero-filled by EffectCreate and freed by EffectRelease. It owns work_buffer and
// eq_wrapper and nothing else. command runs on the host's control thread and process on its audio
// thread; they share fields here without a lock, relying on the host never to run both on one
// context at the same time. The functions that work on it are declared in effect/interface.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hardware/audio_effect.h>
#include <system/audio.h>
#include <system/audio_effect.h>

#include "eq/bands.h"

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
    // The gate's fade (effect/gate.h): F wholly unprocessed .. 0 wholly processed, and the
    // frames still held unprocessed before it moves.
    int32_t gate_pos;
    int32_t gate_hold;
};

// The layout with 8-byte pointers (AArch64, x86-64), and with 4-byte ones (arm, x86,
// WebAssembly): the handle is the context's address, the status text reads the session, enable,
// device, processing and mute fields, and the tests read the context through the handle. Of the
// 32-bit ABIs, x86 aligns 64-bit fields to 4 bytes, the others to 8.
constexpr size_t kContextStatsOffset32 = alignof(int64_t) == 8 ? 232 : 228;
static_assert(sizeof(tesk_eq_context_t) ==
              (sizeof(void *) == 8 ? 320 : kContextStatsOffset32 + 24));
static_assert(offsetof(tesk_eq_context_t, itfe) == 0);
static_assert(offsetof(tesk_eq_context_t, config) == (sizeof(void *) == 8 ? 8 : 4));
static_assert(offsetof(tesk_eq_context_t, state) == (sizeof(void *) == 8 ? 120 : 68));
static_assert(offsetof(tesk_eq_context_t, processing) == (sizeof(void *) == 8 ? 124 : 72));
static_assert(offsetof(tesk_eq_context_t, enabled) == (sizeof(void *) == 8 ? 125 : 73));
static_assert(offsetof(tesk_eq_context_t, device) == (sizeof(void *) == 8 ? 128 : 76));
static_assert(offsetof(tesk_eq_context_t, session_id) == (sizeof(void *) == 8 ? 136 : 84));
static_assert(offsetof(tesk_eq_context_t, mute_state) == (sizeof(void *) == 8 ? 144 : 92));
static_assert(offsetof(tesk_eq_context_t, sample_rate) == (sizeof(void *) == 8 ? 168 : 116));
static_assert(offsetof(tesk_eq_context_t, work_buffer) == (sizeof(void *) == 8 ? 184 : 128));
static_assert(offsetof(tesk_eq_context_t, eq_wrapper) == (sizeof(void *) == 8 ? 192 : 132));
static_assert(offsetof(tesk_eq_context_t, gains) == (sizeof(void *) == 8 ? 200 : 136));
static_assert(offsetof(tesk_eq_context_t, user_gains) == (sizeof(void *) == 8 ? 240 : 176));
static_assert(offsetof(tesk_eq_context_t, stat_total_us) ==
              (sizeof(void *) == 8 ? 296 : kContextStatsOffset32));

inline tesk_eq_context_t *as_context(effect_handle_t handle) {
    return reinterpret_cast<tesk_eq_context_t *>(handle);
}
