// The dynamics models against the worked numbers their behaviour is described with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "model/dynamics_model.h"
#include "support/bits.h"
#include "support/release_ramp.h"

namespace {

using support::same_bits;

// The same settings that dynamic_processor_init stores as literals, in parameter form, so that
// set_param can be checked against init. Change one and the other must follow.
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

// Compared field by field, so padding cannot matter. EXPECT_EQ goes by value: 0.0 and -0.0 pass as
// equal, and a NaN on either side fails.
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
    // One state comes from init's literals, the other from set_param's formulas: the knee is |-15|
    // * 2 * 0.2 = 6. The reset is needed because set_param leaves level, gain, hold_count and
    // ramp_direction alone; without it the zeroed record would keep level 0 instead of 0.001.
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
    // One block of ones lifts the detector from 0.001 to about 0.11, or -19.2 dB. That is 4.2 dB
    // under the threshold and outside the 3 dB half knee, so the static gain is 0 dB and the
    // target exactly 1.0.
    zd3_dynamic_processor_t s{};
    model::dynamic_processor_init(s);
    // The first move upwards reloads the hold. The default 1.0 would give 48 samples, longer than
    // this block of 8, and the gain would not move at all.
    s.gain_release_hold = 0.0f;
    s.gain = 0.99f;
    // Solves the model's step = diff / (ramp * 48) for the ramp that gives 0.004. The difference
    // of 0.01 is above the 0.002 under which the model jumps straight to the target.
    s.gain_release_ramp = (1.0f - 0.99f) / (0.004f * 48.0f);
    const std::vector<float> ones(8, 1.0f);
    std::vector<float> out(8, 0.0f);
    model::dynamic_processor_process(s, ones.data(), out.data(), 8);
    support::expect_release_ramp_from_0_99(out);
    EXPECT_EQ(s.gain, 1.0f);
    // The direction is chosen once, from the difference at the start of the block. It still reads
    // 2 although the gain has arrived; only a later block that starts with no difference sets it
    // to 0.
    EXPECT_EQ(s.ramp_direction, 2);
}

// Inside the knee the static gain is (1/ratio - 1) times the squared distance into the knee,
// over twice its width: the square is one term. With ratio 2 the order of the products cannot
// matter; the curves below have slopes that round, and levels where squaring first changes the
// target gain's bits.
TEST(DynamicProcessorModel, KneeSquaresTheDistanceBeforeScalingIt) {
    struct Curve {
        float threshold_db, ratio, knee_factor;
    };
    const Curve curves[] = {{-12.0f, 10.0f, 0.2f}, {-20.0f, 3.0f, 0.3f}, {-24.0f, 7.0f, 0.25f}};
    // Counts the levels where the two product orders give different targets. The check at the end
    // needs at least one, or the test could not tell the orders apart.
    int orders_differ = 0;
    for (const Curve &c : curves) {
        zd3_dynamic_processor_param_t p = model::rms_limiter_params();
        p.threshold_db = c.threshold_db;
        p.ratio = c.ratio;
        p.knee_factor = c.knee_factor;
        // Moves the floor well below the deepest gain of these curves, about -5.1 dB (ratio 7,
        // knee 12: -6/7 * 12 / 2), so that the clamp plays no part in the result.
        p.min_gain_db = -60.0f;
        zd3_dynamic_processor_t s{};
        model::dynamic_processor_set_param(s, p);
        const float W = s.knee_width_db;
        // Steps from 1 to 199 stay strictly inside the knee; step 100 sits on the threshold
        // itself.
        for (int i = 1; i < 200; ++i) {
            SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << ", step " << i);
            // Must come before level and gain are set, since it overwrites both. It also drops the
            // hold and direction left by the previous step.
            model::dynamic_processor_reset(s);
            // Zero detector coefficients hold the level where the test puts it.
            s.level_attack_coef = 0.0f;
            s.level_release_coef = 0.0f;
            s.level = static_cast<float>(
                std::pow(10.0, (c.threshold_db - W / 2.0 + W * i / 200.0) / 20.0));
            // Repeats the model's own single-precision steps from the stored level, because the
            // result is compared bit for bit. The dB value the level was made from would round
            // differently.
            const float L = 20.0f * std::log10(s.level);
            const float over = L - c.threshold_db;
            ASSERT_TRUE(2.0f * over > -W && !(2.0f * over > W));

            const float t = over + W / 2.0f;
            const float q = t * t;
            const float slope = 1.0f / c.ratio - 1.0f;
            const float g = (slope * q) / (2.0f * W);
            const float g_products_first = ((slope * t) * t) / (2.0f * W);
            const double t_exact = static_cast<double>(over) + static_cast<double>(W) / 2.0;
            const double exact = (1.0 / c.ratio - 1.0) * t_exact * t_exact / (2.0 * W);
            // Ties the float formula to the same curve worked out in double, so that the test does
            // not merely compare the model with a copy of itself.
            ASSERT_NEAR(g, exact, 1e-6 * std::fabs(exact) + 1e-9);
            const float target = std::exp2(g * 0.1660964f);
            if (std::exp2(g_products_first * 0.1660964f) != target) ++orders_differ;

            // Starting next to the target, the block jumps to it and keeps it throughout.
            s.gain = static_cast<float>(std::pow(10.0, exact / 20.0));
            const std::vector<float> in(64, 0.5f);
            std::vector<float> out(64, 0.0f);
            model::dynamic_processor_process(s, in.data(), out.data(), 64);
            ASSERT_EQ(std::memcmp(&s.gain, &target, sizeof target), 0)
                << s.gain << " vs " << target;
            // Halving is exact here, so each output sample shows the gain's bits without further
            // rounding.
            for (float v : out) ASSERT_EQ(v, 0.5f * target);
        }
    }
    EXPECT_GT(orders_differ, 0);
}

struct RateCase {
    int rate, attack, release, length;
};

// A and R are the rate times the default attack and release times, cut to whole samples: 44100
// gives 110.25 and 264.6, so 110 and 264. Rate 400 is the lowest accepted, with A = 1; 399 gives
// 0.9975, which cuts to 0.
TEST(LimiterModel, LengthsFollowTheRate) {
    const RateCase cases[] = {
        {44100, 110, 264, 134}, {48000, 120, 288, 146}, {96000, 240, 576, 290}, {400, 1, 2, 3}};
    for (const RateCase &c : cases) {
        const model::Limiter lim(c.rate);
        EXPECT_EQ(lim.attack_samples, c.attack) << c.rate;
        EXPECT_EQ(lim.release_samples, c.release) << c.rate;
        EXPECT_EQ(lim.buffer_length, c.length) << c.rate;
        // An ASSERT, because the loop below indexes the histories up to this length.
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
    // Run in place, so unchanged samples show that process returned without writing.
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
    // The peak goes in alone so that gain_step can be read before later frames are processed. The
    // other A - 1 frames follow in a second call, which also shows that the state carries over
    // between calls.
    lim.process(left.data(), right.data(), left.data(), right.data(), 1);
    // Written as a product with the reciprocal because the comparison is exact; dividing by A
    // directly may round differently.
    EXPECT_EQ(lim.gain_step, (0.5f - 1.0f) * (1.0f / static_cast<float>(A)));
    lim.process(left.data() + 1, right.data() + 1, left.data() + 1, right.data() + 1, A - 1);
    for (int i = 0; i < A - 1; ++i) {
        EXPECT_EQ(left[i], 0.0f) << i;
    }
    // A steps of -0.5 / A lead from 1.0 to 0.5, with a tolerance for the rounding of 120
    // additions.
    EXPECT_NEAR(lim.gain, 0.5f, 1e-5f);
    // Twice a gain of about 0.5 lands near 1.0, where the output ceiling of 0.9999 takes hold. The
    // right channel gets the same gain, though its own peak is below the threshold, and stays far
    // from the ceiling.
    EXPECT_EQ(left[A - 1], std::min(2.0f * lim.gain, 0.9999f));
    EXPECT_EQ(right[A - 1], -0.5f * lim.gain);
}

// Floats are compared by their bits, so even a zero of the other sign counts as a difference.
void expect_same_limiter(const model::Limiter &a, const model::Limiter &b) {
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_TRUE(same_bits(a.threshold, b.threshold));
    EXPECT_TRUE(same_bits(a.attack_time, b.attack_time));
    EXPECT_TRUE(same_bits(a.release_time, b.release_time));
    EXPECT_TRUE(same_bits(a.gain, b.gain)) << a.gain << " vs " << b.gain;
    EXPECT_TRUE(same_bits(a.gain_step, b.gain_step)) << a.gain_step << " vs " << b.gain_step;
    EXPECT_EQ(a.buffer_length, b.buffer_length);
    EXPECT_EQ(a.attack_samples, b.attack_samples);
    EXPECT_EQ(a.release_samples, b.release_samples);
    EXPECT_EQ(a.write_index, b.write_index);
    EXPECT_TRUE(same_bits(a.delay_left, b.delay_left));
    EXPECT_TRUE(same_bits(a.delay_right, b.delay_right));
    EXPECT_TRUE(same_bits(a.step_history, b.step_history));
    EXPECT_TRUE(same_bits(a.target_history, b.target_history));
}

// The generator is taken by reference, so successive calls give different noise, while a fixed
// seed repeats the whole run.
std::vector<float> noise(std::mt19937 &rng, int n, float amplitude) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v) x = amplitude * unit(rng);
    return v;
}

// After loud audio, reset restarts only the gain logic (the old tail is still in the delay
// lines); clear gives back the limiter as constructed.
TEST(LimiterModel, ClearForgetsTheDelayedAudioThatResetKeeps) {
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        std::mt19937 rng(static_cast<unsigned>(rate));
        model::Limiter used(rate);
        std::vector<float> left = noise(rng, 1001, 3.0f), right = noise(rng, 1001, 3.0f);
        used.process(left.data(), right.data(), left.data(), right.data(), 1001);
        // Peaks up to 3.0 must have pulled the gain down; otherwise the reset would have nothing
        // to undo.
        ASSERT_NE(used.gain, 1.0f);

        const std::vector<float> tail_left = used.delay_left, tail_right = used.delay_right;
        used.reset();
        EXPECT_TRUE(same_bits(used.delay_left, tail_left));
        EXPECT_TRUE(same_bits(used.delay_right, tail_right));

        used.clear();
        expect_same_limiter(used, model::Limiter(rate));
    }
}

// The standby limiter takes the current one's delayed audio in output order, whatever the two
// write positions: below the threshold (gain 1 throughout) both then give the same output.
TEST(LimiterModel, TakenDelayLinesComeOutAsFromTheirSource) {
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        std::mt19937 rng(static_cast<unsigned>(rate) + 1);
        model::Limiter current(rate), standby(rate);
        std::vector<float> l = noise(rng, 1000, 0.9f), r = noise(rng, 1000, 0.9f);
        current.process(l.data(), r.data(), l.data(), r.data(), 1000);
        l = noise(rng, 77, 0.9f);
        r = noise(rng, 77, 0.9f);
        standby.process(l.data(), r.data(), l.data(), r.data(), 77);
        // With equal write positions, or a source at 0, a copy that ignored the positions could
        // pass unnoticed.
        ASSERT_NE(current.write_index, standby.write_index);
        ASSERT_NE(current.write_index, 0);

        const model::Limiter before = standby;
        standby.take_delay_lines(current);
        // Only the delay lines changed.
        model::Limiter only_delay = standby;
        // With the old delay lines put back, a change to anything else would still show in the
        // comparison.
        only_delay.delay_left = before.delay_left;
        only_delay.delay_right = before.delay_right;
        expect_same_limiter(only_delay, before);

        // The first A - 1 outputs are the taken audio and the rest is new input, so the seam
        // between them is checked too.
        const int frames = 2 * current.attack_samples;
        std::vector<float> in_left = noise(rng, frames, 0.9f), in_right = noise(rng, frames, 0.9f);
        std::vector<float> out_c(frames), out_c_right(frames), out_s(frames), out_s_right(frames);
        // The outputs are separate buffers because the standby limiter needs the same untouched
        // input afterwards.
        current.process(in_left.data(), in_right.data(), out_c.data(), out_c_right.data(), frames);
        standby.process(in_left.data(), in_right.data(), out_s.data(), out_s_right.data(), frames);
        EXPECT_TRUE(same_bits(out_c, out_s));
        EXPECT_TRUE(same_bits(out_c_right, out_s_right));
        EXPECT_EQ(current.gain, 1.0f);
        EXPECT_EQ(standby.gain, 1.0f);
    }
}

}  // namespace
