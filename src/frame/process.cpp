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

// Makes the work buffer hold the block's input, for the paths on which nothing else writes it.
void hold_input(const tesk_eq_context_t *ctx, const float *input) {
    if (input != ctx->work_buffer) {
        std::memmove(ctx->work_buffer, input, size_t{ctx->frame_count} * 2 * sizeof(float));
    }
}

// The block is read from `input` and its result left in the work buffer (which may be the same
// samples): the equaliser is the first to write it, and the fades then work on it in place.
void run_processing_stage(tesk_eq_context_t *ctx, const float *input) {
    if (!decide_silence(ctx, input)) {
        hold_input(ctx, input);
        ctx->last_mute_state = TESK_EQ_MUTE_MUTED;
        return;
    }
    const int64_t start_us = monotonic_time_us();
    dump_block(ctx, DumpPoint::Input, input);
    eq_wrapper_process_into(ctx->eq_wrapper, input, ctx->work_buffer, ctx->frame_count);
    pause_fade_step(ctx);
    silence_fade_out(ctx);
    dump_block(ctx, DumpPoint::Output, ctx->work_buffer);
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

    // A float block that replaces the output is read from the input buffer and its result
    // formed in the output buffer, which stands in for the work buffer during the call: the
    // copies into the work buffer and out of it fall away, and so does the copy of the input
    // wherever the equaliser writes the block. Every other block is converted into the
    // context's own work buffer and worked on there.
    float *const work_buffer = ctx->work_buffer;
    const bool in_output = ctx->format == AUDIO_FORMAT_PCM_FLOAT && !accumulate;
    const float *input = work_buffer;
    if (in_output) {
        ctx->work_buffer = static_cast<float *>(outBuffer->raw);
        input = static_cast<const float *>(inBuffer->raw);
    } else {
        memcpy_by_audio_format(work_buffer, AUDIO_FORMAT_PCM_FLOAT, inBuffer->raw, ctx->format,
                               frames * 2);
    }
    if (ctx->processing == 1) {
        run_processing_stage(ctx, input);
    } else {
        hold_input(ctx, input);
    }
    if (in_output) {
        ctx->work_buffer = work_buffer;
    } else {
        write_output(outBuffer->raw, ctx->work_buffer, frames * 2, ctx->format, accumulate);
    }
    return result_code(ctx);
}
