// Checks of the equaliser model against the numbers the design itself promises: the loudness
// worked examples, and the analytic response of the double-precision band design.
#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "model/eq_model.h"

namespace {

using model::Gains;

Gains all(float g) {
    Gains gains;
    gains.fill(g);
    return gains;
}

Gains single(int band, float g) {
    Gains gains{};
    gains[band] = g;
    return gains;
}

struct OffsetExample {
    Gains gains;
    float total_offset;
    float offset_db;    // to 2 decimals
    float offset_gain;  // to 4 decimals
};

TEST(LoudnessOffsetModel, WorkedExamples) {
    const OffsetExample examples[] = {
        {single(0, 6.0f), 51.0f, -0.81f, 0.9107f}, {single(4, 6.0f), 195.0f, -3.11f, 0.6993f},
        {all(2.0f), 416.0f, -6.63f, 0.4663f},      {all(6.0f), 1248.0f, -14.50f, 0.1884f},
        {all(-6.0f), -1248.0f, 5.00f, 1.7783f},    {single(9, 12.0f), 0.0f, 0.00f, 1.0f},
    };
    for (const auto &e : examples) {
        const model::LoudnessOffset lo = model::loudness_offset(e.gains);
        EXPECT_TRUE(lo.active);
        EXPECT_FLOAT_EQ(lo.total_offset, e.total_offset);
        EXPECT_NEAR(lo.offset_db, e.offset_db, 0.005f) << "total " << e.total_offset;
        EXPECT_NEAR(lo.offset_gain, e.offset_gain, 0.00005f) << "total " << e.total_offset;
    }
    EXPECT_EQ(model::loudness_offset(single(9, 12.0f)).offset_gain, 1.0f);
    EXPECT_FALSE(model::loudness_offset(all(0.0f)).active);
}

// |H(e^jw)|^2 of the unrounded design.
double power(const std::array<double, 5> &c, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
    return std::norm(h);
}

// The frequency between lo and hi where the power crosses level (one crossing assumed).
double crossing(const std::array<double, 5> &c, double level, double lo, double hi) {
    const bool lo_below = power(c, lo) < level;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((power(c, mid) < level) == lo_below) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

struct DesignCase {
    int rate;
    int band;
    float gain_db;
    double centre_hz;
    double bandwidth_hz;
};

TEST(BandDesignModel, UnroundedResponseMeetsTheDesignPoints) {
    const DesignCase cases[] = {
        {48000, 0, 12.0f, 31, 15},        {44100, 4, -9.0f, 500, 316},
        {96000, 7, 24.0f, 4000, 2828},    {48000, 8, -3.0f, 8000, 5656},
        {96000, 9, -24.0f, 16000, 11312},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, band " << c.band << ", " << c.gain_db << " dB");
        const model::BandDesign d = model::design_band(c.band, c.gain_db, c.rate);
        ASSERT_TRUE(d.active);
        const double hz = 2.0 * std::numbers::pi / c.rate;
        const double w0 = c.centre_hz * hz;
        EXPECT_NEAR(power(d.exact, 0.0), 1.0, 1e-9);
        // |G2 - 1| is formed in single precision, which moves the response at fc off G by up to
        // a few parts per million (band 9 at 96 kHz and deep cuts); everything else holds tightly.
        const double gain = std::pow(10.0, c.gain_db / 20.0);
        EXPECT_NEAR(std::sqrt(power(d.exact, w0)), gain, 1e-5 * gain);
        EXPECT_NEAR(std::sqrt(power(d.exact, std::numbers::pi)), d.g1, 1e-9);
        // Both band edges below half the rate: the upper one needs G1^2 beyond GB2 from G2.
        ASSERT_EQ(d.g1 * d.g1<d.gb2, d.g2> d.gb2);
        const double lower = crossing(d.exact, d.gb2, 0.0, w0);
        const double upper = crossing(d.exact, d.gb2, w0, std::numbers::pi);
        EXPECT_NEAR((upper - lower) / hz, c.bandwidth_hz, 1e-6 * c.bandwidth_hz);
        for (float coef : d.coef) EXPECT_TRUE(std::isfinite(coef));
    }
}

}  // namespace
