// A stereo equaliser instance: what stereo_eq_set_gains leaves in the record, and the chain of
// stereo_eq_process (bands, offset gain, dynamics, limiter).
#include "eq/stereo_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "eq/band_design.h"
#include "support/bits.h"
#include "support/eq_records.h"
#include "support/gains.h"
#include "support/log_capture.h"

namespace {

using support::Gains;
using support::make_stereo_eq;
using support::same_bits;
using Eq = support::OwnedStereoEq;

// The set is taken by value, so temporaries and the const kMixedGains can both be passed, and the
// callee works on an array that belongs to this call.
void set_gains(const Eq &eq, Gains gains) {
    stereo_eq_set_gains(eq.get(), gains.data());
}

// Takes the limiter and the RMS pair out of the record for a test of the bands and the offset
// gain alone, and puts them back before the record is released.
class WithoutDynamics {
public:
    // The initialiser list copies both pointers before the body nulls them. The copies are what
    // the destructor later writes back, so nulling first would lose the limiter and the RMS pair.
    explicit WithoutDynamics(stereo_eq_t *eq)
        : eq_(eq), limiter_(eq->limiter), rms_limiter_(eq->rms_limiter) {
        eq_->limiter = nullptr;
        eq_->rms_limiter = nullptr;
    }
    // Writes into the record, so the record must still be alive here. Declaring the guard after
    // its Eq is enough, since locals are destroyed in reverse order.
    ~WithoutDynamics() {
        eq_->limiter = limiter_;
        eq_->rms_limiter = rms_limiter_;
    }
    // With two guards on one record, the first to end would reattach the dynamics while the other
    // still expects them gone.
    WithoutDynamics(const WithoutDynamics &) = delete;
    WithoutDynamics &operator=(const WithoutDynamics &) = delete;

private:
    // Borrowed: the Eq handle in the test keeps ownership of the record.
    stereo_eq_t *eq_;
    limiter_t *limiter_;
    rms_limiter_t *rms_limiter_;
};

// The same seed gives the same samples, so a signal can be rebuilt for a second instance. The
// tests give left and right different seeds, which makes a swapped or shared channel visible.
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float &x : v) x = dist(rng);
    return v;
}

// Boosts and cuts of different sizes, with bands 2, 4 and 7 at zero, so one set covers running
// bands and skipped ones.
const Gains kMixedGains = {6, -3, 0, 2.5f, 0, -12, 4, 0, 9, -6};

TEST(StereoEqInit, StartsInactiveWithUnitGains) {
    const Eq eq = make_stereo_eq(48000);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->sample_rate, 48000);
    EXPECT_EQ(eq->active, 0);
    EXPECT_EQ(eq->offset_gain, 1.0f);
    for (int band = 0; band < 10; ++band) {
        EXPECT_EQ(eq->band_gain[band], 1.0f);
        EXPECT_EQ(eq->band_active[band], 0);
    }
    EXPECT_NE(eq->limiter, nullptr);
    EXPECT_NE(eq->rms_limiter, nullptr);
}

// One array of four samples serves as both inputs and both outputs, with a frame count that just
// fits it. The gains are non-zero, so the set_gains call is not a request for bypass.
TEST(StereoEqInit, NullHandlesDoNothing) {
    stereo_eq_deinit(nullptr);
    float gains[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    stereo_eq_set_gains(nullptr, gains);
    float x[4] = {1, 2, 3, 4};
    stereo_eq_process(nullptr, x, x, x, x, 4);
    EXPECT_EQ(x[3], 4.0f);
}

TEST(StereoEqSetGains, StoresTheDesignOfEveryNonZeroBand) {
    const Eq eq = make_stereo_eq(44100);
    Gains gains = kMixedGains;
    // Band 7 was already zero; the negative sign checks that -0.0f also counts as zero. The check
    // below agrees, because -0.0f != 0.0f is false.
    gains[7] = -0.0f;
    set_gains(eq, gains);
    EXPECT_EQ(eq->active, 1);
    for (int band = 0; band < 10; ++band) {
        SCOPED_TRACE(band);
        const auto design = tesk::eq::design_band(band, gains[band], 44100);
        // Comparing with zero is enough for this set because each of its non-zero gains gives a
        // band that runs. A gain such as 1e-7f would need design.active here instead.
        EXPECT_EQ(eq->band_active[band], gains[band] != 0.0f ? 1 : 0);
        if (!design.active) continue;
        EXPECT_EQ(eq->band_gain[band], design.band_gain);
        // Compared bit for bit, without a tolerance: the record must hold exactly what design_band
        // returns for the same band, gain and rate.
        EXPECT_TRUE(same_bits(eq->coef[band], design.coef.data(), sizeof eq->coef[band]));
    }
    const auto offset = tesk::eq::loudness_offset(gains.data());
    EXPECT_EQ(eq->offset_gain, offset.offset_gain);
}

TEST(StereoEqSetGains, ClearsAllFilterMemoryOnEveryCall) {
    const Eq eq = make_stereo_eq(48000);
    // A first design, the same gains again and then all zeros: neither an unchanged set nor a
    // switch to bypass may skip the clearing.
    for (const Gains &gains : {kMixedGains, kMixedGains, Gains{}}) {
        // Fills both channels' memory with a non-zero value before each call, so the zeros found
        // afterwards can only come from set_gains.
        for (auto *history : {&eq->history_left, &eq->history_right}) {
            for (auto &band : *history) {
                for (float &word : band) word = 0.75f;
            }
        }
        set_gains(eq, gains);
        for (int band = 0; band < 10; ++band) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(eq->history_left[band][i], 0.0f);
                EXPECT_EQ(eq->history_right[band][i], 0.0f);
            }
        }
    }
}

// All ten zero: the instance becomes a bypass, but the last design (coefficients, band gains,
// offset gain) stays in the record, and nothing is logged.
TEST(StereoEqSetGains, AllZeroGainsTurnTheInstanceOffAndKeepTheLastDesign) {
    const Eq eq = make_stereo_eq(48000);
    set_gains(eq, kMixedGains);
    // A byte copy for comparison only. It also duplicates the limiter and RMS pointers, so it must
    // not be released as a record of its own.
    stereo_eq_t before;
    std::memcpy(&before, eq.get(), sizeof before);

    // Capture starts after the first set_gains, which logs its offset line; only the all-zero call
    // may be heard here.
    support::LogCapture log;
    set_gains(eq, Gains{0, -0.0f, 0, 0, 0, 0, 0, 0, 0, -0.0f});
    EXPECT_EQ(log.stop(), "");

    EXPECT_EQ(eq->active, 0);
    EXPECT_EQ(eq->offset_gain, before.offset_gain);
    EXPECT_TRUE(same_bits(eq->band_gain, before.band_gain, sizeof before.band_gain));
    EXPECT_TRUE(same_bits(eq->coef, before.coef, sizeof before.coef));
    for (int band = 0; band < 10; ++band) EXPECT_EQ(eq->band_active[band], 0);
}

TEST(StereoEqSetGains, ABandSwitchedOffKeepsItsCoefficientsUntilRedesigned) {
    const Eq eq = make_stereo_eq(48000);
    set_gains(eq, Gains{0, 0, 0, 0, 6, 0, 0, 0, 0, 0});
    float designed[5];
    std::memcpy(designed, eq->coef[4], sizeof designed);

    // Band 3 keeps the instance active, so band 4 is switched off by an ordinary design pass and
    // not by the all-zero bypass.
    set_gains(eq, Gains{0, 0, 0, 3, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(eq->band_active[4], 0);
    EXPECT_TRUE(same_bits(eq->coef[4], designed, sizeof designed));

    // The opposite sign matters: +6 dB again would give the coefficients already stored, and a
    // missing redesign would go unnoticed.
    set_gains(eq, Gains{0, 0, 0, 0, -6, 0, 0, 0, 0, 0});
    EXPECT_EQ(eq->band_active[4], 1);
    const auto redesign = tesk::eq::design_band(4, -6.0f, 48000);
    EXPECT_TRUE(same_bits(eq->coef[4], redesign.coef.data(), sizeof designed));
}

// A gain whose linear gain rounds to exactly 1 leaves its band off (coefficients and band gain
// as they were) but still makes the instance active; no NaN reaches the record or the audio.
TEST(StereoEqSetGains, GainTooSmallToDesignLeavesTheBandOffWithoutNan) {
    const Eq eq = make_stereo_eq(48000);
    set_gains(eq, Gains{0, 0, 0, 0, 6, 0, 0, 0, 0, 0});
    const float band_gain = eq->band_gain[4];
    float designed[5];
    std::memcpy(designed, eq->coef[4], sizeof designed);

    // 10^(1e-7 / 20) is about 1 + 1.15e-8. The next float above 1 is about 1.2e-7 away, so the
    // result rounds to 1. Band 4 still holds its 6 dB design, which shows whether anything was
    // overwritten.
    set_gains(eq, Gains{0, 0, 0, 0, 1e-7f, 0, 0, 0, 0, 0});
    EXPECT_EQ(eq->active, 1);
    EXPECT_EQ(eq->band_active[4], 0);
    EXPECT_EQ(eq->band_gain[4], band_gain);
    EXPECT_TRUE(same_bits(eq->coef[4], designed, sizeof designed));
    EXPECT_TRUE(std::isfinite(eq->offset_gain));

    // All ten bands are now off while the instance is active, so the noise still passes through
    // the offset gain and the dynamics.
    set_gains(eq, Gains{1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f});
    std::vector<float> left = noise(512, 1), right = noise(512, 2);
    stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(), 512);
    for (size_t k = 0; k < left.size(); ++k) {
        ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << k;
    }
}

// A design that cannot run (here the 31 Hz band's b0 and b2 come out NaN) is off like a
// unity-gain band: coefficients and band gain stay as they were, the gain still makes the
// instance active and enters the offset, and each such band is reported once per design.
TEST(StereoEqSetGains, BandThatCannotRunIsOffKeepsItsDesignAndIsReported) {
    const Eq eq = make_stereo_eq(48000);
    // Band 0 gets a working design first, so there is something to keep when the extreme gain
    // arrives.
    set_gains(eq, Gains{6, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    const float band_gain = eq->band_gain[0];
    float designed[5];
    std::memcpy(designed, eq->coef[0], sizeof designed);

    // Bands 0 and 8 share the same -100 dB, which shows that being able to run depends on the band
    // and not on the gain alone.
    const Gains extreme = {-100, 0, 0, 0, 0, 0, 0, 0, -100, 3};
    support::LogCapture capture;
    set_gains(eq, extreme);
    const std::string log = capture.stop();
    // The whole text is compared: one warning for band 0, none for band 8, and the warning before
    // the offset line. The negative total gives a positive offset.
    EXPECT_EQ(log,
              "W/ORLO_TESK: stereo_eq_set_gains: band 0 gain -100.0 dB cannot run at 48000 Hz, "
              "band off\n"
              "D/ORLO_TESK: stereo_eq_set_gains: total_offset -1550.0, offset 5.00dB\n");
    EXPECT_EQ(eq->active, 1);
    EXPECT_EQ(eq->band_active[0], 0);
    EXPECT_EQ(eq->band_gain[0], band_gain);
    EXPECT_TRUE(same_bits(eq->coef[0], designed, sizeof designed));
    // -100 dB at 8 kHz still runs; band 9 keeps running.
    EXPECT_EQ(eq->band_active[8], 1);
    EXPECT_EQ(eq->band_active[9], 1);
    // The reference takes the full set, including the -100 dB of the band that is off.
    EXPECT_EQ(eq->offset_gain, tesk::eq::loudness_offset(extreme.data()).offset_gain);
}

// Comparing the full text also proves that each call logs one line and nothing else. The higher
// total gets the lower offset: 1248.0 gives -14.50 dB, 195.0 gives -3.11 dB.
TEST(StereoEqSetGains, LogsTheOffsetOfEveryActiveGainSet) {
    const Eq eq = make_stereo_eq(48000);
    support::LogCapture log;
    set_gains(eq, Gains{6, 6, 6, 6, 6, 6, 6, 6, 6, 6});
    set_gains(eq, Gains{0, 0, 0, 0, 6, 0, 0, 0, 0, 0});
    EXPECT_EQ(log.stop(),
              "D/ORLO_TESK: stereo_eq_set_gains: total_offset 1248.0, offset -14.50dB\n"
              "D/ORLO_TESK: stereo_eq_set_gains: total_offset 195.0, offset -3.11dB\n");
}

// The effect's reset: the record as creation left it (bands, offset, filter memory), its
// limiter and RMS pair restarted in place.
TEST(StereoEqRestart, LeavesTheRecordAsInitDid) {
    const Eq used = make_stereo_eq(96000);
    set_gains(used, kMixedGains);
    // Loud noise leaves non-zero values in the filter memory and the delay lines, so the clean
    // state checked below has to come from the restart.
    std::vector<float> left = noise(2048, 5, 1.5f), right = noise(2048, 6, 1.5f);
    stereo_eq_process(used.get(), left.data(), right.data(), left.data(), right.data(), 2048);
    // Kept to show that the restart reuses both objects instead of allocating new ones.
    limiter_t *const limiter = used->limiter;
    rms_limiter_t *const rms_limiter = used->rms_limiter;
    stereo_eq_restart(used.get());
    stereo_eq_restart(nullptr);

    const Eq fresh = make_stereo_eq(96000);
    EXPECT_EQ(used->limiter, limiter);
    EXPECT_EQ(used->rms_limiter, rms_limiter);
    // The comparison stops at the limiter pointer because two live records point to different
    // objects. A field placed after it is not covered by this check.
    EXPECT_TRUE(same_bits(used.get(), fresh.get(), offsetof(stereo_eq_t, limiter)));
    EXPECT_EQ(used->limiter->gain, 1.0f);
    EXPECT_EQ(used->limiter->write_index, 0);
    EXPECT_EQ(*std::max_element(used->limiter->delay_left,
                                used->limiter->delay_left + used->limiter->buffer_length),
              0.0f);
    EXPECT_TRUE(same_bits(used->rms_limiter->left, fresh->rms_limiter->left,
                          sizeof(*used->rms_limiter->left)));
}

TEST(StereoEqProcess, InactiveInstanceOrNoFramesTouchesNothing) {
    const std::vector<float> in_l = noise(64, 3), in_r = noise(64, 4);
    const std::vector<float> out_init(64, 0.125f);

    // Each run starts from fresh copies and uses output arrays separate from the inputs, so a
    // write to any of the four shows up.
    auto run = [&](const Eq &eq, int frames) {
        std::vector<float> l = in_l, r = in_r, ol = out_init, orr = out_init;
        stereo_eq_process(eq.get(), l.data(), r.data(), ol.data(), orr.data(), frames);
        EXPECT_EQ(l, in_l);
        EXPECT_EQ(r, in_r);
        EXPECT_EQ(ol, out_init);
        EXPECT_EQ(orr, out_init);
    };

    const Eq never_designed = make_stereo_eq(48000);
    run(never_designed, 64);
    const Eq all_zero = make_stereo_eq(48000);
    // A real design comes first and stays in the record after the zeros, so it is the inactive
    // state, not missing coefficients, that must stop the processing.
    set_gains(all_zero, kMixedGains);
    set_gains(all_zero, Gains{});
    run(all_zero, 64);

    const Eq active = make_stereo_eq(48000);
    set_gains(active, kMixedGains);
    run(active, 0);
    // A negative count must be rejected as signed; converted to an unsigned size, -5 would become
    // a huge number of frames.
    run(active, -5);

    std::vector<float> l = in_l, r = in_r;
    // One null output makes the call do nothing at all: even the left input, which the bands would
    // otherwise filter in place, stays as it was.
    stereo_eq_process(active.get(), l.data(), r.data(), nullptr, r.data(), 64);
    EXPECT_EQ(l, in_l);
}

// Steps before the dynamics, against the cascade of the rounded coefficients evaluated in double
// and scaled by the offset gain.
TEST(StereoEqProcess, BandsAndOffsetGiveTheCascadeImpulseResponse) {
    for (int fs : {44100, 96000}) {
        SCOPED_TRACE(fs);
        const Eq eq = make_stereo_eq(fs);
        set_gains(eq, kMixedGains);
        const WithoutDynamics detached(eq.get());

        constexpr int n = 4096;
        std::vector<float> left(n, 0.0f), right(n, 0.0f);
        // Opposite impulses: the chain without dynamics is linear, so the right channel must come
        // out as the exact negative of the left.
        left[0] = 1.0f;
        right[0] = -1.0f;
        // The result is read from the input arrays, since the bands and the offset gain work in
        // place and the limiter is detached.
        stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(), n);

        std::vector<double> expected(n, 0.0);
        expected[0] = 1.0;
        // Each pass filters the whole signal through one band and leaves the result in expected as
        // the input of the next.
        for (int band = 0; band < 10; ++band) {
            if (eq->band_active[band] != 1) continue;
            const float *c = eq->coef[band];
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (double &s : expected) {
                // The coefficient order is b0, b1, b2, a1, a2, with a0 taken as 1 and the feedback
                // terms subtracted. For the first running band, the impulse gives y = c[0] at
                // sample 0 and c[1] - c[3] * c[0] at sample 1.
                const double y = c[0] * s + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
                // The older value moves first, or x1 would be lost. s is overwritten last because
                // x1 needs the unfiltered input.
                x2 = x1;
                x1 = s;
                y2 = y1;
                y1 = y;
                s = y;
            }
        }
        double worst = 0.0;
        for (int k = 0; k < n; ++k) {
            // The offset is a plain factor on a linear chain, so it can be applied once after all
            // the bands.
            const double want = expected[k] * eq->offset_gain;
            worst = std::fmax(worst, std::fabs(left[k] - want));
            worst = std::fmax(worst, std::fabs(right[k] + want));
        }
        // An absolute limit against an impulse of height 1; it leaves room for the
        // single-precision rounding of ten bands.
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(StereoEqProcess, LeftAndRightNeverMix) {
    constexpr int block = 512;
    const Eq eq = make_stereo_eq(48000);
    set_gains(eq, Gains{12, 12, 12, 12, 12, 12, 12, 12, 12, 12});
    std::vector<float> left = noise(4 * block, 5, 0.9f), right(4 * block, 0.0f);
    // The right output starts at 1, so finding zeros in it proves that it was written and not
    // merely left alone.
    std::vector<float> out_l(4 * block), out_r(4 * block, 1.0f);
    // Four blocks in a row keep the filters and the limiter in motion, so a leak that only shows
    // in later blocks is caught too.
    for (int at = 0; at < 4 * block; at += block) {
        stereo_eq_process(eq.get(), left.data() + at, right.data() + at, out_l.data() + at,
                          out_r.data() + at, block);
    }
    // The right input is checked as well, because the bands filter it in place before the limiter
    // writes the output.
    EXPECT_EQ(right, std::vector<float>(4 * block, 0.0f));
    EXPECT_EQ(out_r, std::vector<float>(4 * block, 0.0f));
}

// The filter memory carries over between blocks: bands and offset gain do not depend on how the
// signal is cut.
TEST(StereoEqProcess, BlockSplitDoesNotChangeBandsAndOffset) {
    constexpr size_t n = 3000;
    const std::vector<float> in_l = noise(n, 6), in_r = noise(n, 7);

    const Eq whole = make_stereo_eq(48000);
    set_gains(whole, kMixedGains);
    std::vector<float> whole_l = in_l, whole_r = in_r;
    {
        const WithoutDynamics detached(whole.get());
        stereo_eq_process(whole.get(), whole_l.data(), whole_r.data(), whole_l.data(),
                          whole_r.data(), static_cast<int>(n));
    }

    const Eq split = make_stereo_eq(48000);
    set_gains(split, kMixedGains);
    std::vector<float> split_l = in_l, split_r = in_r;
    {
        const WithoutDynamics detached(split.get());
        // Lengths around a group of four mixed with long ones. One round covers 1971 frames; the
        // second is cut short when its 1200 meets the 771 frames still left, so 17 calls cover all
        // 3000.
        const size_t sizes[] = {1, 2, 3, 4, 7, 240, 1, 1200, 513};
        size_t at = 0;
        for (size_t i = 0; at < n; ++i) {
            // The clip keeps the last block inside the arrays, since the sizes do not add up to n.
            const size_t len = std::min(sizes[i % std::size(sizes)], n - at);
            stereo_eq_process(split.get(), split_l.data() + at, split_r.data() + at,
                              split_l.data() + at, split_r.data() + at, static_cast<int>(len));
            at += len;
        }
    }
    // Exact bits are required: the same operations run in the same order on each sample, whatever
    // the block length.
    EXPECT_TRUE(same_bits(whole_l.data(), split_l.data(), n * sizeof(float)));
    EXPECT_TRUE(same_bits(whole_r.data(), split_r.data(), n * sizeof(float)));
}

// Without a limiter the separate output arrays stay unwritten, while the input arrays still
// carry the processed signal.
TEST(StereoEqProcess, WithoutALimiterTheOutputArraysStayUnwritten) {
    const Eq eq = make_stereo_eq(48000);
    set_gains(eq, kMixedGains);
    const std::vector<float> in_l = noise(300, 8), in_r = noise(300, 9);
    const WithoutDynamics detached(eq.get());
    std::vector<float> l = in_l, r = in_r, out_l(300, 0.5f), out_r(300, 0.5f);
    stereo_eq_process(eq.get(), l.data(), r.data(), out_l.data(), out_r.data(), 300);
    // The input arrays double as work space, so a caller that still needs the original signal has
    // to keep its own copy.
    EXPECT_NE(l, in_l);
    EXPECT_NE(r, in_r);
    EXPECT_EQ(out_l, std::vector<float>(300, 0.5f));
    EXPECT_EQ(out_r, std::vector<float>(300, 0.5f));
}

}  // namespace
