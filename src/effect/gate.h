// The fade of the processing gate. Opening or closing the gate never cuts between the
// unprocessed and the processed signal: process mixes them by gate_pos, which walks one frame at
// a time between F (wholly unprocessed) and 0 (wholly processed), F being 10 ms of frames. Where
// the processed signal starts from nothing, the opening first holds the unprocessed signal for
// gate_hold frames, the peak limiter's look-ahead, so that its empty delay line is never heard.
//
// Commands open and restart the gate here; process steps it (frame/gate_fade.h).
#pragma once

#include <cstdint>

#include "effect/context.h"

// F: the frames of one fade, max(1, sample_rate / 100).
int32_t gate_fade_frames(const tesk_eq_context_t *ctx);

// True while the gate is shut but its fade has not yet reached the unprocessed signal: process
// then still runs the chain, and reports the block as the effect's tail.
bool gate_closing(const tesk_eq_context_t *ctx);

// The gate starts again from the unprocessed signal: gate_pos F, held for the look-ahead.
void open_gate(tesk_eq_context_t *ctx);

// The engine started over (RESET, a new wrapper): the gate opens afresh when processing is 1,
// and otherwise rests on the unprocessed signal.
void restart_gate(tesk_eq_context_t *ctx);

// Sets processing. Where it goes from 0 to 1 the gate opens, or, if its closing fade is still
// running, that fade turns back from where it is.
void set_processing(tesk_eq_context_t *ctx, uint8_t processing);
