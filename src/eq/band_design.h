// Band table, peaking-filter design and loudness offset of the stereo equaliser, as pure
// functions: no record, no state, no logging. stereo_eq_set_gains stores what they return.
#pragma once

#include <array>

namespace tesk::eq {

inline constexpr int kBandCount = 10;

inline constexpr std::array<int, kBandCount> kBandCentreHz = {31,   63,   125,  250,  500,
                                                              1000, 2000, 4000, 8000, 16000};
inline constexpr std::array<int, kBandCount> kBandWidthHz = {15,  31,   68,   148,  316,
                                                             682, 1414, 2828, 5656, 11312};

// b0, b1, b2, a1, a2 of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
template <typename T>
using Coefficients = std::array<T, 5>;

struct BandDesign {
    // False when the band does not run: a zero gain, or a gain so close to 0 dB that its
    // single-precision linear gain is exactly 1 (the design would divide zero by zero).
    bool active = false;
    float band_gain = 1.0f;      // Gs, the linear peak gain in single precision
    Coefficients<float> coef{};  // what the filter runs with
    // The double-precision design before rounding, with the gains it was built for (all
    // widened from single precision): the peak gain squared, the band-edge gain squared and the
    // Nyquist gain.
    Coefficients<double> exact{};
    double peak_gain_sq = 1.0;
    double edge_gain_sq = 1.0;
    double nyquist_gain = 1.0;
};

// Designs band `band` (0..9) for `gain_db` at `sample_rate` Hz, with unit gain at DC.
BandDesign design_band(int band, float gain_db, int sample_rate);

struct LoudnessOffset {
    bool active = false;  // false when all ten gains are zero bands; nothing else is formed then
    float total_offset = 0.0f;
    float offset_db = 0.0f;  // after the clamp to [-14.5, 5]
    float offset_gain = 1.0f;
};

LoudnessOffset loudness_offset(const float *gains);

}  // namespace tesk::eq
