// The largest magnitude of a sample where the library limits one: the peak limiter clamps its
// output to it, and the frame stage limits accumulated output and faded blocks to it.
#pragma once

inline constexpr float kSampleLimit = 0.9999f;
