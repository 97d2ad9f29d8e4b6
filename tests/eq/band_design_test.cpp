// Band design and loudness offset as pure functions: the analytic properties of the peaking
// design, the stability of the rounded filters, and the loudness offset's worked values.
#include "eq/band_design.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "support/case_names.h"

namespace {

using tesk::eq::BandDesign;
using tesk::eq::Coefficients;
using tesk::eq::design_band;
using tesk::eq::kBandCentreHz;
using tesk::eq::kBandWidthHz;
using tesk::eq::loudness_offset;

constexpr double kPi = std::numbers::pi;

template <typename T>
double magnitude_sq(const Coefficients<T> &c, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2;
    const std::complex<double> den = 1.0 + double(c[3]) * z1 + double(c[4]) * z2;
    return std::norm(num / den);
}

// The frequency in (lo, hi) where the squared magnitude crosses `level`; the caller makes sure
// it crosses exactly once there.
double crossing(const Coefficients<double> &c, double level, double lo, double hi) {
    const bool below_at_lo = magnitude_sq(c, lo) < level;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((magnitude_sq(c, mid) < level) == below_at_lo) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

std::vector<float> gains_across_24_db() {
    std::vector<float> gains;
    for (int tenth = -240; tenth <= 240; ++tenth) {
        if (tenth != 0) gains.push_back(static_cast<float>(tenth) * 0.1f);
    }
    for (float tiny : {1e-3f, -1e-3f, 1e-5f, -1e-5f, 6e-7f, -3e-7f}) gains.push_back(tiny);
    return gains;
}

// Calls `check` with the design of every band at every gain of gains_across_24_db() at `fs`, and
// the band's centre in radians a sample, each under a trace that names them.
void for_each_design(
    int fs,
    const std::function<void(int band, float gain, double w0, const BandDesign &d)> &check) {
    for (int band = 0; band < 10; ++band) {
        const double w0 = 2.0 * kPi * kBandCentreHz[band] / fs;
        for (float gain : gains_across_24_db()) {
            SCOPED_TRACE(testing::Message() << "band " << band << " gain " << gain << " dB");
            check(band, gain, w0, design_band(band, gain, fs));
        }
    }
}

class BandDesignAtRate : public testing::TestWithParam<int> {};

// The double-precision design, before rounding: unit gain at DC, the peak gain at fc, the
// Nyquist gain it prescribed at fs/2, and the band-edge gain at two frequencies bw Hz apart.
TEST_P(BandDesignAtRate, ExactDesignMeetsItsSpecifiedMagnitudes) {
    const int fs = GetParam();
    for_each_design(fs, [&](int band, float gain, double w0, const BandDesign &d) {
        ASSERT_TRUE(d.active);

        EXPECT_NEAR(std::sqrt(magnitude_sq(d.exact, 0.0)), 1.0, 1e-9);
        // Cuts reach their depth at fc only to a few parts per million.
        const double centre_tolerance = gain < 0 ? 2e-5 : 1e-11;
        EXPECT_NEAR(magnitude_sq(d.exact, w0) / d.peak_gain_sq, 1.0, centre_tolerance);
        EXPECT_NEAR(std::sqrt(magnitude_sq(d.exact, kPi)) / d.nyquist_gain, 1.0, 1e-12);

        const double edge = d.edge_gain_sq;
        const double lower = crossing(d.exact, edge, 0.0, w0);
        const bool upper_exists =
            (magnitude_sq(d.exact, kPi) < edge) != (magnitude_sq(d.exact, w0) < edge);
        if (upper_exists) {
            const double upper = crossing(d.exact, edge, w0, kPi);
            const double width_hz = (upper - lower) * fs / (2.0 * kPi);
            // Within a few 1e-5 dB of flat the response is too shallow to place its edges
            // much better than this by evaluating it.
            const double width_tolerance = std::fabs(gain) < 1e-3f ? 1e-3 : 1e-7;
            EXPECT_NEAR(width_hz / kBandWidthHz[band], 1.0, width_tolerance);
        } else {
            // Only the 16 kHz band at rates below about 45.25 kHz has its upper edge past
            // fs/2: the band then stays beyond the edge gain all the way to Nyquist.
            EXPECT_EQ(band, 9);
            EXPECT_LT(fs, 45250);
            EXPECT_GT(lower, 0.0);
            EXPECT_LT(lower, w0);
        }
    });
}

// Rounded to single precision, every filter is still stable, and even the 31 Hz band (whose
// poles sit closest to z = 1) stays within a few percent of its gains at DC and fc.
TEST_P(BandDesignAtRate, RoundedFiltersStayStableAndClose) {
    const int fs = GetParam();
    for_each_design(fs, [&](int, float, double w0, const BandDesign &d) {
        const float a1 = d.coef[3];
        const float a2 = d.coef[4];
        EXPECT_LT(std::fabs(a2), 1.0f);
        EXPECT_LT(std::fabs(a1), 1.0f + a2);
        EXPECT_NEAR(std::sqrt(magnitude_sq(d.coef, 0.0)), 1.0, 0.08);
        EXPECT_NEAR(std::sqrt(magnitude_sq(d.coef, w0)) / d.band_gain, 1.0, 0.08);
    });
}

INSTANTIATE_TEST_SUITE_P(Rates, BandDesignAtRate, testing::Values(44100, 48000, 96000),
                         support::PrintedName());

TEST(BandDesign, LinearGainIsThePowerOfTen) {
    for (float gain : {6.0f, -20.0f, 20.0f, -24.0f, 0.5f}) {
        SCOPED_TRACE(gain);
        EXPECT_FLOAT_EQ(design_band(4, gain, 48000).band_gain, std::pow(10.0f, gain / 20.0f));
    }
}

TEST(BandDesign, ZeroAndNegativeZeroSwitchTheBandOff) {
    EXPECT_FALSE(design_band(3, 0.0f, 48000).active);
    EXPECT_FALSE(design_band(3, -0.0f, 48000).active);
}

// Gains whose linear gain rounds to exactly 1.0f would divide zero by zero; such a band is off.
// The next representable linear gains on either side design normally.
TEST(BandDesign, GainsRoundingToUnityLinearGainSwitchTheBandOff) {
    for (float gain : {1e-7f, -1e-7f, 2.5e-7f, -2.5e-7f}) {
        SCOPED_TRACE(gain);
        EXPECT_FALSE(design_band(0, gain, 48000).active);
    }
    for (float gain : {6e-7f, -3e-7f}) {
        SCOPED_TRACE(gain);
        const BandDesign d = design_band(0, gain, 48000);
        ASSERT_TRUE(d.active);
        for (float c : d.coef) EXPECT_TRUE(std::isfinite(c));
    }
}

// The rounded filter runs only with five finite coefficients and a stable feedback pair, the
// stability triangle |a2| < 1, |a1| < 1 + a2 taken exactly: 1 + 0.50000006 lies halfway
// between two floats and rounds down to 1.5, which a test in single precision would refuse.
TEST(BandDesign, OnlyFiniteCoefficientsWithAStableFeedbackPairRun) {
    using tesk::eq::can_run;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const float half_up = 0.50000006f;
    struct Case {
        Coefficients<float> coef;
        bool runs;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, true},
        {{1, -1.9f, 0.9f, -1.9f, 0.95f}, true},
        {{nan, 0, 0, 0, 0}, false},
        {{1, 0, inf, 0, 0}, false},
        {{1, 0, 0, -inf, 0}, false},
        {{1, 0, 0, 0, 1.0f}, false},
        {{1, 0, 0, 0, -1.0f}, false},
        {{1, 0, 0, 0, std::nextafterf(1.0f, 0.0f)}, true},
        {{1, 0, 0, 1.5f, 0.5f}, false},
        {{1, 0, 0, -1.5f, 0.5f}, false},
        {{1, 0, 0, std::nextafterf(-1.5f, 0.0f), 0.5f}, true},
        {{1, 0, 0, -1.5f, half_up}, true},
        {{1, 0, 0, 0, nan}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.coef));
        EXPECT_EQ(can_run(c.coef), c.runs);
    }
}

// The first cut that cannot run, per rate and band: every float from -24 dB down to it runs,
// and every boost to +200 dB (0: every cut down to -200 dB runs). The design header's table.
struct CutLimits {
    int rate;
    std::array<float, 10> first_unrunnable;
};

constexpr float kLowBandsLimit = -75.2574997f;
const CutLimits kCutLimits[] = {
    {44100,
     {kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, -154.053558f,
      -152.685867f, -157.780319f, 0, 0}},
    {48000,
     {kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, -149.278137f,
      -157.440308f, -157.713058f, -158.80983f, 0}},
    {96000,
     {kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, kLowBandsLimit, -154.032227f,
      -157.372192f, -157.440308f, -157.713058f, -158.80983f}},
};

TEST(BandDesign, DeepCutsStopRunningAtTheirLimitAndNoShallowerGainDoes) {
    for (const CutLimits &limits : kCutLimits) {
        for (int band = 0; band < 10; ++band) {
            SCOPED_TRACE(testing::Message() << limits.rate << " Hz, band " << band);
            const float limit = limits.first_unrunnable[band];
            if (limit != 0) {
                const BandDesign off = design_band(band, limit, limits.rate);
                EXPECT_FALSE(off.active);
                EXPECT_TRUE(off.unrunnable);
                EXPECT_FALSE(tesk::eq::can_run(off.coef));
                EXPECT_TRUE(design_band(band, std::nextafterf(limit, 0.0f), limits.rate).active);
            }
            const float deepest = limit != 0 ? limit : -200.0f;
            for (int k = 2400; k <= 20000; k += 2) {
                const float gain = static_cast<float>(k) / 100.0f;
                ASSERT_TRUE(design_band(band, gain, limits.rate).active) << gain;
                if (-gain > deepest) {
                    ASSERT_TRUE(design_band(band, -gain, limits.rate).active) << -gain;
                }
            }
        }
    }
}

struct OffsetCase {
    const char *name;
    std::array<float, 10> gains;
    float total_offset;
    float offset_db;
    float offset_gain;
};

// Expected values: the totals from the weighted-neighbour sum by hand, the offsets as the
// rounded figures of the design table (offset_gain to four places, band 9 alone exactly 1).
TEST(LoudnessOffset, WorkedExamples) {
    const OffsetCase cases[] = {
        {"band 0 at +6", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 51.0f, -0.81f, 0.9107f},
        {"band 4 at +6", {0, 0, 0, 0, 6, 0, 0, 0, 0, 0}, 195.0f, -3.11f, 0.6993f},
        {"all at +2", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 416.0f, -6.63f, 0.4663f},
        {"all at +6 (clamped from -19.88)",
         {6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
         1248.0f,
         -14.5f,
         0.1884f},
        {"all at -6 (clamped from +19.88)",
         {-6, -6, -6, -6, -6, -6, -6, -6, -6, -6},
         -1248.0f,
         5.0f,
         1.7783f},
        {"band 9 at +12", {0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 0.0f, 0.0f, 1.0f},
    };
    for (const OffsetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto offset = loudness_offset(c.gains.data());
        EXPECT_TRUE(offset.active);
        EXPECT_EQ(offset.total_offset, c.total_offset);
        EXPECT_NEAR(offset.offset_db, c.offset_db, 0.005);
        EXPECT_NEAR(offset.offset_gain, c.offset_gain, 0.00005);
    }
    const float band9[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
    EXPECT_EQ(loudness_offset(band9).offset_gain, 1.0f);
}

TEST(LoudnessOffset, AllZeroBandsFormNothing) {
    const float zeros[10] = {0, -0.0f, 0, 0, 0, 0, 0, -0.0f, 0, 0};
    EXPECT_FALSE(loudness_offset(zeros).active);
}

// The clamp is written so that a NaN total ends at the lower limit rather than in the gain.
TEST(LoudnessOffset, NanTotalClampsToTheLowerLimit) {
    float gains[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    gains[2] = std::nanf("");
    const auto offset = loudness_offset(gains);
    EXPECT_EQ(offset.offset_db, -14.5f);
    EXPECT_TRUE(std::isfinite(offset.offset_gain));
}

// A gain too close to 0 dB to design still counts for the offset (band 4's coefficient in the
// total is 22 + 22/4 + 20/4 = 32.5).
TEST(LoudnessOffset, UndesignableTinyGainStillCounts) {
    const float gains[10] = {0, 0, 0, 0, 1e-7f, 0, 0, 0, 0, 0};
    const auto offset = loudness_offset(gains);
    EXPECT_TRUE(offset.active);
    EXPECT_FLOAT_EQ(offset.total_offset, 32.5f * 1e-7f);
}

}  // namespace
