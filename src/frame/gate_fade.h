// The gate's fade in the processing stage: the block as converted (dry) and as the equaliser
// left it (wet) mixed frame by frame by gate_pos, which steps towards 0 while processing is 1
// and towards F while it is 0, once gate_hold has run out (effect/gate.h).
#pragma once

#include "effect/context.h"

// False where the mix would leave every frame of the block wet (the gate open and at rest), so
// the dry block need not be kept.
bool gate_fade_mixes(const tesk_eq_context_t *ctx);

// Mixes frame_count frames: `block` holds the wet block and receives the mix; `dry` is not
// the same samples.
void gate_fade_mix(tesk_eq_context_t *ctx, const float *dry, float *block);

// Advances gate_hold and gate_pos over frame_count frames without touching audio, for a block
// whose output is its input anyway.
void gate_fade_advance(tesk_eq_context_t *ctx);
