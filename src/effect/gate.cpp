/*
 * Commands set the fade's position and hold here, all measured against one length derived from
 * sample_rate.
 */
#include "effect/gate.h"

#include <algorithm>

#include "eq/eq_wrapper.h"

int32_t gate_fade_frames(const tesk_eq_context_t *ctx) {
    // 48000 Hz gives 480 frames; a rate below 100 divides to 0 and is raised to 1.
    return static_cast<int32_t>(std::max(1u, ctx->sample_rate / 100u));
}

bool gate_closing(const tesk_eq_context_t *ctx) {
    return ctx->processing == 0 && ctx->gate_pos < gate_fade_frames(ctx);
}

void open_gate(tesk_eq_context_t *ctx) {
    ctx->gate_pos = gate_fade_frames(ctx);
    ctx->gate_hold = eq_wrapper_look_ahead(ctx->eq_wrapper);
}

void restart_gate(tesk_eq_context_t *ctx) {
    if (ctx->processing == 1) {
        open_gate(ctx);
    } else {
        ctx->gate_pos = gate_fade_frames(ctx);
        ctx->gate_hold = 0;
    }
}

void set_processing(tesk_eq_context_t *ctx, uint8_t processing) {
    // Taken before processing is overwritten; setting 1 again leaves a running fade alone.
    const bool opens = ctx->processing == 0 && processing == 1;
    ctx->processing = processing;
    if (!opens) return;
    if (ctx->gate_pos == gate_fade_frames(ctx)) {
        open_gate(ctx);
    } else {
        // The chain kept running during the closing fade, so no hold is needed.
        ctx->gate_hold = 0;
    }
}
