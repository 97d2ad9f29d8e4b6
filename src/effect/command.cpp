// The host's control channel: dispatch of the effect commands and the private parameters.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <log/log.h>

#include "effect/gate.h"
#include "effect/identity.h"
#include "effect/interface.h"
#include "eq/eq_wrapper.h"

namespace {

// Every parameter is one int32 id; its value starts right after it.
constexpr uint32_t kParamHeaderSize = sizeof(effect_param_t) + sizeof(int32_t);
constexpr uint32_t kStatusValueSize = 256;
constexpr uint32_t kGainsSize = kEqBands * sizeof(float);

// Commands that answer with a status word need a reply buffer declared exactly one word long; a
// null replySize counts as a wrong size.
bool reply_is_one_word(const uint32_t *replySize, const void *pReplyData) {
    return pReplyData != nullptr && replySize != nullptr && *replySize == sizeof(int32_t);
}

// Commands that write their status word without needing a reply buffer refuse one declared
// shorter than the word, rather than write past it.
bool reply_too_short(const uint32_t *replySize, const void *pReplyData) {
    return pReplyData != nullptr && replySize != nullptr && *replySize < sizeof(int32_t);
}

// Host blocks carry no alignment promise, so words are read and written bytewise.
template <typename T>
T read_at(const void *data, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char *>(data) + offset, sizeof value);
    return value;
}

template <typename T>
void write_at(void *data, size_t offset, T value) {
    std::memcpy(static_cast<char *>(data) + offset, &value, sizeof value);
}

void reply_word(void *pReplyData, int32_t value) {
    if (pReplyData != nullptr) write_at(pReplyData, 0, value);
}

void push_gains(tesk_eq_context_t *ctx) {
    if (ctx->eq_wrapper == nullptr) return;
    update_gains(ctx->gains, ctx->user_gains, ctx->device);
    eq_wrapper_set_params(ctx->eq_wrapper, ctx->gains);
}

int32_t enable(tesk_eq_context_t *ctx, uint32_t *replySize, void *pReplyData) {
    if (!reply_is_one_word(replySize, pReplyData)) return -EINVAL;
    if (ctx->state != TESK_EQ_STATE_INITIALIZED) return -ENOSYS;
    ctx->enabled = 1;
    ctx->state = TESK_EQ_STATE_ACTIVE;
    set_processing(ctx, is_support_effect(ctx) ? 1 : 0);
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "EFFECT_CMD_ENABLE: %p %d",
                        static_cast<void *>(ctx), ctx->processing);
    reply_word(pReplyData, 0);
    return 0;
}

int32_t disable(tesk_eq_context_t *ctx, uint32_t *replySize, void *pReplyData) {
    if (!reply_is_one_word(replySize, pReplyData)) return -EINVAL;
    if (ctx->state != TESK_EQ_STATE_ACTIVE) return -ENOSYS;
    set_processing(ctx, 0);
    ctx->enabled = 0;
    ctx->state = TESK_EQ_STATE_INITIALIZED;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "EFFECT_CMD_DISABLE: %p %d",
                        static_cast<void *>(ctx), 0);
    reply_word(pReplyData, 0);
    return 0;
}

int32_t set_config(tesk_eq_context_t *ctx, uint32_t cmdSize, void *pCmdData, uint32_t *replySize,
                   void *pReplyData) {
    if (cmdSize != sizeof(effect_config_t) || pCmdData == nullptr ||
        !reply_is_one_word(replySize, pReplyData)) {
        return -EINVAL;
    }
    effect_config_t config;
    std::memcpy(&config, pCmdData, sizeof config);
    reply_word(pReplyData, configure(ctx, &config));
    return 0;
}

void request_pause(tesk_eq_context_t *ctx) {
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%p sid %d, TESK_EQ_TO_PAUSE %d, %d",
                        static_cast<void *>(ctx), ctx->session_id, ctx->vol_state, ctx->mute_state);
    if (ctx->vol_state != TESK_EQ_VOL_SILENT && ctx->mute_state != TESK_EQ_MUTE_MUTED) {
        ctx->vol_state = TESK_EQ_VOL_FADE_OUT_DUE;
    }
}

// A short value overwrites only its leading gains; nothing is read past the command data.
void set_gains(tesk_eq_context_t *ctx, uint32_t cmdSize, const void *pCmdData) {
    const uint32_t vsize = read_at<uint32_t>(pCmdData, offsetof(effect_param_t, vsize));
    const uint32_t bytes = std::min({vsize, kGainsSize, cmdSize - kParamHeaderSize});
    std::memcpy(ctx->user_gains, static_cast<const char *>(pCmdData) + kParamHeaderSize, bytes);
    push_gains(ctx);
}

int32_t set_param(tesk_eq_context_t *ctx, uint32_t cmdSize, void *pCmdData, uint32_t *replySize,
                  void *pReplyData) {
    if (pCmdData == nullptr || pReplyData == nullptr || cmdSize < kParamHeaderSize ||
        reply_too_short(replySize, pReplyData)) {
        return -EINVAL;
    }
    reply_word(pReplyData, 0);
    switch (read_at<int32_t>(pCmdData, sizeof(effect_param_t))) {
        case TESK_EQ_TO_PAUSE: request_pause(ctx); break;
        case TESK_EQ_SET_GAINS: set_gains(ctx, cmdSize, pCmdData); break;
        default: break;
    }
    return 0;
}

// Formats the status text into `size` bytes (NUL included) at `value`.
void format_status(const tesk_eq_context_t *ctx, char *value, size_t size) {
    if (ctx->eq_wrapper != nullptr) {
        std::snprintf(value, size, "sid: %d  en: %d  dev: 0x%x  state: %d  mute: %d  ver: %s",
                      ctx->session_id, ctx->enabled, static_cast<unsigned>(ctx->device),
                      ctx->processing, ctx->mute_state, kEffectVersion);
    } else {
        std::snprintf(value, size, "Not working!! sid: %d  dev: 0x%x", ctx->session_id,
                      static_cast<unsigned>(ctx->device));
    }
}

// The reply to a parameter that has no value to give: -EINVAL in status, no value.
void refuse_value(void *pReplyData) {
    write_at<int32_t>(pReplyData, offsetof(effect_param_t, status), -EINVAL);
    write_at<uint32_t>(pReplyData, offsetof(effect_param_t, vsize), 0);
}

// Id 201: the status text. A reply buffer declared shorter than the full value gets the text
// shortened to fit, and vsize says how much value there is.
void reply_status(const tesk_eq_context_t *ctx, uint32_t declared, uint32_t *replySize,
                  void *pReplyData) {
    const uint32_t vsize = std::min(kStatusValueSize, declared - kParamHeaderSize);
    format_status(ctx, static_cast<char *>(pReplyData) + kParamHeaderSize, vsize);
    write_at<uint32_t>(pReplyData, offsetof(effect_param_t, vsize), vsize);
    *replySize += vsize;
}

// Id 100: the ten gains last received, before the device rule, whole or not at all.
void reply_gains(const tesk_eq_context_t *ctx, uint32_t declared, uint32_t *replySize,
                 void *pReplyData) {
    if (declared < kParamHeaderSize + kGainsSize) {
        refuse_value(pReplyData);
        return;
    }
    std::memcpy(static_cast<char *>(pReplyData) + kParamHeaderSize, ctx->user_gains, kGainsSize);
    write_at<uint32_t>(pReplyData, offsetof(effect_param_t, vsize), kGainsSize);
    *replySize += kGainsSize;
}

int32_t get_param(tesk_eq_context_t *ctx, uint32_t cmdSize, void *pCmdData, uint32_t *replySize,
                  void *pReplyData) {
    if (pCmdData == nullptr || pReplyData == nullptr || replySize == nullptr ||
        *replySize < kParamHeaderSize + sizeof(int32_t) || cmdSize < kParamHeaderSize) {
        return -EINVAL;
    }
    const uint32_t declared = *replySize;
    std::memcpy(pReplyData, pCmdData, kParamHeaderSize);
    write_at<int32_t>(pReplyData, offsetof(effect_param_t, status), 0);
    *replySize = kParamHeaderSize;

    if (read_at<uint32_t>(pReplyData, offsetof(effect_param_t, psize)) != sizeof(int32_t)) {
        write_at<int32_t>(pReplyData, offsetof(effect_param_t, status), -EINVAL);
        return 0;
    }
    // Success only with a value: an id that has none to read (200 is write-only) is refused in
    // status, so that no caller reads bytes that were never written.
    switch (read_at<int32_t>(pReplyData, sizeof(effect_param_t))) {
        case TESK_EQ_GET_STATUS: reply_status(ctx, declared, replySize, pReplyData); break;
        case TESK_EQ_SET_GAINS: reply_gains(ctx, declared, replySize, pReplyData); break;
        default: refuse_value(pReplyData); break;
    }
    return 0;
}

// The host sends RESET once a disabled effect has finished, from its audio thread, and may
// enable it again: the chain starts over as a freshly configured effect with the same gains
// would (no delayed or ringing audio from before), keeping the configuration, the buffers and
// every context field but the gate's fade, which starts over too. Nothing is allocated, freed or
// logged.
void reset_engine(tesk_eq_context_t *ctx) {
    if (ctx->eq_wrapper != nullptr) {
        float gains[kEqBands];
        update_gains(gains, ctx->user_gains, ctx->device);
        eq_wrapper_restart(ctx->eq_wrapper, gains);
    }
    restart_gate(ctx);
}

void set_device(tesk_eq_context_t *ctx, uint32_t mask) {
    if (mask == AUDIO_DEVICE_NONE) {
        __android_log_print(ANDROID_LOG_WARN, kEffectLogTag,
                            "EFFECT_CMD_SET_DEVICE invalid device");
        return;
    }
    if (mask == ctx->device) return;
    ctx->device = static_cast<audio_devices_t>(mask);
    push_gains(ctx);
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "EFFECT_CMD_SET_DEVICE: %#x", mask);
}

void set_audio_mode(tesk_eq_context_t *ctx, int32_t mode) {
    if (mode == ctx->audio_mode) return;
    ctx->audio_mode = mode;
    set_processing(ctx, is_support_effect(ctx) ? 1 : 0);
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "EFFECT_CMD_SET_AUDIO_MODE: %p %d %d",
                        static_cast<void *>(ctx), mode, ctx->processing);
}

}  // namespace

int32_t command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void *pCmdData,
                uint32_t *replySize, void *pReplyData) {
    tesk_eq_context_t *ctx = as_context(self);
    if (ctx == nullptr || ctx->state == TESK_EQ_STATE_RELEASED) return -EINVAL;

    switch (cmdCode) {
        case EFFECT_CMD_INIT:
            if (reply_too_short(replySize, pReplyData)) return -EINVAL;
            reply_word(pReplyData, 0);
            return 0;
        case EFFECT_CMD_SET_CONFIG:
            return set_config(ctx, cmdSize, pCmdData, replySize, pReplyData);
        case EFFECT_CMD_RESET: reset_engine(ctx); return 0;
        case EFFECT_CMD_ENABLE: return enable(ctx, replySize, pReplyData);
        case EFFECT_CMD_DISABLE: return disable(ctx, replySize, pReplyData);
        case EFFECT_CMD_SET_PARAM: return set_param(ctx, cmdSize, pCmdData, replySize, pReplyData);
        case EFFECT_CMD_GET_PARAM: return get_param(ctx, cmdSize, pCmdData, replySize, pReplyData);
        case EFFECT_CMD_SET_DEVICE:
            if (cmdSize != sizeof(uint32_t) || pCmdData == nullptr ||
                reply_too_short(replySize, pReplyData)) {
                return -EINVAL;
            }
            set_device(ctx, read_at<uint32_t>(pCmdData, 0));
            reply_word(pReplyData, 0);
            return 0;
        case EFFECT_CMD_SET_AUDIO_MODE:
            if (cmdSize != sizeof(int32_t) || pCmdData == nullptr ||
                reply_too_short(replySize, pReplyData)) {
                return -EINVAL;
            }
            set_audio_mode(ctx, read_at<int32_t>(pCmdData, 0));
            reply_word(pReplyData, 0);
            return 0;
        default:
            // SET_PARAM_DEFERRED, SET_PARAM_COMMIT, SET_VOLUME and every code without a handler:
            // accepted, nothing touched.
            return 0;
    }
}
