/*
 * Checks the pair of per-channel RMS limiters, mostly by feeding sine blocks in place and
 * comparing samples and state bytes. The record owns a processor state and a parameter block for
 * each channel, and tests reach into these to change settings or read the gain. Reset clears the
 * running state but keeps changed settings, whereas restart goes back to what creation left; both
 * are judged against a freshly made pair. Null handles and failed allocations are covered at the
 * end.
 */
#include "dynamics/rms_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/bits.h"
#include "support/dynamics_records.h"
#include "support/failing_calloc.h"

namespace {

using Pair = support::OwnedRmsLimiter;
using support::make_rms_limiter;
using support::same_bits;

// The settings creation must give both channels. They are compared byte for byte, and tests that
// need other settings change a copy.
constexpr zd3_dynamic_processor_param_t kTable = {
    1, -12.0f, 10.0f, 3000.0f, 1000.0f, 2000.0f, 100.0f, 1000.0f, 100.0f, -6.0f, 0.0f, 0.0f, 0.2f};

// offset is the number of samples already produced, so blocks made with block * n join up as one
// continuous sine with no jump in phase.
std::vector<float> sine(size_t n, float amplitude, float phase_step, size_t offset) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = amplitude * std::sin(phase_step * static_cast<float>(offset + i));
    }
    return x;
}

// Runs in place with the frame count taken from left, so both vectors must have the same length.
void process(const Pair &pair, std::vector<float> &left, std::vector<float> &right) {
    rms_limiter_process(pair.get(), left.data(), right.data(), left.data(), right.data(),
                        static_cast<int>(left.size()));
}

TEST(RmsLimiter, StatesHoldTheLimiterSettingsAsSetParamAndResetWouldLeaveThem) {
    Pair pair = make_rms_limiter(44100);
    ASSERT_NE(pair, nullptr);
    const rms_limiter_t &r = *pair;
    EXPECT_EQ(r.sample_rate, 44100);

    zd3_dynamic_processor_t built;
    // Filled with a pattern rather than zeros, so a byte that neither of the next two calls writes
    // would show up in the comparison with the real state.
    std::memset(&built, 0xA5, sizeof built);
    // Settings first, then reset: the state a new pair must hold is the result of both calls in
    // this order.
    zd3_dynamic_processor_set_param_f(&built, &kTable);
    zd3_dynamic_processor_reset_f(&built);

    // Reading the settings back must return the table bit for bit, so whatever the state derives
    // from them must not lose precision on the way.
    for (const zd3_dynamic_processor_t *state : {r.left, r.right}) {
        EXPECT_TRUE(same_bits(state, &built, sizeof built));
        zd3_dynamic_processor_param_t reported;
        zd3_dynamic_processor_get_param_f(state, &reported);
        EXPECT_TRUE(same_bits(&reported, &kTable, sizeof kTable));
    }
    EXPECT_TRUE(same_bits(r.left_params, &kTable, sizeof kTable));
    EXPECT_TRUE(same_bits(r.right_params, &kTable, sizeof kTable));
    // The channels must not share storage, or processing or changing one would affect the other.
    EXPECT_NE(r.left, r.right);
    EXPECT_NE(r.left_params, r.right_params);
}

// The knee starts at -12 - 4.8 / 2 = -14.4 dB of block RMS.
TEST(RmsLimiter, QuietAudioPassesUnchanged) {
    Pair pair = make_rms_limiter(48000);
    // A sine's RMS is its peak over the square root of 2, so this is -14.6 dB RMS, or 0.186, with
    // a peak of about 0.263. That lies 0.2 dB below the start of the knee.
    const float amplitude = std::pow(10.0f, -14.6f / 20.0f) * std::sqrt(2.0f);
    for (size_t block = 0; block < 400; ++block) {
        const std::vector<float> in = sine(1024, amplitude, 0.031f, block * 1024);
        std::vector<float> left = in;
        std::vector<float> right = in;
        process(pair, left, right);
        ASSERT_TRUE(same_bits(left.data(), in.data(), in.size() * 4)) << block;
        ASSERT_TRUE(same_bits(right.data(), in.data(), in.size() * 4)) << block;
    }
    EXPECT_EQ(pair->left->gain, 1.0f);
    // Shows that the level detector did follow the signal; a processor that ignored its input
    // would also have passed it unchanged.
    EXPECT_GT(pair->left->level, 0.1f);
}

TEST(RmsLimiter, ChannelsAreLimitedIndependently) {
    Pair pair = make_rms_limiter(48000);
    for (size_t block = 0; block < 600; ++block) {
        const std::vector<float> quiet = sine(1024, 0.05f, 0.02f, block * 1024);
        // A peak of 0.95 is about -3.5 dB RMS, some 8.5 dB over the threshold, while the right
        // channel's 0.05 is about -29 dB and far below the knee. A shared gain would alter the
        // right channel at once.
        std::vector<float> left = sine(1024, 0.95f, 0.013f, block * 1024);
        std::vector<float> right = quiet;
        process(pair, left, right);
        ASSERT_TRUE(same_bits(right.data(), quiet.data(), quiet.size() * 4)) << block;
    }
    const rms_limiter_t &r = *pair;
    // 0.5 is about -6.0 dB and 0.6 about -4.4 dB, so the settled gain has to lie between those
    // two.
    EXPECT_LT(r.left->gain, 0.6f);  // about 6 dB of reduction
    EXPECT_GT(r.left->gain, 0.5f);
    EXPECT_EQ(r.right->gain, 1.0f);
}

TEST(RmsLimiter, ResetBehavesLikeANewPairButKeepsChangedParameters) {
    Pair used = make_rms_limiter(48000);
    for (size_t block = 0; block < 300; ++block) {
        std::vector<float> left = sine(512, 0.9f, 0.05f, block * 512);
        std::vector<float> right = sine(512, 0.7f, 0.07f, block * 512);
        process(used, left, right);
    }
    zd3_dynamic_processor_param_t changed = kTable;
    changed.threshold_db = -20.0f;
    // Changed after the run, so the right state holds both new settings and old history when it is
    // reset; just the history may go.
    zd3_dynamic_processor_set_param_f(used->right, &changed);
    rms_limiter_reset(used.get());

    Pair fresh = make_rms_limiter(48000);
    zd3_dynamic_processor_set_param_f(fresh->right, &changed);
    // Both pairs get identical input, so any history that survived the reset would show as a
    // differing sample or state byte.
    for (size_t block = 0; block < 300; ++block) {
        std::vector<float> a_left = sine(512, 0.9f, 0.05f, block * 512);
        std::vector<float> a_right = sine(512, 0.7f, 0.07f, block * 512);
        std::vector<float> b_left = a_left;
        std::vector<float> b_right = a_right;
        process(used, a_left, a_right);
        process(fresh, b_left, b_right);
        ASSERT_TRUE(same_bits(a_left.data(), b_left.data(), 512 * 4)) << block;
        ASSERT_TRUE(same_bits(a_right.data(), b_right.data(), 512 * 4)) << block;
    }
    EXPECT_TRUE(same_bits(used->left, fresh->left, sizeof(zd3_dynamic_processor_t)));
    EXPECT_TRUE(same_bits(used->right, fresh->right, sizeof(zd3_dynamic_processor_t)));
    EXPECT_EQ(used->right->threshold_db, -20.0f);
    // Makes sure limiting took place; had the gain stayed at 1.0, equal outputs would prove
    // little.
    EXPECT_LT(used->left->gain, 1.0f);
}

// The equaliser's reset: both states and both parameter blocks back to what creation left,
// changed parameters included (rms_limiter_reset keeps those).
TEST(RmsLimiter, RestartReturnsStatesAndParametersToCreation) {
    Pair used = make_rms_limiter(48000);
    zd3_dynamic_processor_param_t changed = kTable;
    changed.threshold_db = -20.0f;
    // The left channel is changed through its state and the right one through its parameter block,
    // so restart has to restore both kinds of storage.
    zd3_dynamic_processor_set_param_f(used->left, &changed);
    *used->right_params = changed;
    for (size_t block = 0; block < 300; ++block) {
        std::vector<float> left = sine(512, 0.9f, 0.05f, block * 512);
        std::vector<float> right = sine(512, 0.7f, 0.07f, block * 512);
        process(used, left, right);
    }
    // The state must have moved away from its starting values, or the comparison with a fresh pair
    // would mean nothing.
    ASSERT_LT(used->left->gain, 1.0f);
    rms_limiter_restart(used.get());
    rms_limiter_restart(nullptr);

    Pair fresh = make_rms_limiter(48000);
    const rms_limiter_t &u = *used;
    const rms_limiter_t &f = *fresh;
    EXPECT_EQ(u.sample_rate, f.sample_rate);
    EXPECT_TRUE(same_bits(u.left, f.left, sizeof(zd3_dynamic_processor_t)));
    EXPECT_TRUE(same_bits(u.right, f.right, sizeof(zd3_dynamic_processor_t)));
    EXPECT_TRUE(same_bits(u.left_params, f.left_params, sizeof(zd3_dynamic_processor_param_t)));
    EXPECT_TRUE(same_bits(u.right_params, f.right_params, sizeof(zd3_dynamic_processor_param_t)));
}

TEST(RmsLimiter, NullHandleIsIgnored) {
    float x[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    rms_limiter_process(nullptr, x, x, x, x, 4);
    rms_limiter_reset(nullptr);
    rms_limiter_deinit(nullptr);
    EXPECT_EQ(x[3], 4.0f);
}

// Creation makes five allocations: the record, then state and parameters left, then right.
TEST(RmsLimiter, AnyFailedAllocationReleasesEverythingAndGivesNull) {
    if (!test_seam::kAvailable) GTEST_SKIP() << "no calloc seam under a sanitizer";
    int total = 0;
    {
        // Counts the allocations of a successful creation without failing any, and checks that
        // deinit gives all of them back.
        test_seam::FailingCalloc count_only(0);
        void *pair = rms_limiter_init(48000);
        total = count_only.calls();
        rms_limiter_deinit(pair);
        EXPECT_EQ(count_only.outstanding(), 0);
    }
    ASSERT_EQ(total, 5);
    // With fail = 4, the record and both left-hand blocks already exist and have to be released
    // before null is returned.
    for (int fail = 1; fail <= total; ++fail) {
        test_seam::FailingCalloc seam(fail);
        EXPECT_EQ(rms_limiter_init(48000), nullptr) << fail;
        EXPECT_EQ(seam.outstanding(), 0) << fail;
    }
}

}  // namespace
