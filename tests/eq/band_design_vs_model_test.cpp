// Band design and loudness offset against the literal model, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "eq/band_design.h"
#include "eq/gain_sets.h"
#include "model/eq_model.h"
#include "support/bits.h"

namespace {

using support::same_bits;

// Feeds the same inputs to the library and to the reference model and requires identical results.
// The first three tests draw a band, a gain and a rate and pass them through this shared helper,
// which compares the two band designs. The last two tests make their own comparisons, for the
// stability check and for the loudness offset. The generators have fixed seeds, so a failure
// recurs on the next run.
void expect_same_design(int band, float gain, int rate) {
    const tesk::eq::BandDesign lib = tesk::eq::design_band(band, gain, rate);
    const model::BandDesign ref = model::design_band(band, gain, rate);
    ASSERT_EQ(lib.active, ref.active) << "band " << band << " gain " << gain << " rate " << rate;
    // When both sides report the band inactive, the flag is all that has to agree and the other
    // fields are not compared.
    if (!lib.active) return;
    // Bits are compared because == would accept 0.0f for -0.0f and reject a NaN that matches
    // exactly.
    ASSERT_TRUE(same_bits(lib.band_gain, ref.band_gain)) << "band " << band << " gain " << gain;
    ASSERT_TRUE(same_bits(lib.coef, ref.coef)) << "band " << band << " gain " << gain;
    ASSERT_TRUE(same_bits(lib.exact, ref.exact)) << "band " << band << " gain " << gain;
    ASSERT_TRUE(same_bits(lib.nyquist_gain, ref.g1)) << "band " << band << " gain " << gain;
}

TEST(EqDesignVsModel, CoefficientsMatchBitForBit) {
    std::mt19937 rng(1234);
    for (int rate : eq_test::kRates) {
        for (int band = 0; band < 10; ++band) {
            for (int i = 0; i < 3000; ++i) {
                expect_same_design(band, eq_test::random_gain(rng), rate);
                // A failed ASSERT in the helper returns only from the helper, so the loop has to
                // stop itself.
                if (HasFatalFailure()) return;
            }
            for (float gain : {24.0f, -24.0f, 0.0f, -0.0f}) expect_same_design(band, gain, rate);
            for (float gain : eq_test::kTinyGains) expect_same_design(band, gain, rate);
        }
    }
}

// Rates across the whole supported range, not only the usual three.
TEST(EqDesignVsModel, CoefficientsMatchAtOtherRates) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> rate(44100, 96000);
    for (int i = 0; i < 3000; ++i) {
        expect_same_design(static_cast<int>(rng() % 10), eq_test::random_gain(rng), rate(rng));
        if (HasFatalFailure()) return;
    }
}

// Out to 200 dB either way, and every float near the deep cuts where the design stops running:
// the same bands run, with the same coefficients.
TEST(EqDesignVsModel, CoefficientsMatchOutTo200Db) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> gain(-200.0f, 200.0f);
    for (int rate : eq_test::kRates) {
        for (int band = 0; band < 10; ++band) {
            for (int i = 0; i < 2000; ++i) {
                expect_same_design(band, gain(rng), rate);
                if (HasFatalFailure()) return;
            }
            float g = -75.2574f;
            // Floats near -75 lie 2^-17 apart, so the 200 neighbours reach only from -75.2574 to
            // about -75.2589.
            for (int i = 0; i < 200; ++i, g = std::nextafterf(g, -200.0f)) {
                expect_same_design(band, g, rate);
            }
        }
    }
}

// The run test on coefficient pairs on and around the edges of the stability triangle.
TEST(EqDesignVsModel, RunTestMatchesOnTheStabilityEdges) {
    std::mt19937 rng(78);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) {
        // Every fifth a2 is the largest float below 1, where 1 + a2 rounds to exactly 2, the
        // corner of the triangle.
        const float a2 = (i % 5 == 0) ? std::nextafterf(1.0f, 0.0f) : unit(rng);
        float a1 = 1.0f + a2;
        // The bound is drawn again at each check, so a1 moves by zero, one or two floats, never
        // more.
        for (int step = 0; step < static_cast<int>(rng() % 3); ++step) {
            // a1 starts no higher than 2, so aiming at 3 always moves it outwards and aiming at 0
            // moves it inwards.
            a1 = std::nextafterf(a1, (rng() % 2 == 0) ? 0.0f : 3.0f);
        }
        // The triangle is symmetric in a1, so flipping the sign tests the opposite edge.
        if (rng() % 2 == 0) a1 = -a1;
        const tesk::eq::Coefficients<float> lib = {1.0f, 0.5f, 0.25f, a1, a2};
        const model::Coefficients ref = {1.0f, 0.5f, 0.25f, a1, a2};
        ASSERT_EQ(tesk::eq::can_run(lib), model::band_can_run(ref)) << a1 << ", " << a2;
    }
}

TEST(EqDesignVsModel, LoudnessOffsetMatchesBitForBit) {
    std::mt19937 rng(4321);
    std::vector<eq_test::Gains> sets = eq_test::special_gain_sets();
    for (int i = 0; i < 20000; ++i) sets.push_back(eq_test::random_gains(rng));
    eq_test::Gains with_nan{};
    // Ordered comparisons with a NaN are false, so this set shows whether both sides branch alike
    // on one.
    with_nan[5] = std::nanf("");
    sets.push_back(with_nan);

    for (const eq_test::Gains &g : sets) {
        const tesk::eq::LoudnessOffset lib = tesk::eq::loudness_offset(g.data());
        const model::LoudnessOffset ref = model::loudness_offset(g);
        ASSERT_EQ(lib.active, ref.active) << testing::PrintToString(g);
        if (!lib.active) continue;
        ASSERT_TRUE(same_bits(lib.offset_db, ref.offset_db)) << testing::PrintToString(g);
        ASSERT_TRUE(same_bits(lib.offset_gain, ref.offset_gain)) << testing::PrintToString(g);
        // A NaN total may differ in its payload only; the offset above already matched.
        if (!std::isnan(lib.total_offset)) {
            ASSERT_TRUE(same_bits(lib.total_offset, ref.total_offset)) << testing::PrintToString(g);
        }
    }
}

}  // namespace
