// The effect's exported interface: the library's entry points, the operation table's functions,
// stream configuration and the small rules of the command side. Everything here keeps its exact
// name and signature (src/exports.txt lists the symbols).
//
// Declared in one place, defined by the layer each belongs to: configure, init, command and the
// rules here in effect/, process in frame/, the entry points, the descriptor and get_descriptor
// in library/, which names both sides in the operation table.
#pragma once

#include <cstdint>

#include <hardware/audio_effect.h>
#include <system/audio.h>
#include <system/audio_effect.h>

#include "effect/context.h"
#include "export.h"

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
