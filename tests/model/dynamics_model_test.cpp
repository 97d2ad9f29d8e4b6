// The dynamics models against the worked numbers their behaviour is described with.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/dynamics_model.h"

namespace {

zd3_dynamic_processor_param_t default_params() {
    zd3_dynamic_processor_param_t p{};
    p.enable = 1;
    p.threshold_db = -15.0f;
    p.ratio = 2.0f;
    p.level_attack = 100.0f;
    p.level_release = 200.0f;
    p.gain_attack_ramp = 100.0f;
    p.gain_attack_hold = 1.0f;
    p.gain_release_ramp = 100.0f;
    p.gain_release_hold = 1.0f;
    p.min_gain_db = -6.0f;
    p.max_gain_db = 6.0f;
    p.makeup_gain_db = 0.0f;
    p.knee_factor = 0.2f;
    return p;
}

void expect_same_state(const zd3_dynamic_processor_t &a, const zd3_dynamic_processor_t &b) {
    EXPECT_EQ(a.enable, b.enable);
    EXPECT_EQ(a.threshold_db, b.threshold_db);
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.level_attack, b.level_attack);
    EXPECT_EQ(a.level_release, b.level_release);
    EXPECT_EQ(a.level_attack_coef, b.level_attack_coef);
    EXPECT_EQ(a.level_release_coef, b.level_release_coef);
    EXPECT_EQ(a.gain_attack_ramp, b.gain_attack_ramp);
    EXPECT_EQ(a.gain_attack_hold, b.gain_attack_hold);
    EXPECT_EQ(a.gain_release_ramp, b.gain_release_ramp);
    EXPECT_EQ(a.gain_release_hold, b.gain_release_hold);
    EXPECT_EQ(a.min_gain_db, b.min_gain_db);
    EXPECT_EQ(a.max_gain_db, b.max_gain_db);
    EXPECT_EQ(a.makeup_gain_db, b.makeup_gain_db);
    EXPECT_EQ(a.knee_factor, b.knee_factor);
    EXPECT_EQ(a.knee_width_db, b.knee_width_db);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.hold_count, b.hold_count);
    EXPECT_EQ(a.ramp_direction, b.ramp_direction);
}

// The stored defaults (0.10874891, 0.05593908, knee 6) and the pair's stored constants
// (0.0038302541, 0.011446893, knee 4.8) are what the derivations give, bit for bit.
TEST(DynamicProcessorModel, StoredDerivedValuesMatchTheDerivation) {
    zd3_dynamic_processor_t stored{};
    model::dynamic_processor_init(stored);
    EXPECT_EQ(stored.level_attack_coef, 0.10874891f);
    EXPECT_EQ(stored.level_release_coef, 0.05593908f);
    zd3_dynamic_processor_t derived{};
    model::dynamic_processor_set_param(derived, default_params());
    model::dynamic_processor_reset(derived);
    expect_same_state(stored, derived);

    zd3_dynamic_processor_t pair{};
    model::dynamic_processor_set_param(pair, model::rms_limiter_params());
    model::dynamic_processor_reset(pair);
    expect_same_state(model::rms_limiter_state(), pair);
}

// Gain 0.99, target 1.0, step 0.004, no hold: 0.994, 0.998, 1.002, then 1.0.
TEST(DynamicProcessorModel, RampOvershootsByLessThanAStepThenSettles) {
    zd3_dynamic_processor_t s{};
    model::dynamic_processor_init(s);
    s.gain_release_hold = 0.0f;
    s.gain = 0.99f;
    s.gain_release_ramp = (1.0f - 0.99f) / (0.004f * 48.0f);
    const std::vector<float> ones(8, 1.0f);
    std::vector<float> out(8, 0.0f);
    model::dynamic_processor_process(s, ones.data(), out.data(), 8);
    EXPECT_NEAR(out[0], 0.994f, 1e-6f);
    EXPECT_NEAR(out[1], 0.998f, 1e-6f);
    EXPECT_NEAR(out[2], 1.002f, 1e-6f);
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(out[i], 1.0f) << i;
    }
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.ramp_direction, 2);
}

struct RateCase {
    int rate, attack, release, length;
};

TEST(LimiterModel, LengthsFollowTheRate) {
    const RateCase cases[] = {
        {44100, 110, 264, 134}, {48000, 120, 288, 146}, {96000, 240, 576, 290}, {400, 1, 2, 3}};
    for (const RateCase &c : cases) {
        const model::Limiter lim(c.rate);
        EXPECT_EQ(lim.attack_samples, c.attack) << c.rate;
        EXPECT_EQ(lim.release_samples, c.release) << c.rate;
        EXPECT_EQ(lim.buffer_length, c.length) << c.rate;
        ASSERT_EQ(lim.target_history.size(), static_cast<size_t>(c.length));
        for (int j = 0; j < c.length; ++j) {
            EXPECT_EQ(lim.target_history[j], 1.0f);
            EXPECT_EQ(lim.step_history[j], 0.0f);
            EXPECT_EQ(lim.delay_left[j], 0.0f);
            EXPECT_EQ(lim.delay_right[j], 0.0f);
        }
    }
    model::Limiter refused(399);
    EXPECT_EQ(refused.attack_samples, 0);
    float left = 0.5f, right = 0.5f;
    refused.process(&left, &right, &left, &right, 1);
    EXPECT_EQ(left, 0.5f);
    EXPECT_EQ(right, 0.5f);
}

// One frame of peak 2.0 after silence: increment (0.5 - 1.0) / A, and the gain is 0.5 when the
// frame leaves the delay line A - 1 frames later.
TEST(LimiterModel, SinglePeakIsMetByTheTimeItIsOutput) {
    model::Limiter lim(48000);
    const int A = lim.attack_samples;
    std::vector<float> left(A, 0.0f), right(A, 0.0f);
    left[0] = 2.0f;
    right[0] = -0.5f;
    lim.process(left.data(), right.data(), left.data(), right.data(), 1);
    EXPECT_EQ(lim.gain_step, (0.5f - 1.0f) * (1.0f / static_cast<float>(A)));
    lim.process(left.data() + 1, right.data() + 1, left.data() + 1, right.data() + 1, A - 1);
    for (int i = 0; i < A - 1; ++i) {
        EXPECT_EQ(left[i], 0.0f) << i;
    }
    EXPECT_NEAR(lim.gain, 0.5f, 1e-5f);
    EXPECT_EQ(left[A - 1], std::min(2.0f * lim.gain, 0.9999f));
    EXPECT_EQ(right[A - 1], -0.5f * lim.gain);
}

}  // namespace
