// PCM dumps and the processing-time report of the processing stage.
#pragma once

#include <cstdint>

#include "effect/context.h"

enum class DumpPoint { Input, Output };

// Appends the block (frame_count frames) to the instance's input or output dump file while
// dump_pcm is set.
void dump_block(const tesk_eq_context_t *ctx, DumpPoint point, const float *block);

// Microseconds on a monotonic clock: a duration measured with it is never negative.
int64_t monotonic_time_us();

// Adds one measured block to the timing window and logs the two report lines when the window is
// full. Kept apart from the clock so the report's arithmetic can be driven with exact figures.
void record_block_time(tesk_eq_context_t *ctx, int64_t elapsed_us);
