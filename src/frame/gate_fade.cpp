/*
 * Crossfades between the dry and the equalised block one frame at a time. gate_fade_mix does this
 * on audio, while gate_fade_advance takes the same steps on the counters alone, so a change to how
 * one of them counts has to be made in the other too.
 */
#include "frame/gate_fade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/gate.h"

namespace {

constexpr size_t kChannels = 2;

void copy_frames(float *to, const float *from, size_t frames) {
    std::memcpy(to, from, frames * kChannels * sizeof(float));
}

}  // namespace

bool gate_fade_mixes(const tesk_eq_context_t *ctx) {
    return !(ctx->processing == 1 && ctx->gate_pos == 0 && ctx->gate_hold == 0);
}

void gate_fade_mix(tesk_eq_context_t *ctx, const float *dry, float *block) {
    const size_t frames = ctx->frame_count;
    const int32_t full = gate_fade_frames(ctx);
    const float full_f = static_cast<float>(full);
    const bool opening = ctx->processing == 1;

    // A negative hold counts as 0, before the cast could turn it into a huge length. With
    // gate_hold 100 and 480 frames, frames 0 to 99 stay dry and the fade starts at frame 100.
    const size_t held = std::min(frames, static_cast<size_t>(std::max(ctx->gate_hold, 0)));
    copy_frames(block, dry, held);
    ctx->gate_hold -= static_cast<int32_t>(held);

    int32_t pos = ctx->gate_pos;
    for (size_t k = held; k < frames; ++k) {
        // Stepped before use: opening from full, the first frame already has dry weight (full - 1)
        // / full.
        pos = opening ? std::max(pos - 1, 0) : std::min(pos + 1, full);
        if (pos == 0) break;  // wet from here on: the block already holds it
        if (pos == full) {    // dry from here on
            copy_frames(block + kChannels * k, dry + kChannels * k, frames - k);
            break;
        }
        const float w = static_cast<float>(pos) / full_f;
        for (size_t c = kChannels * k; c < kChannels * (k + 1); ++c) {
            block[c] = std::fmaf(w, dry[c] - block[c], block[c]);
        }
    }
    ctx->gate_pos = pos;
}

void gate_fade_advance(tesk_eq_context_t *ctx) {
    const int64_t frames = ctx->frame_count;
    const int64_t held = std::min<int64_t>(frames, std::max(ctx->gate_hold, 0));
    ctx->gate_hold -= static_cast<int32_t>(held);
    const int64_t steps = frames - held;
    // Opening from gate_pos 300 with 240 frames, 100 of them held, takes 140 steps and ends at
    // 160.
    const int64_t pos = ctx->processing == 1
                            ? std::max<int64_t>(ctx->gate_pos - steps, 0)
                            : std::min<int64_t>(ctx->gate_pos + steps, gate_fade_frames(ctx));
    ctx->gate_pos = static_cast<int32_t>(pos);
}
