// Literal models of the equaliser: band design and loudness offset, the stereo chain, and the EQ
// wrapper with its fade-in and cross-fade. Built on the dynamics models, never on library code.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "model/dynamics_model.h"

namespace model {

constexpr int kBands = 10;
using Gains = std::array<float, kBands>;
using Coefficients = std::array<float, 5>;  // b0, b1, b2, a1, a2

// Design of one band (no state): whether the band runs, and its single-precision coefficients
// and linear peak gain when it does. A band does not run when its gain is zero, when its
// single-precision linear gain is exactly 1, or when its rounded coefficients fail
// band_can_run; the other fields of a band that does not run are not to be used (after a
// refused design they hold what was refused, for inspection).
struct BandDesign {
    bool active = false;
    float band_gain = 1.0f;
    Coefficients coef{};
    // The double-precision design before rounding, with the squared peak gain G2, the squared
    // bandwidth gain GB2 (both as widened from single precision) and the Nyquist gain G1.
    std::array<double, 5> exact{};
    double g2 = 1.0, gb2 = 1.0, g1 = 1.0;
};
BandDesign design_band(int band, float gain_db, int sample_rate);

// Whether rounded coefficients may run: all finite, and the feedback pair inside the stability
// triangle. Extreme gains can design a filter that would fill the stream with NaN.
bool band_can_run(const Coefficients &c);

// Loudness offset: the total, the clamped offset in dB and the linear gain. `active` is false
// when all ten gains are zero bands (then nothing is formed).
struct LoudnessOffset {
    bool active = false;
    float total_offset = 0.0f;
    float offset_db = 0.0f;
    float offset_gain = 1.0f;
};
LoudnessOffset loudness_offset(const Gains &gains);

// One stereo equaliser instance: bands, offset gain, RMS pair, peak limiter.
struct StereoEq {
    explicit StereoEq(int sample_rate);
    // Back to the instance as constructed: no design, no filter memory, the RMS pair and the
    // limiter (delay lines included) as new.
    void reset_engine();
    // A band that does not run keeps its previous coefficients and band_gain.
    void set_gains(const Gains &gains);
    // The chain as the wrapper runs it: in place on both arrays.
    void process(float *left, float *right, int frames);

    int sample_rate;
    bool active = false;
    float offset_gain = 1.0f;
    std::array<float, kBands> band_gain{};
    std::array<bool, kBands> band_active{};
    std::array<Coefficients, kBands> coef{};
    std::array<std::array<float, 4>, kBands> history_left{}, history_right{};  // x1 x2 y1 y2
    zd3_dynamic_processor_t rms_left, rms_right;
    Limiter limiter;
};

// EQ wrapper: two instances, fade-in of the first gain set, cross-fade and swap on a change.
struct EqWrapper {
    enum State { Bypass = 0, Ready = 1, FadeIn = 2, Running = 3, Crossfade = 4 };
    explicit EqWrapper(int sample_rate);
    // current and standby point into this object.
    EqWrapper(const EqWrapper &) = delete;
    EqWrapper &operator=(const EqWrapper &) = delete;
    void set_params(const Gains &gains);
    // Back to a freshly constructed wrapper at the same rate (io_size kept), then an offer of
    // `gains` as set_params makes it.
    void reset_engine(const Gains &gains);
    // At a gain change the standby limiter takes the current one's delayed audio before it runs.
    void process(float *interleaved, std::size_t frames);

    int state = Bypass;
    Gains gains{};
    std::size_t io_size = 256;  // only bookkeeping: the model holds each block in its own arrays
    StereoEq a, b;
    StereoEq *current = &a;
    StereoEq *standby = &b;
};

}  // namespace model
