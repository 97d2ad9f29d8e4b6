// Band table, peaking-filter design and loudness offset of the stereo equaliser, as pure
// functions: no record, no state, no logging. stereo_eq_set_gains stores what they return.
#pragma once

#include <array>

#include "eq/bands.h"

namespace tesk::eq {

inline constexpr std::array<int, kEqBands> kBandCentreHz = {31,   63,   125,  250,  500,
                                                            1000, 2000, 4000, 8000, 16000};
inline constexpr std::array<int, kEqBands> kBandWidthHz = {15,  31,   68,   148,  316,
                                                           682, 1414, 2828, 5656, 11312};

// b0, b1, b2, a1, a2 of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
template <typename T>
using Coefficients = std::array<T, 5>;

struct BandDesign {
    // False when the band does not run: a zero gain, a gain so close to 0 dB that its
    // single-precision linear gain is exactly 1 (the design would divide zero by zero), or a
    // design that cannot run.
    bool active = false;
    // True when the design was made but cannot run: after rounding to single precision a
    // coefficient is not finite, or the feedback pair is not stable (the filter runs only when
    // |a2| < 1 and |a1| < 1 + a2). Such a band is off like a unity-gain one; the other fields
    // still hold the design, for the caller's report.
    bool unrunnable = false;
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

// True when a filter with these single-precision coefficients can run: all five are finite and
// the feedback pair is stable, |a2| < 1 and |a1| < 1 + a2 (its poles inside the unit circle).
bool can_run(const Coefficients<float> &coef);

// Designs band `band` (0..9) for `gain_db` at `sample_rate` Hz, with unit gain at DC.
//
// Every non-zero gain within +-24 dB designs a filter that runs, at every rate from 44100 to
// 96000 Hz; so does every boost up to +200 dB at 44100, 48000, 88200 and 96000 Hz. Deep cuts
// reach a point where the design loses b0 and b2 to cancellation (B is the square root of a
// value rounded below zero) and the band is off. The first cut that cannot run, walking every
// float down from -24 dB to -200 dB (every shallower cut runs; past it some run, some do not):
//
//   band (centre)      44100 Hz   48000 Hz   88200 Hz   96000 Hz
//   0-4 (31-500 Hz)    -75.2575   -75.2575   -75.2575   -75.2575
//   5 (1 kHz)         -154.0536  -149.2781  -154.0333  -154.0322
//   6 (2 kHz)         -152.6859  -157.4403  -157.3764  -157.3722
//   7 (4 kHz)         -157.7803  -157.7131  -152.6859  -157.4403
//   8 (8 kHz)            none    -158.8098  -157.7803  -157.7131
//   9 (16 kHz)           none       none       none    -158.8098
//
// For bands 0-4 the limit lies where G2 = Gs x Gs falls below 2^-25, at every rate.
BandDesign design_band(int band, float gain_db, int sample_rate);

struct LoudnessOffset {
    bool active = false;  // false when all ten gains are zero bands; nothing else is formed then
    float total_offset = 0.0f;
    float offset_db = 0.0f;  // after the clamp to [-14.5, 5]
    float offset_gain = 1.0f;
};

LoudnessOffset loudness_offset(const float *gains);

}  // namespace tesk::eq
