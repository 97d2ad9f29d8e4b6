// The gate's fade through the effect: where each command and block leaves gate_pos and
// gate_hold, and what process answers over the closing fade (the effect's tail) and after it.
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_host.h"
#include "support/bits.h"
#include "support/case_names.h"

namespace {

using frame_test::run_block;
using host::Effect;

const host::Gains kLoudGains = {4, 3, 1, 0, 0, 0, 0, 1, 2, 3};
// Both sets hold nonzero gains, so switching straight from one to the other never passes through
// the all-zero setting, from which the chain would have to start again.
const host::Gains kOtherGains = {-2, 1, 0, 3, 0, 0, 2, 0, 1, -1};

// F: 10 ms of fade. (The hold at 48 kHz in the table below is the peak limiter's look-ahead,
// 120 frames.)
int32_t fade_frames(uint32_t rate) {
    // Integer division: 441 frames at 44.1 kHz, 480 at 48 kHz. gate_pos runs between 0, wholly
    // open, and this count, wholly shut.
    return static_cast<int32_t>(rate / 100);
}

void play(const Effect &effect, size_t frames, int blocks, float amplitude = 0.9f) {
    for (int b = 0; b < blocks; ++b) {
        // The seed moves with the block, and starts again at 40 in each call, so every call with
        // the same arguments asks for the same input.
        std::vector<float> in = host::noise(frames, amplitude, 40 + b);
        std::vector<float> out(in.size());
        effect.process(in, out);
    }
}

// Configured, enabled, loud gains, and played until the gate is wholly open.
std::unique_ptr<Effect> playing(uint32_t rate = 48000) {
    // configured() also enables the effect. The gains come next because the chain does not start
    // while they are all zero, and the gate then stays shut however much is played.
    auto effect = Effect::configured(rate);
    effect->set_gains(kLoudGains);
    // Four blocks of 10 ms. At 48 kHz that is 1920 frames, well over the 120 of hold and 480 of
    // fade that must pass before gate_pos reaches 0.
    play(*effect, rate / 100, 4);
    // These are EXPECTs since gtest's ASSERT macros need a function returning void. If they fail,
    // the cases built on this state start from the wrong place.
    EXPECT_EQ(effect->context()->gate_pos, 0);
    EXPECT_EQ(effect->context()->gate_hold, 0);
    return effect;
}

// The steps are stored as a function, so no effect exists while the table is initialised and every
// test drives an instance of its own.
struct GateCase {
    const char *name;
    std::function<std::unique_ptr<Effect>()> run;
    int32_t gate_pos;
    int32_t gate_hold;
};

std::ostream &operator<<(std::ostream &os, const GateCase &c) {
    return os << c.name;
}

// A hold above 0 means the gate waits, still shut, for that many frames before the fade begins. At
// 48 kHz a start therefore reads 480 and 120, while a shut gate that nothing is opening reads 480
// and 0.
const GateCase kGateCases[] = {
    {"new_context", [] { return std::make_unique<Effect>(); }, 480, 0},
    {"enable", [] { return Effect::configured(); }, 480, 120},
    {"enable_before_configuration",
     [] {
         auto e = std::make_unique<Effect>();
         e->enable();
         return e;
     },
     480, 0},
    {"enable_with_a_bypassed_wrapper", [] { return Effect::configured(32000); }, 320, 0},
    {"enable_while_the_closing_fade_runs",
     [] {
         // 100 frames into the closing fade gate_pos is 100. Enabling again turns the fade round
         // from there, without jumping to the shut position and without a hold.
         auto e = playing();
         e->disable();
         play(*e, 100, 1);
         e->enable();
         return e;
     },
     100, 0},
    {"normal_mode_again_before_a_block",
     [] {
         // gate_pos moves only as blocks are processed, so leaving the normal mode and returning
         // with no block between leaves the gate open.
         auto e = playing();
         e->set_audio_mode(AUDIO_MODE_IN_CALL);
         e->set_audio_mode(AUDIO_MODE_NORMAL);
         return e;
     },
     0, 0},
    {"normal_mode_again_after_the_fade",
     [] {
         // Here a block of 480 frames completes the fade before the normal mode returns, so the
         // gate opens afresh, hold included.
         auto e = playing();
         e->set_audio_mode(AUDIO_MODE_IN_CALL);
         play(*e, 480, 1);
         e->set_audio_mode(AUDIO_MODE_NORMAL);
         return e;
     },
     480, 120},
    {"first_gains_start_the_chain",
     [] {
         // The gains are still unset for the first 960 frames. Once they arrive, the 64-frame
         // block uses up part of the hold, 120 - 64 = 56, and the fade has not begun, so gate_pos
         // stays at 480.
         auto e = Effect::configured();
         play(*e, 480, 2);
         e->set_gains(kLoudGains);
         play(*e, 64, 1);
         return e;
     },
     480, 120 - 64},
    {"gains_from_all_zero_start_the_chain",
     [] {
         // The two blocks after the zero gains let the chain stop. The next nonzero gains then
         // count as a start, just as the first gains do.
         auto e = playing();
         e->set_gains({});
         play(*e, 480, 2);
         e->set_gains(kLoudGains);
         play(*e, 64, 1);
         return e;
     },
     480, 120 - 64},
    {"a_gain_change_keeps_the_gate_open",
     [] {
         auto e = playing();
         e->set_gains(kOtherGains);
         play(*e, 64, 1);
         return e;
     },
     0, 0},
    {"device_change_that_makes_the_bass_count",
     [] {
         // Only the first two gains are nonzero and the speaker gives them no effect, so the chain
         // first starts with the change to the headphone.
         auto e = Effect::configured();
         e->set_device(AUDIO_DEVICE_OUT_SPEAKER);
         e->set_gains({6, 6, 0, 0, 0, 0, 0, 0, 0, 0});
         play(*e, 480, 2);
         e->set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
         play(*e, 64, 1);
         return e;
     },
     480, 120 - 64},
    {"reset_while_processing",
     [] {
         // No block follows the reset, so the whole hold is still to come.
         auto e = playing();
         e->command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr);
         return e;
     },
     480, 120},
    {"reset_while_the_closing_fade_runs",
     [] {
         // The reset ends the fade at once: gate_pos goes from 100 to 480. The effect is disabled,
         // so no hold is set.
         auto e = playing();
         e->disable();
         play(*e, 100, 1);
         e->command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr);
         return e;
     },
     480, 0},
    {"new_rate_while_processing",
     [] {
         // Both counts scale with the rate: at 96 kHz the fade is 960 frames and the hold 240.
         auto e = playing();
         e->set_config(host::stream_config(96000));
         return e;
     },
     960, 240},
    {"new_rate_while_disabled",
     [] {
         auto e = playing();
         e->disable();
         e->set_config(host::stream_config(96000));
         return e;
     },
     960, 0},
    {"same_rate_keeps_the_gate",
     [] {
         auto e = playing();
         e->set_config(host::stream_config(48000));
         return e;
     },
     0, 0},
    // A muted block passes the input, and the fade moves on all the same.
    {"muted_block_closing",
     [] {
         auto e = playing();
         // 7200 frames of zero amplitude, 150 ms at 48 kHz, bring the effect to the muted state
         // that the next line checks.
         play(*e, 1200, 6, 0.0f);
         EXPECT_EQ(e->context()->mute_state, TESK_EQ_MUTE_MUTED);
         e->disable();
         // 200 samples are 100 stereo frames, which is where gate_pos ends.
         auto block = run_block(*e, std::vector<float>(200, 0.0f));
         EXPECT_EQ(block.result, 0);
         EXPECT_EQ(block.out, std::vector<float>(200, 0.0f));
         return e;
     },
     100, 0},
};

class GateOpenings : public testing::TestWithParam<GateCase> {};

TEST_P(GateOpenings, LeaveTheFadeWhereTheRuleSays) {
    auto effect = GetParam().run();
    EXPECT_EQ(effect->context()->gate_pos, GetParam().gate_pos);
    EXPECT_EQ(effect->context()->gate_hold, GetParam().gate_hold);
}

INSTANTIATE_TEST_SUITE_P(Table, GateOpenings, testing::ValuesIn(kGateCases),
                         support::PrintedName());

struct TailCase {
    uint32_t rate;
    size_t frames;
};

std::ostream &operator<<(std::ostream &os, const TailCase &c) {
    return os << c.rate << " Hz, " << c.frames << " frames";
}

class GateTail : public testing::TestWithParam<TailCase> {};

// After DISABLE every block that begins inside the closing fade answers 0; the first block
// after it answers -61 and is the plain pass-through, as is every block after that.
TEST_P(GateTail, AnswersZeroOverTheFadeThenPassesThrough) {
    const TailCase &c = GetParam();
    auto effect = playing(c.rate);
    ASSERT_EQ(effect->disable(), 0);
    const size_t fade = static_cast<size_t>(fade_frames(c.rate));
    // Rounded up, since a block that only begins inside the fade still counts. At 44.1 kHz with
    // blocks of 100, (441 + 99) / 100 is 5, and the fifth block starts at frame 400.
    const size_t tail_blocks = (fade + c.frames - 1) / c.frames;
    for (size_t b = 0; b < tail_blocks; ++b) {
        SCOPED_TRACE(testing::Message() << "tail block " << b);
        // An ASSERT stops at the first wrong answer; with one-frame blocks at 96 kHz this loop
        // runs 960 times.
        ASSERT_EQ(run_block(*effect, host::noise(c.frames, 0.9f, 7 + b)).result, 0);
    }
    // The position stops at the fade's length even when the blocks overshoot it: 5 blocks of 100
    // frames leave it at 441, not 500.
    EXPECT_EQ(effect->context()->gate_pos, fade_frames(c.rate));
    for (int b = 0; b < 2; ++b) {
        const std::vector<float> in = host::noise(c.frames, 0.9f, 70 + b);
        const auto block = run_block(*effect, in);
        EXPECT_EQ(block.result, -61);
        // run_block fills the output with zeros beforehand, so matching bits show that the input
        // was written there even though the result is not 0.
        EXPECT_TRUE(support::same_bits(block.out, in));
    }
}

// The sizes cover a block equal to the fade, one that does not divide it, one longer than it, and
// a single frame.
INSTANTIATE_TEST_SUITE_P(Table, GateTail,
                         testing::Values(TailCase{48000, 480}, TailCase{48000, 64},
                                         TailCase{44100, 100}, TailCase{44100, 1000},
                                         TailCase{96000, 1}, TailCase{96000, 960}),
                         support::PrintedName());

// A gate that never opened has no tail: the block after DISABLE answers -61, unprocessed. So
// does one shut outside the normal mode, once its fade is over, while an enabled effect answers
// 0 throughout.
TEST(GateTail, NoFadeRunningMeansNoTail) {
    // Nothing is played before the disable, so the gate is still shut from the start and has no
    // fade to run.
    auto never_played = Effect::configured();
    ASSERT_EQ(never_played->disable(), 0);
    const std::vector<float> in = host::noise(256, 0.9f, 3);
    const auto first = run_block(*never_played, in);
    EXPECT_EQ(first.result, -61);
    EXPECT_TRUE(support::same_bits(first.out, in));

    auto in_call = playing();
    ASSERT_EQ(in_call->set_audio_mode(AUDIO_MODE_IN_CALL), 0);
    // This block is exactly as long as the fade, so the gate is shut when it ends, yet the result
    // is 0 because the effect is still enabled.
    EXPECT_EQ(run_block(*in_call, host::noise(480, 0.9f, 4)).result, 0);
    ASSERT_EQ(in_call->context()->gate_pos, 480);
    ASSERT_EQ(in_call->disable(), 0);
    const auto after = run_block(*in_call, in);
    EXPECT_EQ(after.result, -61);
    EXPECT_TRUE(support::same_bits(after.out, in));
}

}  // namespace
