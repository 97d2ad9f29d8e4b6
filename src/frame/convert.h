// Output stage: the interleaved float work buffer written into the host's buffer in its format,
// replacing or accumulating, with the rounding and saturation of each format.
#pragma once

#include <cstddef>
#include <cstdint>

#include <system/audio.h>

// Per-sample conversions (round half away from zero, limits applied before rounding).
int32_t float_to_q8_23(float w);
int16_t float_to_s16(float w);
int32_t float_to_s32(float w);

// Writes `samples` samples of `work` to `out` in `format`. Formats other than 16-bit, 32-bit,
// Q8.23 and float are left unwritten (configuration refuses them).
void write_output(void *out, const float *work, size_t samples, audio_format_t format,
                  bool accumulate);
