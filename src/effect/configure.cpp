// Stream configuration: checks what the host asks for and (re)builds the EQ wrapper.
#include <cerrno>
#include <cstdlib>

#include <cutils/properties.h>
#include <log/log.h>

#include "effect/gate.h"
#include "effect/identity.h"
#include "effect/interface.h"
#include "eq/eq_wrapper.h"

namespace {

// The message format must hold exactly one %s, filled here with "configure". Only the configured
// flag is cleared; the stored config, format and wrapper stay as they were.
int32_t refuse(tesk_eq_context_t *ctx, const char *message_format) {
    __android_log_print(ANDROID_LOG_WARN, kEffectLogTag, message_format, "configure");
    ctx->configured = 0;
    return -EINVAL;
}

// The formats the output stage can write. Any other would be written as 4-byte samples and
// overrun a host buffer of smaller samples, so it is refused here.
bool is_supported_format(uint8_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT:
        case AUDIO_FORMAT_PCM_32_BIT:
        case AUDIO_FORMAT_PCM_8_24_BIT:
        case AUDIO_FORMAT_PCM_FLOAT: return true;
        default: return false;
    }
}

}  // namespace

// Nothing is stored until every check has passed. The result reaches the host in set_config's
// reply word, while the command itself returns 0.
int32_t configure(tesk_eq_context_t *ctx, effect_config_t *config) {
    const buffer_config_t &in = config->inputCfg;
    const buffer_config_t &out = config->outputCfg;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "%s %p format:%d, channels:%d, samplingRate:%d", "configure",
                        static_cast<void *>(ctx), in.format, static_cast<int>(in.channels),
                        static_cast<int>(in.samplingRate));

    if (in.channels != AUDIO_CHANNEL_OUT_STEREO || out.channels != AUDIO_CHANNEL_OUT_STEREO) {
        return refuse(ctx, "%s: channels configure error");
    }
    if (in.accessMode != EFFECT_BUFFER_ACCESS_READ) {
        return refuse(ctx, "%s: accessMode configure error");
    }
    // Passes only for no bits set or the accumulate bit alone: write (0 | 2 = 2) and accumulate (2
    // | 2 = 2) pass, read (1 | 2 = 3) is refused.
    if ((out.accessMode | EFFECT_BUFFER_ACCESS_ACCUMULATE) != EFFECT_BUFFER_ACCESS_ACCUMULATE) {
        return refuse(ctx, "%s: accessMode configure error");
    }
    if (in.format != out.format || !is_supported_format(in.format)) {
        return refuse(ctx, "%s: format configure error");
    }
    // A new rate is only logged. ctx->sample_rate must keep the old value here, because init
    // compares against it to decide on a rebuild.
    if (in.samplingRate != out.samplingRate || in.samplingRate != ctx->sample_rate) {
        __android_log_print(ANDROID_LOG_INFO, kEffectLogTag, "%s: samplingRate configure %d",
                            "configure", static_cast<int>(in.samplingRate));
    }

    ctx->format = static_cast<audio_format_t>(in.format);
    ctx->config = *config;
    ctx->configured = 1;
    return init(ctx, in.samplingRate);
}

int32_t init(tesk_eq_context_t *ctx, uint32_t sample_rate) {
    char value[256] = {};
    // Read again at every configuration, so a changed property takes effect at the next one; text
    // that is not a number gives 0.
    property_get("audio.tesk.eq.dump", value, "0");
    ctx->dump_pcm = std::atoi(value);
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%s: %p dumpPCM %d", "init",
                        static_cast<void *>(ctx), ctx->dump_pcm);

    // Configuring 48000 again keeps the wrapper with its audio state and the gate's fade; going
    // from 48000 to 44100 rebuilds it. After a failed build the pointer is null, so the same rate
    // tries again.
    const bool keep_wrapper = ctx->eq_wrapper != nullptr && sample_rate == ctx->sample_rate;
    if (!keep_wrapper) {
        eq_wrapper_deinit(ctx->eq_wrapper);
        ctx->eq_wrapper = nullptr;
        ctx->sample_rate = sample_rate;
        ctx->eq_wrapper = eq_wrapper_init(static_cast<int>(sample_rate));
        // The new wrapper gets its gains from user_gains, which outlive the old one, under the
        // current device's rule.
        update_gains(ctx->gains, ctx->user_gains, ctx->device);
        eq_wrapper_set_params(ctx->eq_wrapper, ctx->gains);
        // The old wrapper's audio is gone with it: the gate starts over on the new one.
        restart_gate(ctx);
    }

    if (ctx->eq_wrapper == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kEffectLogTag, "init: no work context!");
        return -EINVAL;
    }

    // The statistics start over even when the wrapper is kept.
    ctx->stat_loops = 0;
    ctx->stat_frames = 0;
    ctx->stat_total_us = 0;
    ctx->stat_max_us = 0;
    // Five seconds of frames: 240000 at 48000 Hz.
    ctx->stat_window_frames = static_cast<int32_t>(5u * ctx->sample_rate);
    return 0;
}
