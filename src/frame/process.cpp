// The per-block operation: input conversion to the float work buffer, the processing stage while
// the gate is open, and the output stage in the host's format.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <audio_utils/format.h>
#include <log/log.h>

#include "effect/identity.h"
#include "effect/interface.h"
#include "eq/eq_wrapper.h"
#include "frame/convert.h"
#include "frame/diagnostics.h"
#include "frame/fades.h"

namespace {

// Largest block whose sample count still fits the int the equaliser's interfaces take.
constexpr size_t kMaxFrames = 0x3FFFFFFF;

bool valid_buffers(const audio_buffer_t *in, const audio_buffer_t *out) {
    return in != nullptr && out != nullptr && in->raw != nullptr && out->raw != nullptr &&
           in->frameCount != 0 && in->frameCount == out->frameCount && in->frameCount <= kMaxFrames;
}

// Sizes the work buffer for the block; allocates only when the block size changes. On failure
// the previous buffer and size stay.
bool fit_work_buffer(tesk_eq_context_t *ctx, size_t frames) {
    if (ctx->work_buffer != nullptr && frames == ctx->frame_count) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "%p numFrames change to %zu, accessMode %d", static_cast<void *>(ctx),
                        frames, ctx->config.outputCfg.accessMode);
    void *resized = std::realloc(ctx->work_buffer, frames * 2 * sizeof(float));
    if (resized == nullptr) return false;
    ctx->work_buffer = static_cast<float *>(resized);
    ctx->frame_count = static_cast<uint32_t>(frames);
    return true;
}

void run_processing_stage(tesk_eq_context_t *ctx) {
    if (!decide_silence(ctx)) {
        ctx->last_mute_state = TESK_EQ_MUTE_MUTED;
        return;
    }
    const int64_t start_us = monotonic_time_us();
    dump_block(ctx, DumpPoint::Input);
    eq_wrapper_process(ctx->eq_wrapper, ctx->work_buffer, ctx->frame_count);
    pause_fade_step(ctx);
    silence_fade_out(ctx);
    dump_block(ctx, DumpPoint::Output);
    record_block_time(ctx, monotonic_time_us() - start_us);
    silence_fade_in(ctx);
    ctx->last_mute_state = ctx->mute_state;
}

int32_t result_code(const tesk_eq_context_t *ctx) {
    return ctx->state == TESK_EQ_STATE_ACTIVE ? 0 : -ENODATA;
}

}  // namespace

int32_t process(effect_handle_t self, audio_buffer_t *inBuffer, audio_buffer_t *outBuffer) {
    tesk_eq_context_t *ctx = as_context(self);
    if (ctx == nullptr || !valid_buffers(inBuffer, outBuffer)) return -EINVAL;

    const size_t frames = inBuffer->frameCount;
    const bool accumulate = ctx->config.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE &&
                            inBuffer->raw != outBuffer->raw;

    if (!fit_work_buffer(ctx, frames)) {
        // Without memory for the block it passes through unprocessed: copied in replace mode,
        // nothing added in accumulate mode.
        if (!accumulate && inBuffer->raw != outBuffer->raw) {
            std::memcpy(outBuffer->raw, inBuffer->raw,
                        frames * 2 * audio_bytes_per_sample(ctx->format));
        }
        return result_code(ctx);
    }

    memcpy_by_audio_format(ctx->work_buffer, AUDIO_FORMAT_PCM_FLOAT, inBuffer->raw, ctx->format,
                           frames * 2);
    if (ctx->processing == 1) run_processing_stage(ctx);
    write_output(outBuffer->raw, ctx->work_buffer, frames * 2, ctx->format, accumulate);
    return result_code(ctx);
}
