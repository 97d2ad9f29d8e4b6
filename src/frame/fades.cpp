/*
 * Shapes the block's level for two separate reasons: a pause, stepped by vol_state, and a long run
 * of silent input, tracked in mute_state. decide_silence reads the converted input and sets
 * mute_state first; the later steps then work in place on the equalised block. silence_fade_in
 * compares mute_state with last_mute_state, so it has to run before the caller carries the one
 * over into the other.
 */
#include "frame/fades.h"

#include <cmath>
#include <cstring>

#include <log/log.h>

#include "effect/identity.h"
#include "frame/ramps.h"

namespace {

// The threshold is a double: a float sample is sounding when its magnitude, widened, reaches it.
constexpr double kSilenceThreshold = 1e-6;
// Blocks kept silent in a pause before the fade-in.
constexpr int32_t kPauseSilentBlocks = 3;

// A NaN compares false and counts as silent; a single sample at the threshold ends the scan.
bool is_sounding(const float *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<double>(std::fabs(samples[i])) >= kSilenceThreshold) return true;
    }
    return false;
}

void log_vol_state_change(const tesk_eq_context_t *ctx, int32_t from, int32_t to) {
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "in proc: %p volState change from %d to %d", static_cast<const void *>(ctx),
                        from, to);
}

}  // namespace

// With silence_limit 5000 and blocks of 1200 the count goes 1200, 2400, 3600, then 4800, which is
// past 5000 - 1200 = 3800, so that block fades out. The next one reaches 6000 and is muted.
bool decide_silence(tesk_eq_context_t *ctx, const float *block) {
    if (is_sounding(block, size_t{ctx->frame_count} * 2)) {
        ctx->silent_frames = 0;
        ctx->mute_state = TESK_EQ_MUTE_SOUNDING;
        return true;
    }
    // The count wraps as a 32-bit number.
    ctx->silent_frames =
        static_cast<int32_t>(static_cast<uint32_t>(ctx->silent_frames) + ctx->frame_count);
    // One block ahead, compared unsigned: a block longer than the limit never fades here and goes
    // straight to muted instead.
    if (ctx->mute_state == TESK_EQ_MUTE_SOUNDING &&
        static_cast<uint32_t>(ctx->silent_frames) >=
            static_cast<uint32_t>(ctx->silence_limit) - ctx->frame_count) {
        ctx->mute_state = TESK_EQ_MUTE_FADING_OUT;
        return true;
    }
    if (ctx->silent_frames >= ctx->silence_limit) {
        ctx->mute_state = TESK_EQ_MUTE_MUTED;
        return false;
    }
    // A muted stream stays muted here even once the count has wrapped to a negative number; only a
    // sounding block releases it.
    return ctx->mute_state != TESK_EQ_MUTE_MUTED;
}

void pause_fade_step(tesk_eq_context_t *ctx, float *block) {
    const int frames = static_cast<int>(ctx->frame_count);
    switch (ctx->vol_state) {
        case TESK_EQ_VOL_FADE_OUT_DUE:
            rampdown_stereo_float(block, frames);
            ctx->vol_state = TESK_EQ_VOL_SILENT;
            ctx->muted_blocks = 0;
            log_vol_state_change(ctx, TESK_EQ_VOL_FADE_OUT_DUE, TESK_EQ_VOL_SILENT);
            break;
        case TESK_EQ_VOL_SILENT: {
            std::memset(block, 0, size_t{ctx->frame_count} * 2 * sizeof(float));
            const int32_t before = ctx->muted_blocks++;
            // `before` runs 0, 1, 2, so the third zeroed block schedules the fade-in, which acts
            // on the block after it.
            if (before >= kPauseSilentBlocks - 1) {
                ctx->vol_state = TESK_EQ_VOL_FADE_IN_DUE;
                ctx->muted_blocks = 0;
                log_vol_state_change(ctx, TESK_EQ_VOL_SILENT, TESK_EQ_VOL_FADE_IN_DUE);
            }
            break;
        }
        case TESK_EQ_VOL_FADE_IN_DUE:
            rampup_stereo_float(block, frames);
            ctx->vol_state = TESK_EQ_VOL_NORMAL;
            log_vol_state_change(ctx, TESK_EQ_VOL_FADE_IN_DUE, TESK_EQ_VOL_NORMAL);
            break;
        default: break;
    }
}

// Relies on decide_silence having set mute_state for this same block. The ramp brings the level
// down by the block's end, before muting starts.
void silence_fade_out(const tesk_eq_context_t *ctx, float *block) {
    if (ctx->mute_state != TESK_EQ_MUTE_FADING_OUT) return;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%p rampdown %d",
                        static_cast<const void *>(ctx), ctx->mute_state);
    rampdown_stereo_float(block, static_cast<int>(ctx->frame_count));
}

void silence_fade_in(const tesk_eq_context_t *ctx, float *block) {
    if (ctx->mute_state != TESK_EQ_MUTE_SOUNDING || ctx->last_mute_state != TESK_EQ_MUTE_MUTED) {
        return;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag, "%p rampup %d",
                        static_cast<const void *>(ctx), ctx->mute_state);
    rampup_stereo_float(block, static_cast<int>(ctx->frame_count));
}
