// Silence muting and the pause fade through process, block by block. All gains are 0 dB, so the
// equaliser leaves every block as it is and the expected outputs are the inputs, ramped where a
// fade applies (the ramps themselves are pinned in fades_test.cpp).
#include <cmath>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_host.h"
#include "frame/ramps.h"
#include "support/case_names.h"

namespace {

using frame_test::address;
using frame_test::run_block;
using host::Effect;

// Below the silence threshold of 1e-6 everywhere, yet not zero, so that a fade shows.
std::vector<float> quiet(size_t frames, uint32_t seed) {
    return host::noise(frames, 9e-7f, seed);
}
std::vector<float> sound(size_t frames, uint32_t seed) {
    return host::noise(frames, 0.5f, seed);
}

std::vector<float> faded_out(std::vector<float> block) {
    rampdown_stereo_float(block.data(), static_cast<int>(block.size() / 2));
    return block;
}

std::vector<float> faded_in(std::vector<float> block) {
    rampup_stereo_float(block.data(), static_cast<int>(block.size() / 2));
    return block;
}

using Lines = std::vector<std::string>;

struct SilenceRun {
    uint32_t frames;
    int silent_blocks;
    int faded_block;        // the silent block faded out, 0 for none
    int first_muted_block;  // 0 for none
};

std::ostream &operator<<(std::ostream &os, const SilenceRun &c) {
    return os << c.silent_blocks << " silent blocks of " << c.frames << " frames";
}

class ProcessSilenceMuting : public testing::TestWithParam<SilenceRun> {};

// A run of silent blocks after sound, then sound again: the block that brings the count within
// one block of 5000 frames is faded out, blocks from 5000 frames on are muted (the converted
// input passes, nothing is timed), and sound after a muted block is faded in.
TEST_P(ProcessSilenceMuting, FadesOutMutesAndFadesIn) {
    const SilenceRun &c = GetParam();
    auto effect = Effect::configured();
    const tesk_eq_context_t &ctx = *effect->context();
    const std::string p = address(&ctx);

    auto start = sound(c.frames, 1);
    ASSERT_EQ(run_block(*effect, start).out, start);

    for (int i = 1; i <= c.silent_blocks; ++i) {
        SCOPED_TRACE(testing::Message() << "silent block " << i);
        const int32_t loops = ctx.stat_loops;
        auto in = quiet(c.frames, 100 + i);
        auto block = run_block(*effect, in);
        EXPECT_EQ(block.result, 0);
        if (i == c.faded_block) {
            EXPECT_EQ(block.out, faded_out(in));
            EXPECT_EQ(block.lines, Lines{p + " rampdown 1"});
            EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_FADING_OUT);
        } else if (c.first_muted_block != 0 && i >= c.first_muted_block) {
            EXPECT_EQ(block.out, in);
            EXPECT_EQ(block.lines, Lines{});
            EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_MUTED);
            EXPECT_EQ(ctx.stat_loops, loops);
        } else {
            EXPECT_EQ(block.out, in);
            EXPECT_EQ(block.lines, Lines{});
            EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_SOUNDING);
        }
    }

    auto back = sound(c.frames, 2);
    auto first_sound = run_block(*effect, back);
    if (c.first_muted_block != 0) {
        EXPECT_EQ(first_sound.out, faded_in(back));
        EXPECT_EQ(first_sound.lines, Lines{p + " rampup 0"});
    } else {
        EXPECT_EQ(first_sound.out, back);
        EXPECT_EQ(first_sound.lines, Lines{});
    }
    EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_SOUNDING);
    EXPECT_EQ(ctx.silent_frames, 0);

    auto next = sound(c.frames, 3);
    auto after = run_block(*effect, next);
    EXPECT_EQ(after.out, next);
    EXPECT_EQ(after.lines, Lines{});
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessSilenceMuting,
                         testing::Values(SilenceRun{1200, 3, 0, 0},
                                         SilenceRun{1200, 4, 4, 0},  // sound right after the fade
                                         SilenceRun{1200, 7, 4, 5}, SilenceRun{2500, 3, 1, 2},
                                         SilenceRun{5000, 2, 1, 2},
                                         SilenceRun{5001, 2, 0, 1},  // longer than the limit
                                         SilenceRun{6000, 2, 0, 1}),
                         support::PrintedName());

constexpr size_t kFrames = 1200;

std::string vol_change(const std::string &p, int from, int to) {
    return "in proc: " + p + " volState change from " + std::to_string(from) + " to " +
           std::to_string(to);
}

// One pause request: one block faded out, three silent blocks, one faded in, then normal. A
// second request while the stream is silent changes nothing.
TEST(ProcessPauseFade, FadesOutHoldsThreeSilentBlocksAndFadesIn) {
    auto effect = Effect::configured();
    const tesk_eq_context_t &ctx = *effect->context();
    const std::string p = address(&ctx);
    run_block(*effect, sound(kFrames, 1));
    ASSERT_EQ(effect->pause(), 0);
    ASSERT_EQ(ctx.vol_state, TESK_EQ_VOL_FADE_OUT_DUE);

    const std::vector<float> zeros(2 * kFrames, 0.0f);
    struct Expected {
        std::vector<float> (*shape)(std::vector<float>);
        Lines lines;
    };
    const Expected expected[] = {
        {faded_out, {vol_change(p, 0, 1)}},
        {nullptr, {}},
        {nullptr, {}},
        {nullptr, {vol_change(p, 1, 2)}},
        {faded_in, {vol_change(p, 2, 3)}},
        {[](std::vector<float> b) { return b; }, {}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i + 1);
        if (i == 2) {
            ASSERT_EQ(effect->pause(), 0);
            EXPECT_EQ(ctx.vol_state, TESK_EQ_VOL_SILENT);
        }
        auto in = sound(kFrames, 10 + static_cast<uint32_t>(i));
        auto block = run_block(*effect, in, 7.0f);
        EXPECT_EQ(block.out, expected[i].shape ? expected[i].shape(in) : zeros);
        EXPECT_EQ(block.lines, expected[i].lines);
    }
    EXPECT_EQ(ctx.vol_state, TESK_EQ_VOL_NORMAL);
}

// A request while the fade-in is due starts the pause over.
TEST(ProcessPauseFade, RequestBeforeTheFadeInStartsOver) {
    auto effect = Effect::configured();
    const std::string p = address(effect->context());
    ASSERT_EQ(effect->pause(), 0);
    for (uint32_t i = 0; i < 4; ++i) run_block(*effect, sound(kFrames, i));
    ASSERT_EQ(effect->context()->vol_state, TESK_EQ_VOL_FADE_IN_DUE);

    ASSERT_EQ(effect->pause(), 0);
    auto in = sound(kFrames, 9);
    auto block = run_block(*effect, in);
    EXPECT_EQ(block.out, faded_out(in));
    EXPECT_EQ(block.lines, Lines{vol_change(p, 0, 1)});
}

// While muted for silence the request is ignored, and the muted blocks move nothing.
TEST(ProcessPauseFade, IgnoredWhileMuted) {
    auto effect = Effect::configured();
    const tesk_eq_context_t &ctx = *effect->context();
    const std::string p = address(&ctx);
    for (uint32_t i = 0; i < 5; ++i) run_block(*effect, quiet(kFrames, i));
    ASSERT_EQ(ctx.mute_state, TESK_EQ_MUTE_MUTED);

    ASSERT_EQ(effect->pause(), 0);
    EXPECT_EQ(ctx.vol_state, TESK_EQ_VOL_NORMAL);
    auto muted = run_block(*effect, quiet(kFrames, 7));
    EXPECT_EQ(muted.lines, Lines{});

    auto in = sound(kFrames, 8);
    auto block = run_block(*effect, in);
    EXPECT_EQ(block.out, faded_in(in));
    EXPECT_EQ(block.lines, Lines{p + " rampup 0"});
    EXPECT_EQ(ctx.vol_state, TESK_EQ_VOL_NORMAL);
}

// The pause fade-out and the silence fade-out in one block: the silence ramp applies to the
// result of the pause ramp, so frame k carries (1 - (k + 1) / 480) squared.
TEST(ProcessPauseFade, FadedTwiceWhenTheSilenceFadeFallsInTheSameBlock) {
    auto effect = Effect::configured();
    const std::string p = address(effect->context());
    for (uint32_t i = 0; i < 3; ++i) run_block(*effect, quiet(kFrames, i));
    ASSERT_EQ(effect->pause(), 0);

    const std::vector<float> in(2 * kFrames, 8e-7f);
    auto block = run_block(*effect, in);
    EXPECT_EQ(block.lines, (Lines{vol_change(p, 0, 1), p + " rampdown 1"}));
    EXPECT_EQ(block.out, faded_out(faded_out(in)));
    for (size_t k = 0; k < 480; ++k) {
        const double gain = 1.0 - double(k + 1) / 480;
        ASSERT_NEAR(block.out[2 * k] / 8e-7, gain * gain, 1e-5) << "frame " << k;
    }
}

}  // namespace
