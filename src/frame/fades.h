// Pause fade and silence muting: the steps of the processing stage that shape the block's level.
#pragma once

#include "effect/context.h"

// Silence decision on the converted block (frame_count frames), before the equaliser. False when
// the stream is muted (the rest of the stage is then skipped).
bool decide_silence(tesk_eq_context_t *ctx, const float *block);

// Pause-fade step after the equaliser, by vol_state: fade out, silence, fade in, or nothing.
void pause_fade_step(tesk_eq_context_t *ctx);

// Silence fade-out (mute_state 1) and fade-in (first sounding block after a muted one).
void silence_fade_out(tesk_eq_context_t *ctx);
void silence_fade_in(tesk_eq_context_t *ctx);
