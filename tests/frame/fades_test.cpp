// The fade ramps and the silence threshold, on plain buffers and a bare context.
#include "frame/fades.h"
#include "frame/ramps.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace {

// Interleaved stereo block with every left sample `left` and every right sample `right`.
std::vector<float> block(int frames, float left, float right) {
    // Frame k takes samples 2k and 2k + 1, so the block needs two floats per frame; zero frames
    // give an empty vector.
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        out[2 * k] = left;
        out[2 * k + 1] = right;
    }
    return out;
}

// The gain of frame k is (479 - k) / 480: frame 0 gets 479/480 = 0.99791664, frame 1 gets 478/480,
// frame 478 still gets 1/480 and frame 479 is the first at zero.
TEST(Rampdown, LongBlockFadesOverAtMost480Frames) {
    auto buf = block(1200, 1.0f, -0.5f);
    rampdown_stereo_float(buf.data(), 1200);
    EXPECT_FLOAT_EQ(buf[0], 0.99791664f);
    EXPECT_FLOAT_EQ(buf[1], -0.5f * 0.99791664f);
    EXPECT_FLOAT_EQ(buf[2], 0.99583328f);
    EXPECT_FLOAT_EQ(buf[3], -0.5f * 0.99583328f);
    EXPECT_GT(buf[2 * 478], 0.0f);
    // The frames after the fade must be cleared as well, or full-level sound would follow it.
    // ASSERT stops at the first bad frame instead of reporting hundreds.
    for (int k = 479; k < 1200; ++k) {
        ASSERT_EQ(buf[2 * k], 0.0f) << "frame " << k;
        ASSERT_EQ(buf[2 * k + 1], 0.0f) << "frame " << k;
    }
}

// The gain of frame k is k / 1200, without the 480-frame cap of the ramp down, so the last frame
// ends one step short of full level.
TEST(Rampup, FadesInOverTheWholeBlock) {
    auto buf = block(1200, 1.0f, -0.5f);
    rampup_stereo_float(buf.data(), 1200);
    EXPECT_EQ(buf[0], 0.0f);
    EXPECT_EQ(buf[1], 0.0f);
    EXPECT_FLOAT_EQ(buf[2], 1.0f / 1200);
    EXPECT_FLOAT_EQ(buf[3], -0.5f / 1200);
    // The tolerance is far below one gain step of 1/1200, about 8.3e-4, so a ramp that is one
    // frame off still fails.
    EXPECT_NEAR(buf[2 * 1199], 1199.0f / 1200, 1e-5);
    EXPECT_NEAR(buf[2 * 1199 + 1], -0.5f * 1199.0f / 1200, 1e-5);
}

struct ShortRamp {
    bool down;
    std::vector<float> gains;  // per frame, for a block of gains.size() frames
};

std::ostream &operator<<(std::ostream &os, const ShortRamp &c) {
    return os << (c.down ? "rampdown " : "rampup ") << c.gains.size() << " frames";
}

class ShortRamps : public testing::TestWithParam<ShortRamp> {};

// Both inputs stay well inside the 0.9999 limit, so only the gain can change them, and their
// different values and signs expose swapped channels.
TEST_P(ShortRamps, ScaleEachFrameByItsGain) {
    const ShortRamp &c = GetParam();
    const int frames = static_cast<int>(c.gains.size());
    auto buf = block(frames, 0.5f, -0.25f);
    if (c.down) {
        rampdown_stereo_float(buf.data(), frames);
    } else {
        rampup_stereo_float(buf.data(), frames);
    }
    for (int k = 0; k < frames; ++k) {
        EXPECT_NEAR(buf[2 * k], 0.5f * c.gains[k], 1e-6) << "frame " << k;
        EXPECT_NEAR(buf[2 * k + 1], -0.25f * c.gains[k], 1e-6) << "frame " << k;
    }
}

// Below 480 frames the ramp down spans the whole block: with n frames the gain is (n - 1 - k) / n,
// so three frames give 2/3, 1/3, 0. The ramp up gives k / n, so 0, 1/3, 2/3. A single frame is
// silenced in both directions.
INSTANTIATE_TEST_SUITE_P(Table, ShortRamps,
                         testing::Values(ShortRamp{true, {0.0f}},
                                         ShortRamp{true, {2.0f / 3, 1.0f / 3, 0.0f}},
                                         ShortRamp{false, {0.0f}},
                                         ShortRamp{false, {0.0f, 1.0f / 3, 2.0f / 3}}),
                         support::PrintedName());

// The limit applies to the scaled sample, not before the gain.
TEST(Ramps, LimitAfterTheGain) {
    // Frame 0 scales to 2 * 479/480, about 1.996, and is then cut to 0.9999. Limiting first would
    // give about 0.9978.
    auto down = block(1200, 2.0f, -2.0f);
    rampdown_stereo_float(down.data(), 1200);
    EXPECT_EQ(down[0], 0.9999f);
    EXPECT_EQ(down[1], -0.9999f);

    // Samples 6 and 7 are frame 3, whose gain is 3/4: 2 * 3/4 = 1.5 is cut to 0.9999, while
    // limiting first would leave about 0.75.
    auto up = block(4, 2.0f, -2.0f);
    rampup_stereo_float(up.data(), 4);
    EXPECT_EQ(up[6], 0.9999f);
    EXPECT_EQ(up[7], -0.9999f);
}

TEST(Ramps, NothingForAnEmptyBlock) {
    float sample[2] = {0.5f, 0.5f};
    rampdown_stereo_float(sample, 0);
    rampup_stereo_float(sample, 0);
    EXPECT_EQ(sample[0], 0.5f);
    EXPECT_EQ(sample[1], 0.5f);
}

// The float nearest 1e-6 lies below 1e-6 in double and so counts as silence; the next float up
// is sound. One such sample anywhere in the block decides, whatever its sign.
struct ThresholdCase {
    const char *name;
    float value;
    // Index into the interleaved samples, not the frames: in a block of four frames 0 is the first
    // left sample and 7 the last right one.
    int index;
    bool sounding;
};

std::ostream &operator<<(std::ostream &os, const ThresholdCase &c) {
    return os << c.name;
}

class SilenceThreshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(SilenceThreshold, DecidesOnTheLargestMagnitude) {
    const ThresholdCase &c = GetParam();
    constexpr int kFrames = 4;
    auto buf = block(kFrames, 0.0f, 0.0f);
    buf[c.index] = c.value;
    tesk_eq_context_t ctx{};
    ctx.frame_count = kFrames;
    ctx.silence_limit = 5000;
    ctx.silent_frames = 100;

    // The count reaches at most 104, far below the limit of 5000, so the stream keeps sounding in
    // every case. Only silent_frames tells the cases apart: sound resets it to 0, silence adds the
    // block's 4 frames.
    EXPECT_TRUE(decide_silence(&ctx, buf.data()));
    EXPECT_EQ(ctx.silent_frames, c.sounding ? 0 : 100 + kFrames);
    EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_SOUNDING);
}

const float kNearest = 1e-6f;
// One float step here is about 1.1e-13, which leads from just under 1e-6 to about 1.0000001e-6.
const float kAbove = std::nextafter(1e-6f, 1.0f);

INSTANTIATE_TEST_SUITE_P(Table, SilenceThreshold,
                         testing::Values(ThresholdCase{"nearest_at_7", kNearest, 7, false},
                                         ThresholdCase{"minus_nearest_at_0", -kNearest, 0, false},
                                         ThresholdCase{"above_at_7", kAbove, 7, true},
                                         ThresholdCase{"minus_above_at_7", -kAbove, 7, true},
                                         ThresholdCase{"above_at_0", kAbove, 0, true}),
                         support::PrintedName());

TEST(SilenceThreshold, NearestFloatIsBelowTheDoubleThreshold) {
    ASSERT_LT(static_cast<double>(kNearest), 1e-6);
    ASSERT_GT(static_cast<double>(kAbove), 1e-6);
}

// The silent-frame count is 32-bit and wraps after about half a day of silence; a muted stream
// stays muted across the wrap.
TEST(SilenceDecision, StaysMutedWhenTheCountWraps) {
    auto buf = block(1200, 0.0f, 0.0f);
    tesk_eq_context_t ctx{};
    ctx.frame_count = 1200;
    ctx.silence_limit = 5000;
    // Adding 1200 frames passes the 32-bit maximum by 1100 and lands near the minimum. The
    // negative count is below silence_limit, so a decision made on the count alone would unmute
    // the stream.
    ctx.silent_frames = std::numeric_limits<int32_t>::max() - 100;
    ctx.mute_state = TESK_EQ_MUTE_MUTED;

    EXPECT_FALSE(decide_silence(&ctx, buf.data()));
    EXPECT_LT(ctx.silent_frames, 0);
    EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_MUTED);
}

}  // namespace
