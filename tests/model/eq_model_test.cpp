// Checks of the equaliser model against the numbers the design itself promises: the loudness
// worked examples, and the analytic response of the double-precision band design.
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "model/eq_model.h"
#include "support/bits.h"

namespace {

using model::Coefficients;
using model::Gains;
using support::same_bits;

constexpr int kRates[] = {44100, 48000, 96000};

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

// Every design within the usual range runs.
TEST(BandDesignModel, EveryGainWithin24DbRuns) {
    for (int rate : kRates) {
        for (int band = 0; band < model::kBands; ++band) {
            for (int step = -192; step <= 192; ++step) {
                if (step == 0) continue;
                const float gain = step * 0.125f;
                EXPECT_TRUE(model::design_band(band, gain, rate).active)
                    << rate << " Hz, band " << band << ", " << gain << " dB";
            }
        }
    }
}

// The stability triangle is open (a pole on the unit circle does not run) and is tested on the
// stored values exactly: 1 + a2 is not rounded first.
TEST(BandDesignModel, OnlyFiniteStableCoefficientsRun) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const float below_one = std::nextafter(1.0f, 0.0f);
    struct Case {
        Coefficients c;
        bool runs;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, true},
        {{0.998476803f, -1.99693727f, 0.998476803f, -1.99693811f, 0.99695462f}, true},
        {{1, 0, 0, 0.5f, 1.0f}, false},
        {{1, 0, 0, 0.0f, -1.0f}, false},
        {{1, 0, 0, 0.0f, below_one}, true},
        {{1, 0, 0, 0.0f, -below_one}, true},
        {{1, 0, 0, 1.5f, 0.5f}, false},   // pole at z = -1
        {{1, 0, 0, -1.5f, 0.5f}, false},  // pole at z = 1
        {{1, 0, 0, std::nextafter(1.5f, 0.0f), 0.5f}, true},
        // 1 + a2 lies half-way between two floats and would round down onto |a1|; the poles are
        // complex with radius sqrt(a2) < 1.
        {{1, 0, 0, -(2.0f - 0x1p-22f), 1.0f - 0x3p-24f}, true},
        {{nan, 0, 0, 0, 0}, false},
        {{1, 0, inf, 0, 0}, false},
        {{1, 0, 0, nan, 0}, false},
        {{1, 0, 0, 0, nan}, false},
        {{1, 0, 0, 0, -inf}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(model::band_can_run(c.c), c.runs) << testing::PrintToString(c.c);
    }
}

std::vector<float> noise(std::mt19937 &rng, std::size_t n, float amplitude) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v) x = amplitude * unit(rng);
    return v;
}

// -100 dB on the 31 Hz band designs NaN coefficients. The band stays off with its previous
// design, as a band whose linear gain rounds to 1 does, and its gain still counts for the
// instance and for the loudness offset.
TEST(StereoEqModel, RefusedDesignKeepsThePreviousOne) {
    const model::BandDesign refused = model::design_band(0, -100.0f, 48000);
    EXPECT_FALSE(refused.active);
    EXPECT_FALSE(model::band_can_run(refused.coef));

    model::StereoEq eq(48000);
    Gains first = single(0, 6.0f);
    first[5] = 3.0f;
    eq.set_gains(first);
    ASSERT_TRUE(eq.band_active[0]);
    const Coefficients coef = eq.coef[0];
    const float band_gain = eq.band_gain[0];

    Gains extreme = first;
    extreme[0] = -100.0f;
    eq.set_gains(extreme);
    EXPECT_FALSE(eq.band_active[0]);
    EXPECT_TRUE(same_bits(eq.coef[0], coef));
    EXPECT_TRUE(same_bits(eq.band_gain[0], band_gain));
    EXPECT_TRUE(eq.band_active[5]);
    EXPECT_TRUE(eq.active);
    EXPECT_EQ(eq.offset_gain, model::loudness_offset(extreme).offset_gain);
    EXPECT_NE(eq.offset_gain, model::loudness_offset(first).offset_gain);

    eq.set_gains(single(0, -100.0f));
    EXPECT_FALSE(eq.band_active[0]);
    EXPECT_TRUE(eq.active);
    EXPECT_EQ(eq.offset_gain, model::loudness_offset(single(0, -100.0f)).offset_gain);
}

// Out to 200 dB either way on any one band, the chain gives finite output that is not silent
// (the limiters hold the boosts, so a huge boost at 16 kHz leaves the rest quiet, not gone).
TEST(StereoEqModel, ExtremeGainsNeverSilenceTheStream) {
    std::mt19937 rng(7);
    for (int rate : kRates) {
        for (int band = 0; band < model::kBands; ++band) {
            for (float gain : {-200.0f, -160.0f, -100.0f, -76.0f, 100.0f, 200.0f}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, band " << band << ", " << gain << " dB");
                model::StereoEq eq(rate);
                eq.set_gains(single(band, gain));
                constexpr int kFrames = 2048;
                std::vector<float> left = noise(rng, kFrames, 0.5f);
                std::vector<float> right = noise(rng, kFrames, 0.5f);
                eq.process(left.data(), right.data(), kFrames);
                double energy = 0.0;
                for (int k = kFrames / 2; k < kFrames; ++k) {
                    ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << k;
                    energy += left[k] * left[k] + right[k] * right[k];
                }
                EXPECT_GT(std::sqrt(energy / kFrames), 1e-3);
            }
        }
    }
}

void expect_same_instance(const model::StereoEq &a, const model::StereoEq &b) {
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.active, b.active);
    EXPECT_TRUE(same_bits(a.offset_gain, b.offset_gain));
    EXPECT_TRUE(same_bits(a.band_gain, b.band_gain));
    EXPECT_EQ(a.band_active, b.band_active);
    EXPECT_TRUE(same_bits(a.coef, b.coef));
    EXPECT_TRUE(same_bits(a.history_left, b.history_left));
    EXPECT_TRUE(same_bits(a.history_right, b.history_right));
    EXPECT_TRUE(same_bits(a.rms_left, b.rms_left));
    EXPECT_TRUE(same_bits(a.rms_right, b.rms_right));
    const model::Limiter &la = a.limiter, &lb = b.limiter;
    EXPECT_EQ(la.sample_rate, lb.sample_rate);
    EXPECT_TRUE(same_bits(la.threshold, lb.threshold));
    EXPECT_TRUE(same_bits(la.attack_time, lb.attack_time));
    EXPECT_TRUE(same_bits(la.release_time, lb.release_time));
    EXPECT_TRUE(same_bits(la.gain, lb.gain));
    EXPECT_TRUE(same_bits(la.gain_step, lb.gain_step));
    EXPECT_EQ(la.buffer_length, lb.buffer_length);
    EXPECT_EQ(la.attack_samples, lb.attack_samples);
    EXPECT_EQ(la.release_samples, lb.release_samples);
    EXPECT_EQ(la.write_index, lb.write_index);
    EXPECT_TRUE(same_bits(la.delay_left, lb.delay_left));
    EXPECT_TRUE(same_bits(la.delay_right, lb.delay_right));
    EXPECT_TRUE(same_bits(la.step_history, lb.step_history));
    EXPECT_TRUE(same_bits(la.target_history, lb.target_history));
}

void expect_same_output(model::EqWrapper &a, model::EqWrapper &b, std::vector<float> block) {
    std::vector<float> other = block;
    a.process(block.data(), block.size() / 2);
    b.process(other.data(), other.size() / 2);
    EXPECT_TRUE(same_bits(block, other));
}

// After loud audio, two gain changes (so the instances have swapped) and a longer block, the
// engine reset gives back a new wrapper at the same rate offered the same gains, field by field;
// only io_size keeps its growth. The same audio then gives the same bits.
TEST(EqWrapperModel, EngineResetEqualsAFreshWrapper) {
    Gains boosts = all(6.0f);
    boosts[0] = 12.0f;
    Gains mixed = {3.0f, -4.0f, 0.0f, 9.5f, 0.0f, -12.0f, 2.0f, 0.0f, 24.0f, 5.0f};
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        std::mt19937 rng(static_cast<unsigned>(rate));
        model::EqWrapper used(rate);
        used.set_params(boosts);
        for (int block = 0; block < 4; ++block) {
            std::vector<float> audio = noise(rng, 2 * 480, 2.0f);
            used.process(audio.data(), 480);
        }
        used.set_params(mixed);
        std::vector<float> audio = noise(rng, 2 * 1000, 2.0f);
        used.process(audio.data(), 1000);
        ASSERT_EQ(used.current, &used.b);
        ASSERT_NE(used.current->limiter.gain, 1.0f);

        const Gains next = single(3, -4.5f);
        used.reset_engine(next);
        model::EqWrapper fresh(rate);
        fresh.set_params(next);
        EXPECT_EQ(used.state, model::EqWrapper::FadeIn);
        EXPECT_EQ(used.state, fresh.state);
        EXPECT_TRUE(same_bits(used.gains, fresh.gains));
        EXPECT_EQ(used.io_size, 1000u);
        EXPECT_EQ(used.current, &used.a);
        EXPECT_EQ(used.standby, &used.b);
        {
            SCOPED_TRACE("first instance");
            expect_same_instance(used.a, fresh.a);
        }
        {
            SCOPED_TRACE("second instance");
            expect_same_instance(used.b, fresh.b);
        }
        for (std::size_t frames : {64u, 480u, 7u, 1200u}) {
            expect_same_output(used, fresh, noise(rng, 2 * frames, 2.0f));
        }

        // With all gains zero the reset leaves a ready wrapper: audio passes untouched.
        used.reset_engine(Gains{});
        EXPECT_EQ(used.state, model::EqWrapper::Ready);
        const std::vector<float> in = noise(rng, 2 * 64, 2.0f);
        std::vector<float> out = in;
        used.process(out.data(), 64);
        EXPECT_TRUE(same_bits(in, out));
    }

    model::EqWrapper refused(32000);
    refused.reset_engine(boosts);
    EXPECT_EQ(refused.state, model::EqWrapper::Bypass);
    EXPECT_TRUE(same_bits(refused.gains, Gains{}));
}

// Blocks shorter than the peak limiter's delay would play, at a gain change, what the standby
// instance's delay lines held from when it was last current. It takes the current instance's
// delayed audio instead, so whatever it held makes no difference to the output.
TEST(EqWrapperModel, GainChangeNeverPlaysTheStandbysOldAudio) {
    const Gains first = all(6.0f);
    const Gains second = single(4, -9.0f);
    const Gains third = {3.0f, -4.0f, 0.0f, 9.5f, 0.0f, -12.0f, 2.0f, 0.0f, 24.0f, 5.0f};
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        std::mt19937 rng(static_cast<unsigned>(rate) + 3);
        model::EqWrapper plain(rate), tampered(rate);
        for (const Gains &g : {first, second}) {
            plain.set_params(g);
            tampered.set_params(g);
            for (int block = 0; block < 20; ++block) {
                expect_same_output(plain, tampered, noise(rng, 2 * 64, 2.0f));
            }
        }
        model::Limiter &old = tampered.standby->limiter;
        for (int j = 0; j < old.buffer_length; ++j) {
            old.delay_left[j] = (j % 2 == 0) ? 0.9f : -0.9f;
            old.delay_right[j] = -old.delay_left[j];
        }
        plain.set_params(third);
        tampered.set_params(third);
        for (int block = 0; block < 6; ++block) {
            expect_same_output(plain, tampered, noise(rng, 2 * 64, 2.0f));
        }
    }
}

// Through flat gains the current instance is inactive and its limiter stands still: its delay
// lines hold audio as old as the standby's own. The next change starts the standby from silence,
// so neither instance's old delay lines reach the output.
TEST(EqWrapperModel, GainChangeFromFlatPlaysNeitherInstancesOldAudio) {
    const Gains first = all(6.0f);
    const Gains third = {3.0f, -4.0f, 0.0f, 9.5f, 0.0f, -12.0f, 2.0f, 0.0f, 24.0f, 5.0f};
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        std::mt19937 rng(static_cast<unsigned>(rate) + 5);
        model::EqWrapper plain(rate), tampered(rate);
        for (const Gains &g : {first, Gains{}}) {
            plain.set_params(g);
            tampered.set_params(g);
            for (int block = 0; block < 20; ++block) {
                expect_same_output(plain, tampered, noise(rng, 2 * 64, 2.0f));
            }
        }
        for (model::Limiter *old : {&tampered.standby->limiter, &tampered.current->limiter}) {
            for (int j = 0; j < old->buffer_length; ++j) {
                old->delay_left[j] = (j % 2 == 0) ? 0.9f : -0.9f;
                old->delay_right[j] = -old->delay_left[j];
            }
        }
        plain.set_params(third);
        tampered.set_params(third);
        for (int block = 0; block < 6; ++block) {
            expect_same_output(plain, tampered, noise(rng, 2 * 64, 2.0f));
        }
    }
}

}  // namespace
