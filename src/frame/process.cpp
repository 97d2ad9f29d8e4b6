// The per-block operation: input conversion to the float work buffer, the processing stage while
// the gate is open or its fade still closing, and the output stage in the host's format.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <audio_utils/format.h>
#include <log/log.h>

#include "effect/gate.h"
#include "effect/identity.h"
#include "effect/interface.h"
#include "eq/eq_wrapper.h"
#include "frame/convert.h"
#include "frame/diagnostics.h"
#include "frame/fades.h"
#include "frame/gate_fade.h"

namespace {

// Largest block whose sample count still fits the int the equaliser's interfaces take.
constexpr size_t kMaxFrames = 0x3FFFFFFF;

bool valid_buffers(const audio_buffer_t *in, const audio_buffer_t *out) {
    return in != nullptr && out != nullptr && in->raw != nullptr && out->raw != nullptr &&
           in->frameCount != 0 && in->frameCount == out->frameCount && in->frameCount <= kMaxFrames;
}

size_t block_bytes(const tesk_eq_context_t *ctx) {
    return size_t{ctx->frame_count} * 2 * sizeof(float);
}

// The work buffer holds two blocks: the one worked on, and behind it room for a copy of the
// block as converted, which the gate's fade mixes back in while it runs. Both are sized together,
// so the copy allocates nothing of its own. Allocates only when the block size changes; on
// failure the previous buffer and size stay.
bool fit_work_buffer(tesk_eq_context_t *ctx, size_t frames) {
    if (ctx->work_buffer != nullptr && frames == ctx->frame_count) return true;
    __android_log_print(ANDROID_LOG_DEBUG, kEffectLogTag,
                        "%p numFrames change to %zu, accessMode %d", static_cast<void *>(ctx),
                        frames, ctx->config.outputCfg.accessMode);
    void *resized = std::realloc(ctx->work_buffer, 2 * frames * 2 * sizeof(float));
    if (resized == nullptr) return false;
    ctx->work_buffer = static_cast<float *>(resized);
    ctx->frame_count = static_cast<uint32_t>(frames);
    return true;
}

// One block on its way through the stage: read from `input`, its result formed in `result`
// (which may be the same samples). `spare` has room for one block and is neither of them.
struct Block {
    const float *input;
    float *result;
    float *spare;
};

// Makes `result` hold the block's input, for the paths on which nothing else writes it.
void pass_input(const tesk_eq_context_t *ctx, const Block &b) {
    if (b.input != b.result) std::memmove(b.result, b.input, block_bytes(ctx));
}

// The block as converted, where the equaliser will not write over it.
const float *keep_dry(const tesk_eq_context_t *ctx, const Block &b) {
    if (b.input != b.result) return b.input;
    std::memcpy(b.spare, b.input, block_bytes(ctx));
    return b.spare;
}

// The equaliser is the first to write `result`; the gate's fade and the level fades then work
// on it in place.
void run_processing_stage(tesk_eq_context_t *ctx, const Block &b) {
    if (!decide_silence(ctx, b.input)) {
        pass_input(ctx, b);
        gate_fade_advance(ctx);
        ctx->last_mute_state = TESK_EQ_MUTE_MUTED;
        return;
    }
    // Up to a block that starts an instance from nothing the output is the unprocessed signal,
    // so restarting the gate cannot be heard, and it keeps the instance's empty delay line out.
    if (ctx->processing == 1 && eq_wrapper_starts_from_nothing(ctx->eq_wrapper)) {
        open_gate(ctx);
    }
    const int64_t start_us = monotonic_time_us();
    dump_block(ctx, DumpPoint::Input, b.input);
    const float *dry = gate_fade_mixes(ctx) ? keep_dry(ctx, b) : nullptr;
    eq_wrapper_process_into(ctx->eq_wrapper, b.input, b.result, ctx->frame_count);
    if (dry != nullptr) gate_fade_mix(ctx, dry, b.result);
    pause_fade_step(ctx, b.result);
    silence_fade_out(ctx, b.result);
    dump_block(ctx, DumpPoint::Output, b.result);
    record_block_time(ctx, monotonic_time_us() - start_us);
    silence_fade_in(ctx, b.result);
    ctx->last_mute_state = ctx->mute_state;
}

}  // namespace

int32_t process(effect_handle_t self, audio_buffer_t *inBuffer, audio_buffer_t *outBuffer) {
    tesk_eq_context_t *ctx = as_context(self);
    if (ctx == nullptr || !valid_buffers(inBuffer, outBuffer)) return -EINVAL;

    // While the gate's closing fade runs, the chain goes on and the block is the effect's tail.
    const bool closing = gate_closing(ctx);
    const int32_t result = ctx->state == TESK_EQ_STATE_ACTIVE || closing ? 0 : -ENODATA;
    const bool run_stage = ctx->processing == 1 || closing;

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
        return result;
    }

    // A float block that replaces the output is read from the input buffer and its result
    // formed in the output buffer: the copies into the work buffer and out of it fall away, and
    // so does the copy of the input wherever the equaliser writes the block. Every other block
    // is converted into the work buffer and worked on there.
    Block b{ctx->work_buffer, ctx->work_buffer, ctx->work_buffer + size_t{ctx->frame_count} * 2};
    const bool in_output = ctx->format == AUDIO_FORMAT_PCM_FLOAT && !accumulate;
    if (in_output) {
        b.input = static_cast<const float *>(inBuffer->raw);
        b.result = static_cast<float *>(outBuffer->raw);
    } else {
        memcpy_by_audio_format(ctx->work_buffer, AUDIO_FORMAT_PCM_FLOAT, inBuffer->raw, ctx->format,
                               frames * 2);
    }
    if (run_stage) {
        run_processing_stage(ctx, b);
    } else {
        pass_input(ctx, b);
    }
    if (!in_output) {
        write_output(outBuffer->raw, ctx->work_buffer, frames * 2, ctx->format, accumulate);
    }
    return result;
}
