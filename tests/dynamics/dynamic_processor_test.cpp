#include "dynamics/dynamic_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/bits.h"
#include "support/release_ramp.h"

namespace {

constexpr float kDbToLog2 = 0.1660964f;

zd3_dynamic_processor_t defaults() {
    zd3_dynamic_processor_t s;
    std::memset(&s, 0xA5, sizeof s);
    zd3_dynamic_processor_init_f(&s);
    return s;
}

zd3_dynamic_processor_param_t params_of(const zd3_dynamic_processor_t &s) {
    zd3_dynamic_processor_param_t p;
    std::memset(&p, 0x5A, sizeof p);
    zd3_dynamic_processor_get_param_f(&s, &p);
    return p;
}

using support::same_bits;

// A state whose detector ignores the audio (both coefficients 0), so the target gain depends only
// on the level set here and the gain path can be observed with any test signal.
zd3_dynamic_processor_t frozen_detector(float level) {
    zd3_dynamic_processor_t s = defaults();
    s.level_attack_coef = 0.0f;
    s.level_release_coef = 0.0f;
    s.level = level;
    return s;
}

// Ramps so short that any difference is crossed within two samples: after a few samples the
// stored gain is exactly the block's target P.
float target_of(zd3_dynamic_processor_t s) {
    s.gain_attack_ramp = 0.001f;
    s.gain_release_ramp = 0.001f;
    s.gain_attack_hold = 0.0f;
    s.gain_release_hold = 0.0f;
    s.hold_count = 0;
    std::vector<float> x(8, 0.25f);
    zd3_dynamic_processor_process_f(&s, x.data(), x.data(), 8);
    return s.gain;
}

float level_db(float level) {
    return 20.0f * std::log10(level);
}

std::vector<float> run(zd3_dynamic_processor_t &s, const std::vector<float> &in) {
    std::vector<float> out(in.size());
    zd3_dynamic_processor_process_f(&s, in.data(), out.data(), static_cast<int32_t>(in.size()));
    return out;
}

TEST(DynamicProcessor, InitWritesTheDefaultsAndGetParamReportsThem) {
    const zd3_dynamic_processor_t s = defaults();
    // Parameters, with the coefficients after level_release and the knee width after
    // knee_factor, then level, gain, hold_count, ramp_direction.
    const zd3_dynamic_processor_t expected = {
        1,    -15.0f, 2.0f, 100.0f, 200.0f, 0.10874891f, 0.05593908f, 100.0f, 1.0f, 100.0f,
        1.0f, -6.0f,  6.0f, 0.0f,   0.2f,   6.0f,        0.001f,      1.0f,   0,    0};
    EXPECT_TRUE(same_bits(&s, &expected, sizeof s));

    const zd3_dynamic_processor_param_t p = params_of(s);
    const zd3_dynamic_processor_param_t table = {
        1, -15.0f, 2.0f, 100.0f, 200.0f, 100.0f, 1.0f, 100.0f, 1.0f, -6.0f, 6.0f, 0.0f, 0.2f};
    EXPECT_TRUE(same_bits(&p, &table, sizeof p));
}

TEST(DynamicProcessor, StoredDefaultsAreWhatSetParamDerives) {
    const zd3_dynamic_processor_t init = defaults();
    zd3_dynamic_processor_t derived = init;
    derived.level_attack_coef = 0.0f;
    derived.level_release_coef = 0.0f;
    derived.knee_width_db = 0.0f;
    const zd3_dynamic_processor_param_t p = params_of(init);
    zd3_dynamic_processor_set_param_f(&derived, &p);
    EXPECT_TRUE(same_bits(&derived, &init, sizeof init));
}

TEST(DynamicProcessor, SetParamThenGetParamRoundTripsBitForBitAndKeepsRunTimeFields) {
    zd3_dynamic_processor_t s = defaults();
    s.level = 0.3f;
    s.gain = 0.7f;
    s.hold_count = 17;
    s.ramp_direction = 2;
    const zd3_dynamic_processor_param_t in = {0,     -0.0f, 3.5f,   7.25f, 1e-3f, 0.1f, 2.75f,
                                              11.0f, 0.0f,  -40.0f, 12.0f, -2.5f, 0.33f};
    zd3_dynamic_processor_set_param_f(&s, &in);
    const zd3_dynamic_processor_param_t out = params_of(s);
    EXPECT_TRUE(same_bits(&in, &out, sizeof in));
    EXPECT_EQ(s.level, 0.3f);
    EXPECT_EQ(s.gain, 0.7f);
    EXPECT_EQ(s.hold_count, 17);
    EXPECT_EQ(s.ramp_direction, 2);
    EXPECT_EQ(s.level_attack_coef, 1.0f - std::exp(-11.512912f / 7.25f));
    EXPECT_EQ(s.level_release_coef, 1.0f - std::exp(-11.512912f / 1e-3f));
    EXPECT_EQ(s.knee_width_db, 0.0f);  // threshold -0 dB: hard knee
}

TEST(DynamicProcessor, KneeWidthIsFormedInDoublePrecision) {
    zd3_dynamic_processor_t s = defaults();
    zd3_dynamic_processor_param_t p = params_of(s);
    p.threshold_db = -12.0f;
    p.knee_factor = 0.2f;
    zd3_dynamic_processor_set_param_f(&s, &p);
    EXPECT_EQ(s.knee_width_db, 4.8f);
    p.threshold_db = -13.7f;
    p.knee_factor = 0.37f;
    zd3_dynamic_processor_set_param_f(&s, &p);
    EXPECT_EQ(s.knee_width_db, static_cast<float>(double(13.7f) * (2.0 * double(0.37f))));
}

TEST(DynamicProcessor, ResetAndEndRestoreOnlyTheRunTimeFields) {
    for (auto restore : {zd3_dynamic_processor_reset_f, zd3_dynamic_processor_end_f}) {
        zd3_dynamic_processor_t s = defaults();
        s.threshold_db = -3.0f;
        s.level = 4.0f;
        s.gain = 0.25f;
        s.hold_count = 99;
        s.ramp_direction = 1;
        restore(&s);
        zd3_dynamic_processor_t expected = defaults();
        expected.threshold_db = -3.0f;
        EXPECT_TRUE(same_bits(&s, &expected, sizeof s));
    }
}

// Block levels above 20 count as 20, below 1e-6 (and NaN) as 1e-6; a level above the detector
// uses the attack coefficient, one at or below it the release coefficient.
TEST(DynamicProcessor, DetectorUsesClampedBlockRms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float sample;
        float start_level;
        float r;
        bool attack;
    };
    const Case cases[] = {
        {100.0f, 0.001f, 20.0f, true}, {0.0f, 0.5f, 1e-6f, false}, {nan, 0.5f, 1e-6f, false},
        {0.5f, 0.1f, 0.5f, true},      {0.5f, 0.5f, 0.5f, false},  {0.5f, 0.7f, 0.5f, false},
    };
    for (const Case &c : cases) {
        zd3_dynamic_processor_t s = defaults();
        s.level = c.start_level;
        run(s, std::vector<float>(64, c.sample));
        const float coef = c.attack ? s.level_attack_coef : s.level_release_coef;
        EXPECT_EQ(s.level, std::fmaf(coef, c.r - c.start_level, c.start_level)) << c.sample;
    }
}

TEST(DynamicProcessor, ZeroSampleBlockUpdatesLevelAndLoadsHoldButWritesNothing) {
    zd3_dynamic_processor_t s = defaults();
    s.level = 1.0f;  // far above the threshold: the target is well below the gain
    float canary[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    zd3_dynamic_processor_process_f(&s, canary, canary + 1, 0);
    EXPECT_EQ(canary[1], 7.0f);
    EXPECT_EQ(s.level, std::fmaf(s.level_release_coef, 1e-6f - 1.0f, 1.0f));
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.ramp_direction, 1);
    EXPECT_EQ(s.hold_count, 48);
}

TEST(DynamicProcessor, ZeroSampleBlockCanJumpToTheTarget) {
    zd3_dynamic_processor_t s = frozen_detector(1e-5f);  // 0 dB static gain: target 1.0
    s.gain = 0.999f;
    zd3_dynamic_processor_process_f(&s, nullptr, nullptr, 0);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.ramp_direction, 2);
    EXPECT_EQ(s.hold_count, 48);
}

// At 2 x over == W both formulas agree up to rounding; pick levels where their float results
// differ, so the test sees which one is used.
TEST(DynamicProcessor, KneeEdgeUsesTheKneeFormula) {
    zd3_dynamic_processor_t s = frozen_detector(0.1f);
    s.threshold_db = -80.0f;
    s.ratio = 1000.0f;
    s.min_gain_db = -200.0f;
    s.max_gain_db = 200.0f;
    int found = 0;
    for (float level = 0.1f; level < 0.2f && found < 3;
         level = std::nextafter(level * 1.001f, 1.0f)) {
        const float l = level_db(level);
        const float over = l - s.threshold_db;
        const float w = 2.0f * over;
        const float t = over + w / 2.0f;
        const float knee = ((1.0f / s.ratio - 1.0f) * (t * t)) / (2.0f * w);
        const float line = (s.threshold_db - l) + over / s.ratio;
        const float p_knee = std::exp2(knee * kDbToLog2);
        if (p_knee == std::exp2(line * kDbToLog2)) {
            continue;
        }
        ++found;
        s.level = level;
        s.knee_width_db = w;
        EXPECT_EQ(target_of(s), p_knee) << level;
        // Just inside the ratio line.
        s.knee_width_db = std::nextafter(w, 0.0f);
        const float over_line = l - s.threshold_db;
        EXPECT_EQ(target_of(s),
                  std::exp2(((s.threshold_db - l) + over_line / s.ratio) * kDbToLog2));
    }
    EXPECT_EQ(found, 3) << "no level separates the two formulas";
}

// Inside the knee the square (over + W/2)^2 is one term, formed before 1/ratio - 1 scales it;
// scaling t first and squaring after rounds differently. Random processors whose level sits in
// the knee, kept where the two orders give different targets, must give the square-first one.
TEST(DynamicProcessor, KneeSquaresBeforeItScales) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> threshold(-40.0f, -1.0f);
    std::uniform_real_distribution<float> ratio(1.1f, 20.0f);
    std::uniform_real_distribution<float> knee_factor(0.05f, 1.0f);
    std::uniform_real_distribution<float> inside(-0.99f, 0.99f);
    int differing = 0;
    for (int trial = 0; trial < 5000 && differing < 25; ++trial) {
        zd3_dynamic_processor_t s = frozen_detector(0.01f);
        s.threshold_db = threshold(rng);
        s.ratio = ratio(rng);
        s.knee_width_db = std::fabs(s.threshold_db) * 2.0f * knee_factor(rng);
        s.min_gain_db = -100.0f;
        s.max_gain_db = 100.0f;
        s.level = std::pow(10.0f, (s.threshold_db + inside(rng) * s.knee_width_db / 2.0f) / 20.0f);
        const float over = level_db(s.level) - s.threshold_db;
        const float w = s.knee_width_db;
        if (!(2.0f * over > -w) || 2.0f * over > w) continue;
        const float t = over + w / 2.0f;
        const float square_first = ((1.0f / s.ratio - 1.0f) * (t * t)) / (2.0f * w);
        const float scale_first = (((1.0f / s.ratio - 1.0f) * t) * t) / (2.0f * w);
        const float p = std::exp2(square_first * kDbToLog2);
        if (p == std::exp2(scale_first * kDbToLog2)) continue;
        ++differing;
        EXPECT_EQ(target_of(s), p) << "threshold " << s.threshold_db << ", ratio " << s.ratio
                                   << ", width " << w << ", level " << s.level;
    }
    EXPECT_EQ(differing, 25) << "too few processors tell the two orders apart";
}

TEST(DynamicProcessor, StaticCurveEdgesAndHardKnee) {
    const float l = level_db(0.05f);
    struct Case {
        const char *name;
        float threshold;
        float width;
        bool expect_unity;
    };
    const Case cases[] = {
        {"2 x over == -W gives 0 dB", l + 3.0f, 6.0f, true},
        {"hard knee, at threshold", l, 0.0f, true},
        {"hard knee, below threshold", l + 1.0f, 0.0f, true},
        {"hard knee, above threshold", l - 0.5f, 0.0f, false},
    };
    for (const Case &c : cases) {
        zd3_dynamic_processor_t s = frozen_detector(0.05f);
        s.threshold_db = c.threshold;
        s.knee_width_db = c.width;
        s.ratio = 1e6f;
        const float p = target_of(s);
        if (c.expect_unity) {
            EXPECT_EQ(p, 1.0f) << c.name;
        } else {
            EXPECT_LT(p, 1.0f) << c.name;
        }
    }
    // Hard knee above the threshold: exactly the ratio line.
    zd3_dynamic_processor_t s = frozen_detector(0.05f);
    s.threshold_db = l - 4.0f;
    s.knee_width_db = 0.0f;
    const float over = l - s.threshold_db;
    EXPECT_EQ(target_of(s), std::exp2(((s.threshold_db - l) + over / s.ratio) * kDbToLog2));
}

// The upper clamp is applied first, so a lower bound above the upper one wins; makeup comes after.
TEST(DynamicProcessor, ClampOrderAndMakeup) {
    struct Case {
        float level;
        float min_db;
        float max_db;
        float makeup;
        float expected_db;
    };
    const Case cases[] = {
        {1.0f, -6.0f, 6.0f, 0.0f, -6.0f},   // loud: reduction stops at min
        {1.0f, -6.0f, 6.0f, 2.5f, -3.5f},   // makeup after the clamp
        {1.0f, -3.0f, -9.0f, 0.0f, -3.0f},  // crossed bounds: min wins
        {1e-5f, -3.0f, -9.0f, 0.0f, -3.0f},
        {1e-5f, 2.0f, 6.0f, 1.0f, 3.0f},     // quiet, 0 dB raised to min then makeup
        {1e-5f, -6.0f, -1.0f, 0.0f, -1.0f},  // quiet, 0 dB lowered to max
    };
    for (const Case &c : cases) {
        zd3_dynamic_processor_t s = frozen_detector(c.level);
        s.min_gain_db = c.min_db;
        s.max_gain_db = c.max_db;
        s.makeup_gain_db = c.makeup;
        EXPECT_EQ(target_of(s), std::exp2(c.expected_db * kDbToLog2))
            << c.level << " " << c.min_db << " " << c.max_db << " " << c.makeup;
    }
}

// With a target near 0.003 a difference of exactly 0.002f is representable.
TEST(DynamicProcessor, DifferenceOfExactly0_002RampsAndBelowJumps) {
    zd3_dynamic_processor_t base = frozen_detector(1e-5f);
    base.makeup_gain_db = -50.0f;
    const float p = std::exp2(-50.0f * kDbToLog2);
    ASSERT_EQ(target_of(base), p);
    const float at = p - 0.002f;
    ASSERT_EQ(p - at, 0.002f);
    const std::vector<float> ones(16, 1.0f);

    zd3_dynamic_processor_t ramps = base;
    ramps.gain = at;
    ramps.gain_release_hold = 0.0f;
    const std::vector<float> out = run(ramps, ones);
    EXPECT_GT(out[0], at);
    EXPECT_LT(out[15], p);

    zd3_dynamic_processor_t jumps = base;
    jumps.gain = std::nextafter(at, p);
    const std::vector<float> jumped = run(jumps, ones);
    EXPECT_EQ(jumped[0], p);
    EXPECT_EQ(jumped[15], p);
    EXPECT_EQ(jumps.gain, p);
    EXPECT_EQ(jumps.ramp_direction, 2);  // direction and hold still follow the difference
    EXPECT_EQ(jumps.hold_count, 48 - 16);
}

TEST(DynamicProcessor, RampPassesTheTargetByLessThanAStepThenSitsOnIt) {
    zd3_dynamic_processor_t s = frozen_detector(1e-5f);  // target 1.0
    s.gain = 0.99f;
    s.gain_release_hold = 0.0f;
    s.gain_release_ramp = 2.5f / 48.0f;
    const float step = (1.0f - 0.99f) / (s.gain_release_ramp * 48.0f);
    ASSERT_NEAR(step, 0.004f, 1e-7f);
    const std::vector<float> out = run(s, std::vector<float>(8, 1.0f));
    EXPECT_EQ(out[0], 0.99f + step);
    EXPECT_EQ(out[1], (0.99f + step) + step);
    EXPECT_EQ(out[2], ((0.99f + step) + step) + step);
    support::expect_release_ramp_from_0_99(out);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.hold_count, 0);
}

// A falling gain keeps its direction over blocks: the 48-sample hold is loaded once and counted
// down, and only when it is used up does the ramp start.
TEST(DynamicProcessor, HoldIsLoadedOnlyOnADirectionChange) {
    zd3_dynamic_processor_t s = frozen_detector(1.0f);
    const std::vector<float> ones(16, 1.0f);
    const int expected_hold[] = {32, 16, 0};
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> out = run(s, ones);
        EXPECT_EQ(out[15], 1.0f) << block;
        EXPECT_EQ(s.ramp_direction, 1);
        EXPECT_EQ(s.hold_count, expected_hold[block]);
    }
    const std::vector<float> out = run(s, ones);
    EXPECT_LT(out[0], 1.0f);
    EXPECT_LT(out[15], out[0]);
    EXPECT_EQ(s.hold_count, 0);

    // Reaching the target exactly clears the direction; the next difference reloads the hold even
    // though it falls again.
    s.gain = target_of(s);
    run(s, ones);
    EXPECT_EQ(s.ramp_direction, 0);
    EXPECT_EQ(s.hold_count, 0);
    s.min_gain_db = -9.0f;
    run(s, ones);
    EXPECT_EQ(s.ramp_direction, 1);
    EXPECT_EQ(s.hold_count, 32);

    // A reversal loads the rising hold.
    s.level = 1e-5f;
    s.gain_release_hold = 2.0f;
    run(s, ones);
    EXPECT_EQ(s.ramp_direction, 2);
    EXPECT_EQ(s.hold_count, 96 - 16);
}

TEST(DynamicProcessor, HoldEqualToTheBlockHoldsTheWholeBlockThenRampsFromTheFirstSample) {
    zd3_dynamic_processor_t s = frozen_detector(1.0f);
    const std::vector<float> ones(48, 1.0f);
    std::vector<float> out = run(s, ones);
    for (float v : out) {
        EXPECT_EQ(v, 1.0f);
    }
    EXPECT_EQ(s.hold_count, 0);
    out = run(s, ones);
    EXPECT_LT(out[0], 1.0f);
}

// A pending hold that is not a multiple of four is rounded up: 5 samples hold 8.
TEST(DynamicProcessor, PartialHoldRoundsUpToWholeGroupsOfFour) {
    struct Case {
        int32_t hold;
        int32_t n;
        int32_t held;
    };
    const Case cases[] = {{5, 16, 8}, {8, 16, 8}, {1, 16, 4}, {13, 15, 15}, {14, 15, 15}};
    for (const Case &c : cases) {
        zd3_dynamic_processor_t s = frozen_detector(1.0f);
        s.ramp_direction = 1;
        s.hold_count = c.hold;
        const std::vector<float> out = run(s, std::vector<float>(c.n, 1.0f));
        for (int32_t i = 0; i < c.n; ++i) {
            if (i < c.held) {
                EXPECT_EQ(out[i], 1.0f) << c.hold << " " << i;
            } else {
                EXPECT_LT(out[i], i == 0 ? 1.0f : out[i - 1]) << c.hold << " " << i;
            }
        }
        EXPECT_EQ(s.hold_count, 0);
        EXPECT_EQ(s.gain, out[c.n - 1]);
    }
}

TEST(DynamicProcessor, InPlaceEqualsOutOfPlace) {
    zd3_dynamic_processor_t a = defaults();
    zd3_dynamic_processor_t b = defaults();
    std::vector<float> x(1000);
    for (int block = 0; block < 200; ++block) {
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = (block % 50 < 25 ? 0.9f : 0.01f) * std::sin(0.01f * float(i + block));
        }
        const std::vector<float> out = run(a, x);
        zd3_dynamic_processor_process_f(&b, x.data(), x.data(), 1000);
        ASSERT_TRUE(same_bits(out.data(), x.data(), x.size() * 4)) << block;
    }
    EXPECT_TRUE(same_bits(&a, &b, sizeof a));
}

TEST(DynamicProcessor, SilenceReturnsTheGainToUnity) {
    zd3_dynamic_processor_t s = defaults();
    run(s, std::vector<float>(256, 0.9f));
    s.level = 0.9f;
    run(s, std::vector<float>(256, 0.9f));
    ASSERT_LT(s.gain, 1.0f);
    const std::vector<float> silence(256, 0.0f);
    for (int block = 0; block < 3000; ++block) {
        run(s, silence);
    }
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_GE(s.level, 1e-6f);
    EXPECT_LT(s.level, 1.1e-6f);
}

TEST(DynamicProcessor, FindCurrentMaxMeasuresAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> x;
        float rms_in;
        float peak;
        float rms;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3.0f, 1e-6f, 1e-6f},
        {{-0.5f, 0.25f, 0.5f, -0.25f}, 3.0f, 0.5f, std::sqrt(0.625f / 4.0f)},
        {{30.0f, -25.0f}, 3.0f, 20.0f, 20.0f},
        {{}, 30.0f, 1e-6f, 20.0f},
        {{}, nan, 1e-6f, 1e-6f},
        {{}, 0.5f, 1e-6f, 0.5f},
        {{}, 1e-9f, 1e-6f, 1e-6f},
    };
    for (const Case &c : cases) {
        std::vector<float> x = c.x;
        float peak = -1.0f;
        float rms = c.rms_in;
        zd3_dynamic_processor_find_current_max_f(x.data(), &peak, &rms, int(x.size()));
        EXPECT_EQ(peak, c.peak) << x.size() << " " << c.rms_in;
        EXPECT_EQ(rms, c.rms) << x.size() << " " << c.rms_in;
    }
}

}  // namespace
