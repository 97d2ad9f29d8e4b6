// The EQ wrapper: states, gain offers, fade-in and cross-fade weights, instance swap, buffer
// growth and rate checks. Expected audio comes from separate stereo equaliser instances that
// are given exactly the blocks the wrapper's instances see.
#include "eq/eq_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/eq_records.h"
#include "support/failing_calloc.h"
#include "support/gains.h"
#include "support/log_capture.h"

namespace {

using support::Gains;
using support::make_eq_wrapper;
using support::make_stereo_eq;
using support::same_bits;
using testing::HasSubstr;
using Wrapper = support::OwnedEqWrapper;

void offer(const Wrapper &w, Gains gains) {
    eq_wrapper_set_params(w.get(), gains.data());
}

// Interleaved stereo block.
using Block = std::vector<float>;

Block noise_block(size_t frames, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Block b(2 * frames);
    for (float &x : b) x = dist(rng);
    return b;
}

size_t frames_of(const Block &b) {
    return b.size() / 2;
}

Block processed(const Wrapper &w, Block b) {
    eq_wrapper_process(w.get(), b.data(), frames_of(b));
    return b;
}

// An instance that sees the same blocks as one of the wrapper's, for the expected output.
class Twin {
public:
    explicit Twin(int rate) : eq_(make_stereo_eq(rate)) {}
    void set_gains(Gains g) { stereo_eq_set_gains(eq_.get(), g.data()); }
    // The design of `g` from a fresh instance, copied over the bands and the offset: the
    // dynamics of this instance stay exactly as they are.
    void take_design_of(Gains g, int rate) {
        const support::OwnedStereoEq fresh = make_stereo_eq(rate);
        stereo_eq_set_gains(fresh.get(), g.data());
        limiter_t *const limiter = eq_->limiter;
        rms_limiter_t *const rms_limiter = eq_->rms_limiter;
        std::memcpy(eq_.get(), fresh.get(), sizeof(stereo_eq_t));
        eq_->limiter = limiter;
        eq_->rms_limiter = rms_limiter;
    }
    Block run(const Block &in) {
        const size_t n = frames_of(in);
        std::vector<float> l(n), r(n);
        for (size_t k = 0; k < n; ++k) {
            l[k] = in[2 * k];
            r[k] = in[2 * k + 1];
        }
        stereo_eq_process(eq_.get(), l.data(), r.data(), l.data(), r.data(), static_cast<int>(n));
        Block out(in.size());
        for (size_t k = 0; k < n; ++k) {
            out[2 * k] = l[k];
            out[2 * k + 1] = r[k];
        }
        return out;
    }

    const stereo_eq_t &record() const { return *eq_; }
    limiter_t *limiter() { return eq_->limiter; }

private:
    support::OwnedStereoEq eq_;
};

const Gains kGainsA = {6, 3, 0, -2, 4, 0, 1.5f, -3, 2, 5};
const Gains kGainsB = {-4, 0, 2, 2, -6, 3, 0, 4, -1, 0};
const Gains kGainsC = {0, 0, 8, 0, 0, -8, 0, 0, 0, 3};
const Gains kZero = {};

TEST(EqWrapperInit, AcceptsRatesFrom44100To96000) {
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        support::LogCapture log;
        const Wrapper w = make_eq_wrapper(rate);
        EXPECT_EQ(log.stop(), "");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->state, EQ_STATE_READY);
        EXPECT_EQ(w->sample_rate, rate);
        EXPECT_EQ(w->io_size, 256u);
        for (float g : w->gains) EXPECT_EQ(g, 0.0f);
        EXPECT_NE(w->eq_current, nullptr);
        EXPECT_NE(w->eq_standby, nullptr);
        EXPECT_NE(w->eq_current, w->eq_standby);
    }
}

TEST(EqWrapperInit, OtherRatesBuildABypassWrapper) {
    const struct {
        int rate;
        const char *printed;
    } cases[] = {{44099, "44099"}, {96001, "96001"}, {8000, "8000"}, {-1, "4294967295"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        support::LogCapture log;
        const Wrapper w = make_eq_wrapper(c.rate);
        EXPECT_EQ(log.stop(), std::string("W/ORLO_TESK: eq_wrapper_init: sample_rate ") +
                                  c.printed +
                                  " unmatch, need bypass\n"
                                  "E/ORLO_TESK: eq_wrapper_init: init failed, need bypass\n");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->state, EQ_STATE_BYPASS);
        EXPECT_EQ(w->sample_rate, c.rate);

        // Offers are ignored and blocks pass untouched.
        offer(w, kGainsA);
        EXPECT_EQ(w->state, EQ_STATE_BYPASS);
        EXPECT_EQ(w->gains[0], 0.0f);
        const Block in = noise_block(300, 1);
        EXPECT_TRUE(same_bits(processed(w, in), in));
        EXPECT_EQ(w->io_size, 256u);
    }
}

TEST(EqWrapperInit, NullArgumentsDoNothing) {
    eq_wrapper_deinit(nullptr);
    float gains[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    eq_wrapper_set_params(nullptr, gains);
    float block[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    eq_wrapper_process(nullptr, block, 2);

    const Wrapper w = make_eq_wrapper(48000);
    offer(w, kGainsA);
    eq_wrapper_process(w.get(), nullptr, 2);
    eq_wrapper_process(w.get(), block, 0);
    EXPECT_EQ(w->state, EQ_STATE_FADE_IN);
    EXPECT_EQ(block[0], 0.5f);
}

TEST(EqWrapperOffers, FreshWrapperAndAllZeroOfferLeaveBlocksUntouched) {
    const Wrapper w = make_eq_wrapper(48000);
    const Block in = noise_block(480, 2);
    EXPECT_TRUE(same_bits(processed(w, in), in));

    support::LogCapture log;
    offer(w, Gains{0, -0.0f, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(log.stop(), "");
    EXPECT_EQ(w->state, EQ_STATE_READY);
    EXPECT_TRUE(same_bits(processed(w, in), in));
}

TEST(EqWrapperOffers, ChangedGainsMoveTheStateAndAreLogged) {
    const Wrapper w = make_eq_wrapper(48000);
    support::LogCapture first_log;
    offer(w, Gains{1, 2, 3, 4, 5, -6, -7, -8, -9, 0.25f});
    offer(w, Gains{1, 2, 3, 4, 5, -6, -7, -8, -9, 0.25f});  // unchanged: nothing
    EXPECT_EQ(first_log.stop(),
              "D/ORLO_TESK: EQ 2: 1.0, 2.0, 3.0, 4.0, 5.0; -6.0, -7.0, -8.0, -9.0, 0.2\n");
    EXPECT_EQ(w->state, EQ_STATE_FADE_IN);
    EXPECT_EQ(w->gains[9], 0.25f);

    processed(w, noise_block(16, 3));
    EXPECT_EQ(w->state, EQ_STATE_RUNNING);
    support::LogCapture change_log;
    offer(w, kGainsB);
    EXPECT_THAT(change_log.stop(), HasSubstr("D/ORLO_TESK: EQ 4: -4.0, "));
    EXPECT_EQ(w->state, EQ_STATE_CROSSFADE);

    // A NaN never compares equal, so offering it twice is a change both times.
    Gains with_nan = kGainsB;
    with_nan[3] = std::nanf("");
    offer(w, with_nan);
    support::LogCapture nan_log;
    offer(w, with_nan);
    EXPECT_THAT(nan_log.stop(), HasSubstr("EQ 4: "));
}

// Fade-in over the second half of a 1200-frame block: the unprocessed signal's weight is 1 on
// frame 600 and falls by 1/600 per frame; the next block is wholly equalised.
TEST(EqWrapperFades, FirstGainSetFadesInOverTheSecondHalf) {
    const Wrapper w = make_eq_wrapper(48000);
    Twin twin(48000);
    offer(w, kGainsA);
    twin.set_gains(kGainsA);

    const Block in = noise_block(1200, 4);
    const Block out = processed(w, in);
    const Block eq = twin.run(in);
    EXPECT_EQ(w->state, EQ_STATE_RUNNING);
    for (size_t k = 0; k < 600; ++k) {
        ASSERT_EQ(out[2 * k], in[2 * k]) << k;
        ASSERT_EQ(out[2 * k + 1], in[2 * k + 1]) << k;
    }
    for (size_t k = 600; k < 1200; ++k) {
        const double w_old = 1.0 - (k - 600) / 600.0;
        for (size_t ch = 0; ch < 2; ++ch) {
            const size_t i = 2 * k + ch;
            const double want = w_old * in[i] + (1.0 - w_old) * eq[i];
            // The weight is stepped down in float, so it drifts by a few ulps over the block.
            ASSERT_NEAR(out[i], want, 1e-5 * std::fabs(in[i] - eq[i]) + 1e-7) << "frame " << k;
        }
    }

    const Block next = noise_block(1200, 5);
    EXPECT_TRUE(same_bits(processed(w, next), twin.run(next)));
}

// With one or two frames, the only cross-faded frame has the old signal's weight 1; the new
// design is heard from the next block on.
TEST(EqWrapperFades, OneAndTwoFrameBlocksInFadingStatesComeOutOld) {
    for (size_t frames : {1u, 2u}) {
        SCOPED_TRACE(frames);
        const Wrapper w = make_eq_wrapper(48000);
        offer(w, kGainsA);
        const Block first = noise_block(frames, 6);
        const Block faded_in = processed(w, first);
        for (size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(faded_in[i], first[i], 1e-7);

        // The wrapper's current instance has now seen `first`; so has this twin.
        Twin old_design(48000);
        old_design.set_gains(kGainsA);
        old_design.run(first);

        offer(w, kGainsB);
        const Block second = noise_block(frames, 7);
        const Block crossed = processed(w, second);
        const Block old_out = old_design.run(second);
        for (size_t i = 0; i < second.size(); ++i) EXPECT_NEAR(crossed[i], old_out[i], 1e-7);

        Twin new_design(48000);
        new_design.set_gains(kGainsB);
        new_design.run(second);
        const Block third = noise_block(64, 8);
        EXPECT_TRUE(same_bits(processed(w, third), new_design.run(third)));
    }
}

// Only the last of several offers between two blocks is designed, with one fade.
TEST(EqWrapperFades, SeveralOffersBetweenBlocksGiveOneFade) {
    const Block b1 = noise_block(500, 9), b2 = noise_block(333, 10), b3 = noise_block(256, 11);

    const Wrapper many = make_eq_wrapper(44100);
    offer(many, kGainsB);
    offer(many, kGainsC);
    offer(many, kGainsA);
    const Block many1 = processed(many, b1);
    offer(many, kGainsC);
    offer(many, kGainsA);
    offer(many, kGainsB);
    EXPECT_EQ(many->state, EQ_STATE_CROSSFADE);
    const Block many2 = processed(many, b2);
    const Block many3 = processed(many, b3);

    const Wrapper once = make_eq_wrapper(44100);
    offer(once, kGainsA);
    const Block once1 = processed(once, b1);
    offer(once, kGainsB);
    const Block once2 = processed(once, b2);
    const Block once3 = processed(once, b3);

    EXPECT_TRUE(same_bits(many1, once1));
    EXPECT_TRUE(same_bits(many2, once2));
    EXPECT_TRUE(same_bits(many3, once3));
}

// Gains back to all zeros: one cross-fade to the unprocessed signal, then a complete bypass.
TEST(EqWrapperFades, AllZeroGainsWhileRunningFadeOutToBypass) {
    const Wrapper w = make_eq_wrapper(48000);
    offer(w, kGainsA);
    processed(w, noise_block(256, 12));
    offer(w, Gains{});
    const Block fading = noise_block(256, 13);
    const Block out = processed(w, fading);
    EXPECT_NE(out, fading);
    EXPECT_EQ(w->eq_current->active, 0);
    const Block after = noise_block(256, 14);
    EXPECT_TRUE(same_bits(processed(w, after), after));
}

// After a swap the old instance keeps its dynamics; when the next change redesigns it, only its
// band memory is cleared and its RMS pair and limiter carry on where they stopped.
TEST(EqWrapperFades, SwappedOutInstanceResumesItsDynamics) {
    constexpr float kLoud = 0.95f;
    const Wrapper w = make_eq_wrapper(48000);
    Twin first_instance(48000);

    offer(w, kGainsA);
    first_instance.set_gains(kGainsA);
    stereo_eq_t *const first = w->eq_current;
    for (unsigned seed = 20; seed < 24; ++seed) {
        const Block b = noise_block(480, seed, kLoud);
        const Block out = processed(w, b);
        const Block expected = first_instance.run(b);
        if (seed > 20) {
            EXPECT_TRUE(same_bits(out, expected));
        }
    }

    offer(w, kGainsB);
    const Block crossing = noise_block(480, 30, kLoud);
    processed(w, crossing);
    first_instance.run(crossing);  // the old design ran over the block itself
    ASSERT_EQ(w->eq_standby, first);
    const rms_limiter_t *pair = first->rms_limiter;
    const zd3_dynamic_processor_t left_before = *pair->left;
    const float limiter_gain_before = first->limiter->gain;
    for (unsigned seed = 31; seed < 34; ++seed) processed(w, noise_block(480, seed, kLoud));
    EXPECT_EQ(std::memcmp(pair->left, &left_before, sizeof left_before), 0);
    EXPECT_EQ(first->limiter->gain, limiter_gain_before);

    offer(w, kGainsC);
    first_instance.take_design_of(kGainsC, 48000);
    const Block change = noise_block(480, 40, kLoud);
    processed(w, change);
    first_instance.run(change);
    ASSERT_EQ(w->eq_current, first);
    // The RMS pair's level moves slowly and rarely shows in the audio of a short test; its
    // state shows whether it was left alone.
    const stereo_eq_t &twin = first_instance.record();
    EXPECT_EQ(std::memcmp(first->rms_limiter->left, twin.rms_limiter->left,
                          sizeof(zd3_dynamic_processor_t)),
              0);
    EXPECT_EQ(std::memcmp(first->rms_limiter->right, twin.rms_limiter->right,
                          sizeof(zd3_dynamic_processor_t)),
              0);
    const Block next = noise_block(480, 41, kLoud);
    EXPECT_TRUE(same_bits(processed(w, next), first_instance.run(next)));
}

// The cross-fade of one block, as the wrapper forms it: frames from n / 2 on move from `old` to
// `fresh`, the old signal's weight starting at 1 and stepped down by 2 / n in float.
Block cross_faded(Block old, const Block &fresh) {
    const size_t n = frames_of(old);
    const float step = 2.0f / static_cast<float>(n);
    for (size_t ch = 0; ch < 2; ++ch) {
        float weight = 1.0f;
        for (size_t k = n / 2; k < n; ++k) {
            const size_t i = 2 * k + ch;
            old[i] = std::fmaf(weight, old[i] - fresh[i], fresh[i]);
            weight = std::fmaxf(weight - step, 0.0f);
        }
    }
    return old;
}

// `to` takes the audio `from` holds delayed, in the order it would come out of `from`.
void hand_over(limiter_t *to, const limiter_t *from) {
    const int a = from->attack_samples;
    for (int k = 0; k < a; ++k) {
        to->delay_left[(to->write_index + k) % a] = from->delay_left[(from->write_index + k) % a];
        to->delay_right[(to->write_index + k) % a] = from->delay_right[(from->write_index + k) % a];
    }
}

// Three gain sets after loud audio: the third redesigns the first instance, whose limiter
// still holds loud audio from the first set's time. At each change the starting instance takes
// the running one's delayed audio first. Blocks of 2 x (A - 1) frames or more never let the
// starting instance's first A - 1 output frames be heard, so there the hand-over changes no
// bit; shorter blocks hear the running instance's recent quiet audio where they would have
// heard the old loud one.
TEST(EqWrapperFades, StartingInstanceContinuesTheRunningOnesDelayedAudio) {
    constexpr float kLoud = 0.9f;
    constexpr float kQuiet = 0.05f;
    for (int rate : {44100, 48000, 96000}) {
        const int a = make_eq_wrapper(rate)->eq_current->limiter->attack_samples;
        const size_t long_enough = 2 * static_cast<size_t>(a - 1);
        for (size_t frames :
             {size_t{64}, size_t{117}, long_enough, long_enough + 1, size_t{1200}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frames << " frames");
            const Wrapper w = make_eq_wrapper(rate);
            // Two twins of the first instance, alike until the last change, where only the
            // first is handed the second instance's delayed audio.
            Twin first(rate), first_own(rate), second(rate);
            unsigned seed = 100;
            auto block = [&](float amplitude) { return noise_block(frames, seed++, amplitude); };

            offer(w, kGainsA);
            first.set_gains(kGainsA);
            first_own.set_gains(kGainsA);
            for (int b = 0; b < 7; ++b) {
                const Block in = block(kLoud);
                const Block out = processed(w, in);
                first_own.run(in);
                const Block expected = first.run(in);
                if (b > 0) {
                    ASSERT_TRUE(same_bits(out, expected));  // the first block faded in
                }
            }

            offer(w, kGainsB);
            second.set_gains(kGainsB);
            hand_over(second.limiter(), first.limiter());
            const Block change_b = block(kLoud);
            processed(w, change_b);
            second.run(change_b);
            first.run(change_b);
            first_own.run(change_b);
            for (int b = 0; b < 12; ++b) {
                const Block in = block(kQuiet);
                ASSERT_TRUE(same_bits(processed(w, in), second.run(in)));
            }

            offer(w, kGainsC);
            first.take_design_of(kGainsC, rate);
            first_own.take_design_of(kGainsC, rate);
            hand_over(first.limiter(), second.limiter());
            const Block change_c = block(kQuiet);
            const Block out = processed(w, change_c);
            const Block old_out = second.run(change_c);
            EXPECT_TRUE(same_bits(out, cross_faded(old_out, first.run(change_c))));
            const Block without = cross_faded(old_out, first_own.run(change_c));
            if (frames >= long_enough) {
                EXPECT_TRUE(same_bits(out, without));
            } else {
                // Without the hand-over the loud audio of the first set would come out.
                EXPECT_GT(*std::max_element(without.begin(), without.end()), 4 * kQuiet);
                EXPECT_LT(*std::max_element(out.begin(), out.end()), 2 * kQuiet);
            }
            const Block next = block(kQuiet);
            EXPECT_TRUE(same_bits(processed(w, next), first.run(next)));
        }
    }
}

// 64-frame blocks, as low-latency outputs use: after loud audio under one gain set and a long
// quiet passage under a second, a third set must not bring back the loud audio. The output from
// the change on stays close to a twin wrapper that had the third set all along: both carry the
// same quiet passage, and differ only by the dynamics each built up before (and, through a flat
// set, by the short dip of a limiter that starts from silence).
TEST(EqWrapperFades, ShortBlocksAfterAChangeStayCloseToATwinWithTheNewGains) {
    constexpr size_t kFrames = 64;
    constexpr float kLoud = 0.9f;
    constexpr float kQuiet = 0.02f;
    for (const Gains &between : {kGainsB, Gains{}}) {
        SCOPED_TRACE(testing::PrintToString(between));
        const Wrapper w = make_eq_wrapper(48000);
        const Wrapper twin = make_eq_wrapper(48000);
        offer(twin, kGainsC);
        unsigned seed = 300;
        double worst_difference = 0, worst_peak = 0;
        auto play = [&](int blocks, float amplitude, bool measured) {
            for (int b = 0; b < blocks; ++b) {
                const Block in = noise_block(kFrames, seed++, amplitude);
                const Block out = processed(w, in);
                const Block twin_out = processed(twin, in);
                if (!measured) continue;
                for (size_t i = 0; i < out.size(); ++i) {
                    worst_difference =
                        std::max<double>(worst_difference, std::fabs(out[i] - twin_out[i]));
                    worst_peak = std::max<double>(worst_peak, std::fabs(out[i]));
                }
            }
        };
        offer(w, kGainsA);
        play(100, kLoud, false);
        offer(w, between);
        play(150, kQuiet, false);
        offer(w, kGainsC);
        play(20, kQuiet, true);
        // The quiet passage peaks near 1.6 x kQuiet here; the loud audio would come back at
        // 0.44 (left behind in the third set's limiter) or at 0.9999 (handed over through the
        // flat set's stale limiter).
        EXPECT_LT(worst_peak, 2.5 * kQuiet);
        EXPECT_LT(worst_difference, 2.5 * kQuiet);
    }
}

// The effect's reset: the wrapper as a new one at the same rate given the same gains (which
// then fade in from the unprocessed signal), except that it keeps its grown buffers; nothing is
// logged. Even a change waiting for its cross-fade is dropped for the new gains.
TEST(EqWrapperRestart, IsANewWrapperGivenTheGainsThatKeepsItsBuffers) {
    for (const Gains &gains : {kGainsB, kGainsA, Gains{}}) {
        SCOPED_TRACE(testing::PrintToString(gains));
        const Wrapper used = make_eq_wrapper(48000);
        offer(used, kGainsA);
        for (unsigned seed = 60; seed < 70; ++seed) processed(used, noise_block(1500, seed, 1.4f));
        offer(used, kGainsC);
        const uint32_t io_size = used->io_size;
        const float *left = used->left;

        support::LogCapture log;
        eq_wrapper_restart(used.get(), gains.data());
        EXPECT_EQ(log.stop(), "");

        support::LogCapture fresh_log;
        const Wrapper fresh = make_eq_wrapper(48000);
        offer(fresh, gains);
        fresh_log.stop();
        EXPECT_EQ(used->state, fresh->state);
        EXPECT_EQ(std::memcmp(used->gains, fresh->gains, sizeof used->gains), 0);
        EXPECT_EQ(used->io_size, io_size);
        EXPECT_EQ(used->left, left);
        for (unsigned seed = 70; seed < 80; ++seed) {
            const size_t frames = seed % 2 == 0 ? 64 : 1200;
            const Block in = noise_block(frames, seed, seed % 3 == 0 ? 1.4f : 0.3f);
            ASSERT_TRUE(same_bits(processed(used, in), processed(fresh, in))) << seed;
        }
    }

    const Wrapper bypassed = make_eq_wrapper(8000);
    const eq_wrapper_t before = *bypassed;
    eq_wrapper_restart(bypassed.get(), kGainsA.data());
    EXPECT_EQ(std::memcmp(&before, bypassed.get(), sizeof before), 0);
    eq_wrapper_restart(nullptr, kGainsA.data());
}

TEST(EqWrapperGrowth, GrowsOnceToExactlyTheLongestBlock) {
    const Wrapper w = make_eq_wrapper(48000);
    offer(w, kGainsA);

    auto log_of = [&](size_t frames) {
        support::LogCapture log;
        processed(w, noise_block(frames, static_cast<unsigned>(frames)));
        return log.stop();
    };
    EXPECT_THAT(log_of(300), HasSubstr("D/ORLO_TESK: eq_wrapper_process: io_size 300\n"));
    EXPECT_EQ(w->io_size, 300u);
    EXPECT_EQ(log_of(256), "");
    EXPECT_EQ(log_of(300), "");
    EXPECT_EQ(w->io_size, 300u);
    EXPECT_EQ(log_of(4096), "D/ORLO_TESK: eq_wrapper_process: io_size 4096\n");
    EXPECT_EQ(w->io_size, 4096u);
}

// Growth allocates before it frees, so when it fails the old buffers stay; the block passes
// through and the waiting fade-in still happens on the next block.
TEST(EqWrapperGrowth, FailedGrowthPassesTheBlockAndKeepsTheWrapperUsable) {
    const Wrapper w = make_eq_wrapper(48000);
    offer(w, kGainsA);
    const float *left_before = w->left;

    // Too long for the chain's frame count: fails without trying to allocate.
    support::LogCapture long_log;
    float small[4] = {0.25f, -0.25f, 0.5f, -0.5f};
    eq_wrapper_process(w.get(), small, 1ul << 33);
    EXPECT_EQ(long_log.stop(),
              "E/ORLO_TESK: eq_wrapper_process: grow io_size to 8589934592 failed\n");

    // Nearly 8 GiB per buffer under a 4 GiB address-space limit: the allocation itself fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t{4} << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    support::LogCapture tight_log;
    eq_wrapper_process(w.get(), small, (1ul << 31) - 1);
    const std::string log = tight_log.stop();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(log, "E/ORLO_TESK: eq_wrapper_process: grow io_size to 2147483647 failed\n");

    EXPECT_EQ(small[0], 0.25f);
    EXPECT_EQ(small[3], -0.5f);
    EXPECT_EQ(w->state, EQ_STATE_FADE_IN);
    EXPECT_EQ(w->io_size, 256u);
    EXPECT_EQ(w->left, left_before);

    Twin twin(48000);
    twin.set_gains(kGainsA);
    const Block in = noise_block(200, 50);
    processed(w, in);
    twin.run(in);
    EXPECT_EQ(w->state, EQ_STATE_RUNNING);
    const Block next = noise_block(200, 51);
    EXPECT_TRUE(same_bits(processed(w, next), twin.run(next)));
}

// Read from one buffer and written to another, a block leaves its input as it was and gets the
// output the same block gets in place, through every state: where the wrapper processes it
// (fade-in, steady, cross-fades, the fade to all-zero gains) and where it does not (bypassed, no
// gains yet, gains all zero), the output then holding the input.
TEST(EqWrapperInto, GivesTheInPlaceResultAndLeavesTheInput) {
    for (int rate : {8000, 48000}) {
        SCOPED_TRACE(rate);
        const Wrapper in_place = make_eq_wrapper(rate);
        const Wrapper into = make_eq_wrapper(rate);
        const Gains *const offers[] = {nullptr, &kGainsA, nullptr, &kGainsB, &kGainsC,
                                       nullptr, &kZero,   nullptr, &kGainsA};
        for (size_t k = 0; k < std::size(offers); ++k) {
            SCOPED_TRACE(k);
            if (offers[k] != nullptr) {
                offer(in_place, *offers[k]);
                offer(into, *offers[k]);
            }
            const Block in = noise_block(300, static_cast<unsigned>(k) + 90);
            Block source = in;
            Block out(in.size(), 7.0f);
            eq_wrapper_process_into(into.get(), source.data(), out.data(), frames_of(in));
            EXPECT_TRUE(same_bits(source, in));
            EXPECT_TRUE(same_bits(out, processed(in_place, in)));
        }
    }
}

// A growth that fails leaves the output holding the input.
TEST(EqWrapperInto, FailedGrowthCopiesTheInput) {
    if (!test_seam::kAvailable) GTEST_SKIP() << "no calloc seam under a sanitizer";
    const Wrapper w = make_eq_wrapper(48000);
    offer(w, kGainsA);
    const Block in = noise_block(300, 7);
    Block out(in.size(), 7.0f);
    {
        support::LogCapture log;
        const test_seam::FailingCalloc fail(1);
        eq_wrapper_process_into(w.get(), in.data(), out.data(), frames_of(in));
        EXPECT_EQ(log.stop(), "E/ORLO_TESK: eq_wrapper_process: grow io_size to 300 failed\n");
    }
    EXPECT_EQ(w->state, EQ_STATE_FADE_IN);
    EXPECT_TRUE(same_bits(out, in));
}

}  // namespace
