// Pause fade and silence muting: the steps of the processing stage that shape the block's level.
#pragma once

#include "effect/context.h"

// Silence decision on the converted block (frame_count frames), before the equaliser. False when
// the stream is muted (the rest of the stage is then skipped).
bool decide_silence(tesk_eq_context_t *ctx, const float *block);

// Pause-fade step on the block (frame_count frames) after the equaliser, by vol_state: fade out,
// silence, fade in, or nothing.
void pause_fade_step(tesk_eq_context_t *ctx, float *block);

// Silence fade-out (mute_state 1) and fade-in (first sounding block after a muted one), on the
// block (frame_count frames).
void silence_fade_out(const tesk_eq_context_t *ctx, float *block);
void silence_fade_in(const tesk_eq_context_t *ctx, float *block);
