// The cookbook biquads (peaking, low shelf and high shelf with Q) that parametric equaliser
// files describe, designed in double precision and evaluated on the unit circle.
#pragma once

#include <array>

#include "target_file.h"

namespace tesk_fit {

// b0, b1, b2, a1, a2, normalised by a0. Needs 0 < frequency < rate / 2 and q > 0.
std::array<double, 5> cookbook_coefficients(const FilterSpec &filter, double sample_rate);

// 20 log10 |H(e^jw)| of b0, b1, b2, a1, a2 at `frequency_hz`.
double biquad_db(const std::array<double, 5> &coef, double frequency_hz, double sample_rate);

}  // namespace tesk_fit
