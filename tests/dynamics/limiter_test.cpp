/*
 * Checks the stereo peak limiter by running limiter_process and comparing its output and record
 * fields with values worked out here. Audio passes through a ring of attack_samples (A) positions,
 * so a gain ramp started when a peak enters has reached its target when the peak leaves. Some
 * tests feed signals from creation on; others write the gain, step, histories or write index
 * straight into the record and run one frame, which isolates a single decision. Many float
 * comparisons are exact, so the order and form of the arithmetic in expected values matter. Later
 * tests cover reset, restart, handing over delay lines, null handles and failed allocations.
 */
#include "dynamics/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "support/bits.h"
#include "support/dynamics_records.h"
#include "support/failing_calloc.h"

namespace {

// Output bound, slightly below the record's threshold of 1.0, so a sample can need no gain
// reduction and still be clamped.
constexpr float kLimit = 0.9999f;

using Limiter = support::OwnedLimiter;
using support::make_limiter;
using support::same_bits;

// The final clamp on its own. Tests use it where the gain is exactly 1.0, so the expected output
// is the delayed input passed through here.
float clamped(float x) {
    return std::fmin(std::fmax(x, -kLimit), kLimit);
}

// Both channels are created zeroed and with equal length; run() takes the frame count from left
// alone, so right must not be shorter.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n = 0) : left(n), right(n) {}
};

// Processes the whole signal as one out-of-place block and leaves the caller's input untouched.
// The limiter's state carries on from call to call, so running one-frame signals repeatedly equals
// feeding a longer signal.
Stereo run(const Limiter &l, const Stereo &in) {
    Stereo out(in.left.size());
    Stereo copy = in;
    limiter_process(l.get(), copy.left.data(), copy.right.data(), out.left.data(), out.right.data(),
                    static_cast<int>(in.left.size()));
    return out;
}

// Puts a limiter in a chosen state before one quiet frame (peak below the threshold).
struct Window {
    // Ring position the frame will use: its old target is still seen by the search, then replaced
    // by the frame's own.
    int p;
    float gain;
    std::vector<std::pair<int, float>> targets;  // position, target
    bool negative_step;
};

// Expected sizes for one sample rate. a and r are the attack and release times in whole frames
// with the fraction dropped: at 44100, 0.0025 s is 110.25 and gives 110, and 0.006 s is 264.6 and
// gives 264. length is larger than a in each row, so the arrays have entries beyond the ring.
struct RateCase {
    int rate;
    int a;
    int r;
    int length;
};
constexpr RateCase kRates[] = {
    {44100, 110, 264, 134},
    {48000, 120, 288, 146},
    {96000, 240, 576, 290},
};

TEST(Limiter, InitFillsTheRecordPerRate) {
    for (const RateCase &c : kRates) {
        Limiter l = make_limiter(c.rate);
        ASSERT_NE(l, nullptr);
        const limiter_t &r = *l;
        EXPECT_EQ(r.sample_rate, c.rate);
        EXPECT_EQ(r.threshold, 1.0f);
        EXPECT_EQ(r.attack_time, 0.0025f);
        EXPECT_EQ(r.release_time, 0.006f);
        EXPECT_EQ(r.gain, 1.0f);
        EXPECT_EQ(r.gain_step, 0.0f);
        EXPECT_EQ(r.buffer_length, c.length);
        EXPECT_EQ(r.attack_samples, c.a);
        EXPECT_EQ(r.release_samples, c.r);
        EXPECT_EQ(r.write_index, 0);
        // Silence, no step and a target of 1.0 are the neutral contents: early frames then output
        // zeros and find no reduction pending.
        for (int i = 0; i < r.buffer_length; ++i) {
            EXPECT_EQ(r.delay_left[i], 0.0f);
            EXPECT_EQ(r.delay_right[i], 0.0f);
            EXPECT_EQ(r.step_history[i], 0.0f);
            EXPECT_EQ(r.target_history[i], 1.0f);
        }
    }
}

TEST(Limiter, RatesBelow400GiveNull) {
    // The attack needs at least one whole frame. 399 x 0.0025 is 0.9975, which drops to 0, while
    // 400 gives exactly 1.
    for (int rate : {399, 200, 1, 0, -1, -48000, INT_MIN}) {
        EXPECT_EQ(limiter_init(rate), nullptr) << rate;
    }
    Limiter l = make_limiter(400);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->attack_samples, 1);
    // A = 1: no delay at all.
    Stereo in(3);
    in.left = {0.5f, -0.25f, 0.125f};
    in.right = {0.1f, 0.2f, 0.3f};
    const Stereo out = run(l, in);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

// Peaks at or below 1.0 come out A - 1 frames later, unchanged apart from the clamp.
TEST(Limiter, QuietSignalIsDelayedByAMinusOneFrames) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const RateCase &c : kRates) {
        Limiter l = make_limiter(c.rate);
        Stereo in(3000);
        for (size_t i = 0; i < in.left.size(); ++i) {
            in.left[i] = dist(rng);
            in.right[i] = dist(rng);
        }
        // Peaks of exactly 1.0 in magnitude, one per channel, show that the threshold itself does
        // not count as loud: the clamp alone shapes them and the gain stays at 1.0.
        in.left[1000] = 1.0f;
        in.right[1001] = -1.0f;
        const Stereo out = run(l, in);
        const int delay = c.a - 1;
        for (int i = 0; i < 3000; ++i) {
            // The first A - 1 outputs come from the zeroed delay lines. At 48000 the delay is 119
            // frames, so input frame 0 appears at output frame 119.
            const float l_in = i < delay ? 0.0f : in.left[i - delay];
            const float r_in = i < delay ? 0.0f : in.right[i - delay];
            ASSERT_EQ(out.left[i], clamped(l_in)) << c.rate << " " << i;
            ASSERT_EQ(out.right[i], clamped(r_in)) << c.rate << " " << i;
        }
        EXPECT_EQ(out.left[1000 + delay], kLimit);
        EXPECT_EQ(out.right[1001 + delay], -kLimit);
        EXPECT_EQ(l->gain, 1.0f);
        EXPECT_EQ(l->gain_step, 0.0f);
    }
}

TEST(Limiter, PeakOfTwoAfterSilenceIsAtHalfGainWhenItLeaves) {
    for (const RateCase &c : kRates) {
        Limiter l = make_limiter(c.rate);
        const limiter_t &r = *l;
        float left = 0.0f;
        float right = 0.0f;
        // Moves the write position to 50, so the peak enters in the middle of the ring and the
        // window has to wrap before the peak comes out.
        for (int i = 0; i < 50; ++i) {
            limiter_process(l.get(), &left, &right, &left, &right, 1);
        }
        float peak_left = 2.0f;
        float peak_right = -0.5f;
        limiter_process(l.get(), &peak_left, &peak_right, &peak_left, &peak_right, 1);
        // Written as a product with 1 / A because the comparison is exact: dividing by A instead
        // can round differently. At A = 120 the step is about -0.00417.
        EXPECT_EQ(r.gain_step, (0.5f - 1.0f) * (1.0f / static_cast<float>(c.a)));
        float out_left = 0.0f;
        float out_right = 0.0f;
        // The peak's own frame already took one step, and these A - 1 silent frames add the rest,
        // so A steps of -0.5 / A bring the gain from 1.0 to 0.5. The last of them outputs the
        // peak; the ones before it must still be silent.
        for (int i = 1; i < c.a; ++i) {
            out_left = out_right = 0.0f;
            limiter_process(l.get(), &out_left, &out_right, &out_left, &out_right, 1);
            if (i < c.a - 1) {
                EXPECT_EQ(out_left, 0.0f);
            }
        }
        // The frame just processed output the peak; its gain is the one before any guard.
        EXPECT_NEAR(r.gain, 0.5f, 1e-5f) << c.rate;
        // 2.0 at a gain near 0.5 lands near 1.0 and is clamped. The right channel shares the gain,
        // so -0.5 becomes about -0.25 although it was never loud itself.
        EXPECT_EQ(out_left, kLimit) << c.rate;
        EXPECT_NEAR(out_right, -0.25f, 1e-5f) << c.rate;
    }
}

// Once the peak has left the window, the gain heads back to 1.0 with (1.0 - G) / A per frame.
TEST(Limiter, GainRecoversWithAStepRecomputedEveryFrame) {
    Limiter l = make_limiter(48000);
    const limiter_t &r = *l;
    Stereo in(1);
    in.left[0] = 4.0f;
    run(l, in);
    in.left[0] = 0.0f;
    // The peak sits at position 0, and only the A-th silent frame writes there again, so fewer
    // frames would leave its target of 0.25 in the window.
    for (int i = 0; i < r.attack_samples; ++i) {
        run(l, in);
    }
    int checked = 0;
    while (1.0f - r.gain > 1e-3f) {
        // The step is worked out from the gain as it stood before the frame, so it has to be saved
        // before run() changes it.
        const float before = r.gain;
        run(l, in);
        ASSERT_EQ(r.gain_step, (1.0f - before) / static_cast<float>(r.attack_samples));
        ++checked;
    }
    // Guards against a loop that hardly ran. Each frame closes 1/120 of the remaining distance, so
    // going from about 0.75 down to 0.001 takes roughly 790 frames.
    EXPECT_GT(checked, 100);
}

// Finite input of any size gives finite output within the limit. Infinities and NaNs can make
// NaN samples (inf x 0, NaN in), which pass the limit, but nothing is ever beyond it.
TEST(Limiter, OutputNeverLeavesTheLimitWhateverTheInput) {
    const float max = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    // Covers the edges of the float range: the reciprocal of max is subnormal, 1e-40 is subnormal
    // itself, and 1.0 sits right on the threshold.
    const float huge[] = {max, -max, 1e30f, -1e30f, 3.0f, -7.5f, 1e-40f, 0.0f, 1.0f};
    const float non_finite[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-50.0f, 50.0f);
    for (const RateCase &c : kRates) {
        for (const bool with_non_finite : {false, true}) {
            Limiter l = make_limiter(c.rate);
            Stereo in(20000);
            for (size_t i = 0; i < in.left.size(); ++i) {
                for (float *x : {&in.left[i], &in.right[i]}) {
                    // The source alternates every 1000 frames between the table of extremes and
                    // ordinary values up to 50, so the limiter also has to recover from the
                    // extremes.
                    const bool from_table = (i / 1000) % 2 == 0;
                    *x = from_table ? huge[rng() % std::size(huge)] : any(rng);
                    // Replaces about one sample in 50, which leaves stretches of finite input
                    // between the infinities and NaNs.
                    if (with_non_finite && rng() % 50 == 0) {
                        *x = non_finite[rng() % std::size(non_finite)];
                    }
                }
            }
            const Stereo out = run(l, in);
            for (size_t i = 0; i < out.left.size(); ++i) {
                for (const float y : {out.left[i], out.right[i]}) {
                    // Stated as "not beyond the limit" rather than "within it", because every
                    // ordered comparison with NaN is false: a NaN passes here and is caught by the
                    // isfinite check in the finite-only pass.
                    ASSERT_FALSE(y > kLimit || y < -kLimit) << c.rate << " " << i;
                    if (!with_non_finite) {
                        ASSERT_TRUE(std::isfinite(y)) << c.rate << " " << i;
                    }
                }
            }
        }
    }
}

// The guards act after the frame's output. A negative step in the window keeps the preset step.
TEST(Limiter, GainGuardsApplyAfterTheOutput) {
    // out_gain is what the frame's samples are multiplied by, namely gain + step before any guard.
    // gain_after and step_after are what the guards leave in the record for the next frame.
    struct Case {
        const char *name;
        float gain;
        float step;
        float out_gain;
        float gain_after;
        float step_after;
    };
    // Step after the gain was lifted to the 1e-7 floor: the way back up to 1.0 spread over the 288
    // release frames, about 0.00347 per frame.
    const float rise_from_floor = 0.9999999f / 288.0f;
    // The edges differ on purpose. A gain of 1.0005 is pulled back to 1.0 and its step cleared,
    // while exactly 1.0 keeps its step; exactly 0 is lifted to the floor like a negative gain; a
    // step of 5e-8 is cleared after being applied once, but one of 1e-7 stays.
    const Case cases[] = {
        {"above 1", 0.9995f, 0.001f, 0.9995f + 0.001f, 1.0f, 0.0f},
        {"exactly 1 is kept", 0.75f, 0.25f, 1.0f, 1.0f, 0.25f},
        {"at or below 0", 0.0005f, -0.001f, 0.0005f - 0.001f, 1e-7f, rise_from_floor},
        {"exactly 0", 0.001f, -0.001f, 0.0f, 1e-7f, rise_from_floor},
        {"tiny rise dropped", 0.5f, 5e-8f, 0.5f + 5e-8f, 0.5f + 5e-8f, 0.0f},
        {"tiny fall dropped", 0.5f, -5e-8f, 0.5f - 5e-8f, 0.5f - 5e-8f, 0.0f},
        {"1e-7 kept", 0.5f, -1e-7f, 0.5f - 1e-7f, 0.5f - 1e-7f, -1e-7f},
    };
    for (const Case &c : cases) {
        Limiter l = make_limiter(48000);
        limiter_t &r = *l;
        r.gain = c.gain;
        r.gain_step = c.step;
        // Without a negative step in the window the quiet frame would work out a new step and
        // overwrite the one under test. Position 37 lies inside the ring and away from position 0,
        // which this frame writes.
        r.step_history[37] = -1.0f;
        // With the write position at 0, the frame stores its input there and outputs position 1,
        // the oldest entry. These values are small enough that the clamp does not hide the gain.
        r.delay_left[1] = 0.5f;
        r.delay_right[1] = -0.25f;
        float left = 0.0f;
        float right = 0.0f;
        limiter_process(l.get(), &left, &right, &left, &right, 1);
        EXPECT_EQ(left, 0.5f * c.out_gain) << c.name;
        EXPECT_EQ(right, c.out_gain * -0.25f) << c.name;
        EXPECT_EQ(r.gain, c.gain_after) << c.name;
        EXPECT_EQ(r.gain_step, c.step_after) << c.name;
        // A quiet frame that keeps the running step records 0 as its step and 1.0 as its target,
        // so it puts no demand on later frames.
        EXPECT_EQ(r.step_history[0], 0.0f) << c.name;
        EXPECT_EQ(r.target_history[0], 1.0f) << c.name;
    }
}

// A quiet frame at position p with the given window: the step is (m - G) / d.
TEST(Limiter, QuietFrameHeadsForTheFirstSmallestPendingTarget) {
    // m is the target the search should settle on and d the number of frames over which the gain
    // should reach it.
    struct Case {
        const char *name;
        Window w;
        float m;
        int d;
    };
    const int a = 120;
    const int r = 288;
    // d is the number of frames until the chosen position comes round again. Ahead of p it is the
    // difference, 60 - 50 = 10; behind p it wraps, 120 - 50 + 10 = 80; at p itself it is a full A.
    // A gain below a pending reduction rises over the release length instead, but with only 1.0 in
    // the window A is used even though the gain rises. Position 120 exists in the array yet lies
    // outside the ring, so its 0.1 is ignored.
    const Case cases[] = {
        {"tie goes to the lower position",
         {50, 1.0f, {{60, 0.5f}, {10, 0.5f}}, false},
         0.5f,
         a - 50 + 10},
        {"target ahead of p", {50, 1.0f, {{60, 0.5f}, {10, 0.6f}}, false}, 0.5f, 10},
        {"target at p", {50, 0.9f, {{50, 0.5f}}, false}, 0.5f, a},
        {"only 1.0 in the window", {50, 0.8f, {}, false}, 1.0f, a},
        {"gain below the pending target", {50, 0.3f, {{70, 0.5f}}, false}, 0.5f, r},
        {"gain equal to the pending target", {50, 0.5f, {{70, 0.5f}}, false}, 0.5f, 20},
        {"entries past A are not searched", {50, 1.0f, {{a, 0.1f}, {100, 0.7f}}, false}, 0.7f, 50},
    };
    for (const Case &c : cases) {
        Limiter l = make_limiter(48000);
        limiter_t &rec = *l;
        rec.write_index = c.w.p;
        rec.gain = c.w.gain;
        // A positive running step does not hold off the search as a negative one would, so this
        // value must be replaced.
        rec.gain_step = 0.25f;
        for (const auto &[pos, target] : c.w.targets) {
            rec.target_history[pos] = target;
        }
        float left = 0.1f;
        float right = 0.1f;
        limiter_process(l.get(), &left, &right, &left, &right, 1);
        const float expected = (c.m - c.w.gain) / static_cast<float>(c.d);
        // Checked at the old position, since the write index has moved on. The target there reads
        // 1.0 afterwards even in the "target at p" case, so the search must come before the frame
        // stores its own target.
        EXPECT_EQ(rec.step_history[c.w.p], expected) << c.name;
        EXPECT_EQ(rec.target_history[c.w.p], 1.0f) << c.name;
        EXPECT_EQ(rec.write_index, c.w.p + 1) << c.name;
    }
}

TEST(Limiter, LoudFrameStepChoice) {
    // window_min is an older pending target. step_after is the step the frame applies, and
    // recorded is what it puts in the step history: 0 when the running step is kept.
    struct Case {
        const char *name;
        float gain;
        float step;
        float peak;
        float window_min;  // at position 5
        float step_after;
        float recorded;
    };
    const float inv_a = 1.0f / 120.0f;
    const float inv_r = 1.0f / 288.0f;
    // The fall a peak of 2.0 asks for at gain 0.8: (0.5 - 0.8) / 120 = -0.0025 per frame.
    const float s_half = (0.5f - 0.8f) * inv_a;
    // What happens depends on the running step. A running fall gives way if the new one is at
    // least as steep: -0.0025 does not displace -0.01. A zero step stays when the gain is already
    // below the new target, 0.4 against 0.5. A rising step is aimed again at the smallest older
    // target over the release length, (0.45 - 0.4) / 288; with only 1.0 pending it aims at 1.0, so
    // the frame's own 0.5 is not part of that search.
    const Case cases[] = {
        {"steeper fall replaces", 0.8f, 0.0f, 2.0f, 1.0f, s_half, s_half},
        {"equal fall replaces", 0.8f, s_half, 2.0f, 1.0f, s_half, s_half},
        {"running steeper fall kept", 0.8f, -0.01f, 2.0f, 1.0f, -0.01f, 0.0f},
        {"zero step kept", 0.4f, 0.0f, 2.0f, 1.0f, 0.0f, 0.0f},
        {"rising turns to pending min", 0.4f, 0.0005f, 2.0f, 0.45f, (0.45f - 0.4f) * inv_r,
         (0.45f - 0.4f) * inv_r},
        {"rising with only 1.0 pending", 0.4f, 0.0005f, 2.0f, 1.0f, (1.0f - 0.4f) * inv_r,
         (1.0f - 0.4f) * inv_r},
    };
    for (const Case &c : cases) {
        Limiter l = make_limiter(48000);
        limiter_t &rec = *l;
        rec.write_index = 30;
        rec.gain = c.gain;
        rec.gain_step = c.step;
        rec.target_history[5] = c.window_min;
        // A negative sample on one channel only, so the peak has to come from the larger absolute
        // value.
        float left = -c.peak;
        float right = 0.0f;
        limiter_process(l.get(), &left, &right, &left, &right, 1);
        EXPECT_EQ(rec.step_history[30], c.recorded) << c.name;
        EXPECT_EQ(rec.target_history[30], 1.0f / c.peak) << c.name;
        float expected_step = c.step_after;
        if (expected_step != 0.0f && std::fabs(expected_step) < 1e-7f) {
            expected_step = 0.0f;
        }
        EXPECT_EQ(rec.gain_step, expected_step) << c.name;
        // The chosen step is added in the same frame that chose it.
        EXPECT_EQ(rec.gain, c.gain + c.step_after) << c.name;
    }
}

TEST(Limiter, ResetRestartsTheGainLogicButKeepsTheDelayLines) {
    Limiter l = make_limiter(48000);
    limiter_t &r = *l;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
    // 1000 frames leave the write position at 40 (1000 mod 120), so its return to 0 is visible,
    // and peaks up to 3 put real entries in both histories.
    Stereo in(1000);
    for (size_t i = 0; i < in.left.size(); ++i) {
        in.left[i] = dist(rng);
        in.right[i] = dist(rng);
    }
    run(l, in);
    // Copies are needed because the record's arrays are live and the later run overwrites them.
    const std::vector<float> left(r.delay_left, r.delay_left + r.buffer_length);
    const std::vector<float> right(r.delay_right, r.delay_right + r.buffer_length);
    limiter_reset(l.get());
    EXPECT_EQ(r.write_index, 0);
    EXPECT_EQ(r.gain, 1.0f);
    EXPECT_EQ(r.gain_step, 0.0f);
    for (int i = 0; i < r.buffer_length; ++i) {
        EXPECT_EQ(r.step_history[i], 0.0f);
        EXPECT_EQ(r.target_history[i], 1.0f);
    }
    EXPECT_TRUE(same_bits(left.data(), r.delay_left, left.size() * 4));
    EXPECT_TRUE(same_bits(right.data(), r.delay_right, right.size() * 4));

    // Silence after the reset first brings out the old contents from position 1 on.
    const Stereo out = run(l, Stereo(r.attack_samples - 1));
    // The first silent frame overwrites position 0 before anything is read, so that entry is lost
    // and A - 1 remain. The peaks' targets went with the reset, so the gain stays 1.0 and old
    // samples above the limit are merely clamped.
    for (int i = 0; i + 1 < r.attack_samples; ++i) {
        EXPECT_EQ(out.left[i], clamped(left[i + 1])) << i;
        EXPECT_EQ(out.right[i], clamped(right[i + 1])) << i;
    }
}

// Repeatable test signal: 700 frames at up to 4.0, then 1400 at up to 0.7, over and over, so the
// gain both falls and recovers. The right channel is half as loud, and equal seeds give equal
// signals.
Stereo loud_signal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        const float scale = (i / 700) % 3 == 0 ? 4.0f : 0.7f;
        s.left[i] = scale * dist(rng);
        s.right[i] = 0.5f * scale * dist(rng);
    }
    return s;
}

TEST(Limiter, InPlaceAndSplitBlocksEqualOneOutOfPlaceBlock) {
    const Stereo in = loud_signal(20000, 5);
    Limiter whole = make_limiter(44100);
    const Stereo expected = run(whole, in);

    Limiter in_place = make_limiter(44100);
    Stereo buffer = in;
    // Uneven sizes move the block edges around the ring, and 1200 frames is several times round it
    // in one call. The last block is cut to what is left.
    const int sizes[] = {1, 3, 4, 7, 1200, 333};
    size_t pos = 0;
    for (int k = 0; pos < buffer.left.size(); ++k) {
        const int n = static_cast<int>(std::min<size_t>(sizes[k % 6], buffer.left.size() - pos));
        limiter_process(in_place.get(), &buffer.left[pos], &buffer.right[pos], &buffer.left[pos],
                        &buffer.right[pos], n);
        pos += static_cast<size_t>(n);
    }
    EXPECT_TRUE(same_bits(buffer.left.data(), expected.left.data(), expected.left.size() * 4));
    EXPECT_TRUE(same_bits(buffer.right.data(), expected.right.data(), expected.right.size() * 4));
    EXPECT_EQ(in_place->gain, whole->gain);
    EXPECT_EQ(in_place->write_index, whole->write_index);
}

// The equaliser's reset: the whole record and every array back to what creation left, over
// each array's whole allocation (the search keeps its queue, A entries of two floats, in
// target_history's, past the buffer_length visible entries, 16-float aligned), not only the gain
// logic that limiter_reset restarts.
TEST(Limiter, RestartLeavesEverythingAsInitDid) {
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        Limiter used = make_limiter(rate);
        run(used, loud_signal(5000, 7));
        limiter_t &r = *used;
        // Altered by hand so that a restart which left the settings alone would fail the
        // comparison below.
        r.threshold = 0.5f;
        limiter_restart(&r);

        Limiter fresh = make_limiter(rate);
        const limiter_t &f = *fresh;
        EXPECT_EQ(r.sample_rate, f.sample_rate);
        EXPECT_EQ(r.threshold, f.threshold);
        EXPECT_EQ(r.attack_time, f.attack_time);
        EXPECT_EQ(r.release_time, f.release_time);
        EXPECT_EQ(r.gain, f.gain);
        EXPECT_EQ(r.gain_step, f.gain_step);
        EXPECT_EQ(r.buffer_length, f.buffer_length);
        EXPECT_EQ(r.attack_samples, f.attack_samples);
        EXPECT_EQ(r.release_samples, f.release_samples);
        EXPECT_EQ(r.write_index, f.write_index);
        const size_t n = static_cast<size_t>(f.buffer_length);
        EXPECT_TRUE(same_bits(r.delay_left, f.delay_left, n * sizeof(float)));
        EXPECT_TRUE(same_bits(r.delay_right, f.delay_right, n * sizeof(float)));
        EXPECT_TRUE(same_bits(r.step_history, f.step_history, n * sizeof(float)));
        // Rounds the visible length up to a multiple of 16 and adds two floats per queue entry. At
        // 48000 that is 146 to 160, plus 240, or 400 floats.
        const size_t target_floats = (n + 15) / 16 * 16 + 2 * static_cast<size_t>(f.attack_samples);
        EXPECT_TRUE(same_bits(r.target_history, f.target_history, target_floats * sizeof(float)));

        // Equal records should also behave alike, so both limiters process the same new signal.
        const Stereo in = loud_signal(3000, 8);
        const Stereo a = run(used, in);
        const Stereo b = run(fresh, in);
        EXPECT_TRUE(same_bits(a.left.data(), b.left.data(), a.left.size() * sizeof(float)));
        EXPECT_TRUE(same_bits(a.right.data(), b.right.data(), a.right.size() * sizeof(float)));
    }
    limiter_restart(nullptr);
}

// At a gain change the starting instance's limiter takes the running one's delayed audio,
// rotated to its own write position so that it comes out in the same order; its gain logic,
// its histories and its entries past the window stay its own.
TEST(Limiter, TakenDelayLinesComeOutInTheGiversOrder) {
    Limiter giver = make_limiter(48000);
    Limiter taker = make_limiter(48000);
    // The lengths put the write positions at 77 and 10 (1037 and 1090 mod 120). Were they equal, a
    // plain copy without rotation would pass too.
    run(giver, loud_signal(1000 + 37, 9));
    run(taker, loud_signal(1000 + 90, 10));
    limiter_t &g = *giver;
    limiter_t &t = *taker;
    ASSERT_NE(g.write_index, t.write_index);
    // A copy of the whole record, array pointers included. Matching bytes afterwards show that
    // samples were copied into the taker's own arrays, not that pointers were swapped.
    const limiter_t before = t;
    const size_t n = static_cast<size_t>(t.buffer_length);
    const int a = t.attack_samples;
    const std::vector<float> steps(t.step_history, t.step_history + n);
    const std::vector<float> targets(t.target_history, t.target_history + n);
    const std::vector<float> own_left(t.delay_left, t.delay_left + n);
    limiter_take_delay_lines(&t, &g);
    EXPECT_TRUE(same_bits(&before, &t, sizeof before));
    EXPECT_TRUE(same_bits(steps.data(), t.step_history, n * sizeof(float)));
    EXPECT_TRUE(same_bits(targets.data(), t.target_history, n * sizeof(float)));
    // k counts from each limiter's own write position, so equal k means the same place in the
    // output order: giver position (77 + k) % 120 goes to taker position (10 + k) % 120.
    for (int k = 0; k < a; ++k) {
        EXPECT_EQ(t.delay_left[(t.write_index + k) % a], g.delay_left[(g.write_index + k) % a]);
        EXPECT_EQ(t.delay_right[(t.write_index + k) % a], g.delay_right[(g.write_index + k) % a]);
    }
    for (size_t i = static_cast<size_t>(a); i < n; ++i) EXPECT_EQ(t.delay_left[i], own_left[i]);

    // Another rate's limiter, or a null one, is not taken from.
    Limiter other = make_limiter(44100);
    const std::vector<float> taken(t.delay_left, t.delay_left + n);
    limiter_take_delay_lines(&t, other.get());
    limiter_take_delay_lines(&t, nullptr);
    limiter_take_delay_lines(nullptr, &g);
    EXPECT_TRUE(same_bits(taken.data(), t.delay_left, n * sizeof(float)));
}

TEST(Limiter, NullHandleAndEmptyBlocksDoNothing) {
    // x[1] is the output and 5.0 is far over the limit, so a frame that did get processed would
    // show as a changed value.
    float x[2] = {5.0f, 5.0f};
    limiter_process(nullptr, x, x, x + 1, x + 1, 1);
    limiter_reset(nullptr);
    limiter_deinit(nullptr);
    Limiter l = make_limiter(48000);
    for (int frames : {0, -3}) {
        limiter_process(l.get(), x, x, x + 1, x + 1, frames);
    }
    EXPECT_EQ(x[1], 5.0f);
    EXPECT_EQ(l->write_index, 0);
}

// Creation makes five allocations: the record, then the four arrays.
TEST(Limiter, AnyFailedAllocationReleasesEverythingAndGivesNull) {
    if (!test_seam::kAvailable) GTEST_SKIP() << "no calloc seam under a sanitizer";
    int total = 0;
    {
        // Passing 0 makes no call fail here, so this pass just counts the allocations of one
        // creation; the count is read before the handle is released.
        test_seam::FailingCalloc count_only(0);
        void *l = limiter_init(48000);
        total = count_only.calls();
        limiter_deinit(l);
        EXPECT_EQ(count_only.outstanding(), 0);
    }
    ASSERT_EQ(total, 5);
    // Fails each allocation in turn. With fail = 3, the record and the first array already exist
    // and must be freed before null is returned.
    for (int fail = 1; fail <= total; ++fail) {
        test_seam::FailingCalloc seam(fail);
        EXPECT_EQ(limiter_init(48000), nullptr) << fail;
        EXPECT_EQ(seam.outstanding(), 0) << fail;
    }
}

}  // namespace
