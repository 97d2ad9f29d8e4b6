// Orfanidis digital peaking equaliser with prescribed Nyquist-frequency gain (DC gain 1), and
// the loudness offset derived from the band gains.
//
// The split between single and double precision is part of the output: the linear gain, its
// square, the band-edge gain and |G2 - 1| are formed in float and only then widened, so two
// designs agree bit for bit only when they follow the same steps in the same precision.
#include "eq/band_design.h"

#include <cmath>

namespace tesk::eq {
namespace {

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiSquared = 9.869604401089358;

// Weight of each band's term in the total offset; band 9 has none.
constexpr std::array<float, kEqBands - 1> kLoudnessWeight = {4, 18, 20, 22, 22, 20, 18, 12, 4};
constexpr float kOffsetPerTotal = -0.015931373f;
constexpr float kOffsetMaxDb = 5.0f;
constexpr float kOffsetMinDb = -14.5f;

// dB to linear as 2^(dB x 0.05 x log2 10): the product with 0.05 in float, the rest in double.
double db_to_linear(float db) {
    const float p = db * 0.05f;
    return std::exp2(static_cast<double>(p) * kLog2Of10);
}

bool is_zero_band(float gain_db) {
    return gain_db == 0.0f;
}

struct PeakingFilter {
    Coefficients<double> coef;
    double G1;
};

PeakingFilter peaking_filter(double G2, double GB2, double G00, int fc, int bw, int fs) {
    const double w0 = (fc * kTwoPi) / fs;
    const double Dw = (bw * kTwoPi) / fs;

    const double F = std::fabs(G2 - GB2);
    const double F00 = std::fabs(GB2 - 1.0);

    const double k_root = w0 * w0 - kPiSquared;
    const double K = k_root * k_root;
    const double T = kPiSquared * (Dw * Dw) * F00 / F;
    const double G1sq = (K + G2 * T) / (K + T);
    const double G1 = std::sqrt(G1sq);

    const double G01 = std::fabs(G2 - G1);
    const double G11 = std::fabs(G2 - G1sq);
    const double F01 = std::fabs(GB2 - G1);
    const double F11 = std::fabs(GB2 - G1sq);

    const double t = std::tan(w0 / 2.0);
    const double W2 = t * t * std::sqrt(G11 / G00);

    double s = 0.0;
    double c = 0.0;
    ::sincos(Dw / 2.0, &s, &c);
    const double DW = (1.0 + std::sqrt(F00 / F11) * W2) * s / c;

    const double C = F11 * (DW * DW) - 2.0 * W2 * (F01 - std::sqrt(F00 * F11));
    const double D = 2.0 * W2 * (G01 - std::sqrt(G00 * G11));

    const double A = std::sqrt((C + D) / F);
    const double B = std::sqrt((G2 * C + GB2 * D) / F);

    const double N = 1.0 / (1.0 + W2 + A);
    const Coefficients<double> coef = {
        (G1 + W2 + B) * N,     -2.0 * (G1 - W2) * N, (G1 + W2 - B) * N,
        -2.0 * (1.0 - W2) * N, (1.0 + W2 - A) * N,
    };
    return {coef, G1};
}

float clamp_offset(float offset) {
    if (offset > kOffsetMaxDb) return kOffsetMaxDb;
    // Written as "not at least the minimum" so that a NaN ends at the minimum too.
    if (!(offset >= kOffsetMinDb)) return kOffsetMinDb;
    return offset;
}

}  // namespace

// The test is exact: the stored floats, and 1 + a2 formed from them, are exact in double.
bool can_run(const Coefficients<float> &coef) {
    for (float c : coef) {
        if (!std::isfinite(c)) return false;
    }
    const double a1 = coef[3];
    const double a2 = coef[4];
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

BandDesign design_band(int band, float gain_db, int sample_rate) {
    BandDesign design;
    if (is_zero_band(gain_db)) return design;

    const float Gs = static_cast<float>(db_to_linear(gain_db));
    const float G2 = Gs * Gs;
    // 0.29299998f is 1 - 0.707 in single precision.
    const float GB2 = std::fmaf(0.707f, G2, 0.29299998f);
    const float G00 = std::fabs(G2 - 1.0f);
    // G2 == 1 would make every ratio of the design 0/0: such a band stays off.
    if (G00 == 0.0f) return design;

    design.active = true;
    design.band_gain = Gs;
    design.peak_gain_sq = G2;
    design.edge_gain_sq = GB2;
    const PeakingFilter filter =
        peaking_filter(G2, GB2, G00, kBandCentreHz[band], kBandWidthHz[band], sample_rate);
    design.exact = filter.coef;
    design.nyquist_gain = filter.G1;
    for (int i = 0; i < 5; ++i) design.coef[i] = static_cast<float>(design.exact[i]);
    if (!can_run(design.coef)) {
        design.active = false;
        design.unrunnable = true;
    }
    return design;
}

LoudnessOffset loudness_offset(const float *gains) {
    LoudnessOffset result;
    bool any_band = false;
    for (int i = 0; i < kEqBands; ++i) any_band = any_band || !is_zero_band(gains[i]);
    if (!any_band) return result;

    // Each band's gain with a quarter of each neighbour's, band 9 never taken as a neighbour.
    float total = 0.0f;
    for (int i = 0; i < kEqBands - 1; ++i) {
        float term;
        if (i == 0) {
            term = gains[i] + 0.25f * gains[i + 1];
        } else if (i == kEqBands - 2) {
            term = gains[i] + 0.25f * gains[i - 1];
        } else {
            term = gains[i] + 0.25f * (gains[i - 1] + gains[i + 1]);
        }
        total += kLoudnessWeight[i] * term;
    }

    const float offset = clamp_offset(total * kOffsetPerTotal);
    result.active = true;
    result.total_offset = total;
    result.offset_db = offset;
    result.offset_gain = static_cast<float>(db_to_linear(offset));
    return result;
}

}  // namespace tesk::eq
