// Literal model of the band design, the loudness offset and the stereo chain: one operation per
// line in the precision it is stated in, one sample at a time.
#include "model/eq_model.h"

#include <cmath>

namespace model {
namespace {

constexpr std::array<int, kBands> kCentreHz = {31,   63,   125,  250,  500,
                                               1000, 2000, 4000, 8000, 16000};
constexpr std::array<int, kBands> kBandwidthHz = {15,  31,   68,   148,  316,
                                                  682, 1414, 2828, 5656, 11312};
constexpr std::array<float, kBands - 1> kLoudnessWeight = {4, 18, 20, 22, 22, 20, 18, 12, 4};

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiSquared = 9.869604401089358;

// One direct-form-I step of a band on one channel; h holds x1 x2 y1 y2.
float filter_sample(const Coefficients &c, std::array<float, 4> &h, float x) {
    const float x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3];
    float fwd = c[0] * x;
    fwd = std::fmaf(c[1], x1, fwd);
    fwd = std::fmaf(c[2], x2, fwd);
    float fb = c[3] * y1;
    fb = std::fmaf(c[4], y2, fb);
    const float y = fwd - fb;
    h = {x, x1, y, y1};
    return y;
}

}  // namespace

bool band_can_run(const Coefficients &c) {
    for (float v : c) {
        if (!std::isfinite(v)) return false;
    }
    // 1 + a2 is exact in double, so the triangle is tested on the stored values themselves.
    const double a1 = c[3], a2 = c[4];
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

BandDesign design_band(int band, float gain_db, int sample_rate) {
    BandDesign d;
    // A zero gain (either sign) switches the band off.
    if (gain_db == 0.0f) return d;
    const double fc = kCentreHz[band];
    const double bw = kBandwidthHz[band];
    const double fs = sample_rate;

    // Linear gain: the exponent in single precision, the power in double.
    const float p = gain_db * 0.05f;
    const double G = std::exp2(static_cast<double>(p) * kLog2Of10);
    // Peak and bandwidth gains squared, in single precision, then widened.
    const float Gs = static_cast<float>(G);
    d.band_gain = Gs;
    const float G2f = Gs * Gs;
    const float GB2f = std::fmaf(0.707f, G2f, 0.29299998f);
    const float G00f = std::fabs(G2f - 1.0f);
    // A linear gain of exactly 1 would divide zero by zero below: such a band does not run.
    if (Gs == 1.0f) return d;
    const double G2 = G2f;
    const double GB2 = GB2f;
    const double G00 = G00f;
    // Centre and bandwidth as angles.
    const double w0 = (fc * kTwoPi) / fs;
    const double Dw = (bw * kTwoPi) / fs;
    // Distances of the bandwidth gain from the peak and the reference gain.
    const double F = std::fabs(G2 - GB2);
    const double F00 = std::fabs(GB2 - 1.0);
    // Nyquist gain.
    const double Kroot = w0 * w0 - kPiSquared;
    const double K = Kroot * Kroot;
    const double T = kPiSquared * (Dw * Dw) * F00 / F;
    const double G1sq = (K + G2 * T) / (K + T);
    const double G1 = std::sqrt(G1sq);
    const double G01 = std::fabs(G2 - G1);
    const double G11 = std::fabs(G2 - G1sq);
    const double F01 = std::fabs(GB2 - G1);
    const double F11 = std::fabs(GB2 - G1sq);
    const double tan_half_w0 = std::tan(w0 / 2.0);
    const double W2 = tan_half_w0 * tan_half_w0 * std::sqrt(G11 / G00);
    // Sine and cosine of the same half bandwidth.
    const double half_Dw = Dw / 2.0;
    const double DW = (1.0 + std::sqrt(F00 / F11) * W2) * std::sin(half_Dw) / std::cos(half_Dw);
    const double C = F11 * (DW * DW) - 2.0 * W2 * (F01 - std::sqrt(F00 * F11));
    const double D = 2.0 * W2 * (G01 - std::sqrt(G00 * G11));
    const double A = std::sqrt((C + D) / F);
    const double B = std::sqrt((G2 * C + GB2 * D) / F);
    // Coefficients, normalised so that the feedback polynomial starts with 1.
    const double N = 1.0 / (1.0 + W2 + A);
    const double b0 = (G1 + W2 + B) * N;
    const double b1 = -2.0 * (G1 - W2) * N;
    const double b2 = (G1 + W2 - B) * N;
    const double a1 = -2.0 * (1.0 - W2) * N;
    const double a2 = (1.0 + W2 - A) * N;
    d.exact = {b0, b1, b2, a1, a2};
    for (int j = 0; j < 5; ++j) d.coef[j] = static_cast<float>(d.exact[j]);
    d.g2 = G2;
    d.gb2 = GB2;
    d.g1 = G1;
    d.active = band_can_run(d.coef);
    return d;
}

LoudnessOffset loudness_offset(const Gains &g) {
    LoudnessOffset lo;
    // All zero bands form nothing.
    bool any_non_zero = false;
    for (float gain : g) {
        if (!(gain == 0.0f)) any_non_zero = true;
    }
    if (!any_non_zero) return lo;
    // Weighted sum over bands 0 to 8: band 0 has no lower neighbour, band 8 leaves out band 9.
    float total = 0.0f;
    for (int i = 0; i < kBands - 1; ++i) {
        float neighbours;
        if (i == 0) {
            neighbours = g[1];
        } else if (i == kBands - 2) {
            neighbours = g[i - 1];
        } else {
            neighbours = g[i - 1] + g[i + 1];
        }
        total += kLoudnessWeight[i] * (g[i] + 0.25f * neighbours);
    }
    lo.total_offset = total;
    // Offset in dB: louder settings are turned down.
    float offset = total * -0.015931373f;
    // Clamp; a NaN goes to the lower limit.
    if (offset > 5.0f) {
        offset = 5.0f;
    } else if (!(offset >= -14.5f)) {
        offset = -14.5f;
    }
    lo.offset_db = offset;
    // Linear gain: the exponent in single precision, the power in double.
    const float q = offset * 0.05f;
    lo.offset_gain = static_cast<float>(std::exp2(static_cast<double>(q) * kLog2Of10));
    lo.active = true;
    return lo;
}

StereoEq::StereoEq(int rate)
    : sample_rate(rate),
      rms_left(rms_limiter_state()),
      rms_right(rms_limiter_state()),
      limiter(rate) {
    band_gain.fill(1.0f);
}

void StereoEq::reset_engine() {
    active = false;
    offset_gain = 1.0f;
    for (int i = 0; i < kBands; ++i) {
        band_gain[i] = 1.0f;
        band_active[i] = false;
        coef[i].fill(0.0f);
        history_left[i].fill(0.0f);
        history_right[i].fill(0.0f);
    }
    rms_left = rms_limiter_state();
    rms_right = rms_limiter_state();
    limiter.clear();
}

void StereoEq::set_gains(const Gains &gains) {
    for (int i = 0; i < kBands; ++i) {
        const BandDesign d = design_band(i, gains[i], sample_rate);
        band_active[i] = d.active;
        if (!d.active) continue;
        band_gain[i] = d.band_gain;
        coef[i] = d.coef;
    }
    for (auto &h : history_left) h.fill(0.0f);
    for (auto &h : history_right) h.fill(0.0f);
    const LoudnessOffset lo = loudness_offset(gains);
    if (!lo.active) {
        active = false;
        return;
    }
    offset_gain = lo.offset_gain;
    active = true;
}

void StereoEq::process(float *left, float *right, int frames) {
    if (left == nullptr || right == nullptr || frames < 1 || !active) return;
    // Each band over the whole block, left then right sample of every frame.
    for (int i = 0; i < kBands; ++i) {
        if (!band_active[i]) continue;
        for (int k = 0; k < frames; ++k) {
            left[k] = filter_sample(coef[i], history_left[i], left[k]);
            right[k] = filter_sample(coef[i], history_right[i], right[k]);
        }
    }
    // Loudness offset.
    for (int k = 0; k < frames; ++k) {
        left[k] = left[k] * offset_gain;
        right[k] = right[k] * offset_gain;
    }
    // RMS pair, each channel in place.
    dynamic_processor_process(rms_left, left, left, frames);
    dynamic_processor_process(rms_right, right, right, frames);
    // Peak limiter; one the library would not have created stays inert.
    limiter.process(left, right, left, right, frames);
}

}  // namespace model
