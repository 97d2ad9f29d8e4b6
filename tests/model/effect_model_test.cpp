// The effect model's processing gate walked through by hand: its length and hold per rate, the
// openings, the turn back inside a closing fade, the tail of blocks that still answer 0, and the
// gate moving through muted blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/effect_model.h"

namespace {

constexpr model::Gains kLoud = {4, 3, 1, 0, 0, 0, 0, 1, 2, 3};

std::vector<float> loud(std::size_t frames) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % 7 < 3 ? 0.6f : -0.5f) + 0.01f * i;
    return v;
}

// One block; the output is also compared with the input when `passes` is set.
int32_t block(model::Effect &e, std::size_t frames, bool silent = false, bool passes = false) {
    std::vector<float> in = silent ? std::vector<float>(frames * 2, 0.0f) : loud(frames);
    std::vector<float> out(in.size(), 5.0f);
    const int32_t result = e.process(in.data(), out.data(), frames);
    if (passes) {
        EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
    }
    return result;
}

struct Gate {
    int pos, hold;
};
void expect_gate(const model::Effect &e, Gate g) {
    EXPECT_EQ(e.gate_pos, g.pos);
    EXPECT_EQ(e.gate_hold, g.hold);
}

TEST(EffectModelGate, LengthAndHoldPerRate) {
    model::Effect fresh;
    expect_gate(fresh, {480, 0});
    const struct {
        uint32_t rate;
        int length, hold;
    } rates[] = {{44100, 441, 110},
                 {48000, 480, 120},
                 {88200, 882, 220},
                 {96000, 960, 240},
                 {32000, 320, 0}};  // 32 kHz: the equaliser passes through, nothing to hold
    for (const auto &r : rates) {
        model::Effect e;
        ASSERT_EQ(e.set_config(r.rate), 0);
        ASSERT_EQ(e.enable(), 0);
        EXPECT_EQ(e.gate_length(), r.length);
        expect_gate(e, {r.length, r.hold});
    }
}

TEST(EffectModelGate, OpensClosesTurnsBackAndAnswersOverTheTail) {
    model::Effect e;
    ASSERT_EQ(e.set_config(48000), 0);
    e.set_gains(kLoud);
    expect_gate(e, {480, 0});  // closed: a new wrapper leaves it shut
    ASSERT_EQ(e.enable(), 0);
    expect_gate(e, {480, 120});
    // 120 frames held, then one step a frame.
    EXPECT_EQ(block(e, 240), 0);
    expect_gate(e, {360, 0});
    EXPECT_EQ(block(e, 240), 0);
    EXPECT_EQ(block(e, 240), 0);
    expect_gate(e, {0, 0});

    // DISABLE: the blocks that begin inside the fade still answer 0.
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 240), 0);
    expect_gate(e, {240, 0});
    EXPECT_EQ(block(e, 240), 0);
    expect_gate(e, {480, 0});
    EXPECT_EQ(block(e, 240, false, true), -61);

    // Reopened from wholly closed: the hold first.
    ASSERT_EQ(e.enable(), 0);
    expect_gate(e, {480, 120});
    EXPECT_EQ(block(e, 64), 0);
    expect_gate(e, {480, 56});
    // Closed again during the hold: nothing to fade, the input passes.
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 64, false, true), -61);
    expect_gate(e, {480, 56});
    ASSERT_EQ(e.enable(), 0);
    expect_gate(e, {480, 120});
    for (int i = 0; i < 3; ++i) block(e, 240);
    expect_gate(e, {0, 0});

    // Reopened inside a closing fade: it turns back from where it is.
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 100), 0);
    expect_gate(e, {100, 0});
    ASSERT_EQ(e.enable(), 0);
    expect_gate(e, {100, 0});
    EXPECT_EQ(block(e, 60), 0);
    expect_gate(e, {40, 0});

    // RESET and a new rate reopen while processing, and shut the gate otherwise.
    e.reset();
    expect_gate(e, {480, 120});
    ASSERT_EQ(e.set_config(44100), 0);
    expect_gate(e, {441, 110});
    ASSERT_EQ(e.set_config(44100), 0);  // same rate: the wrapper and the gate stay
    expect_gate(e, {441, 110});
    for (int i = 0; i < 3; ++i) block(e, 240);
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 100), 0);
    e.reset();
    expect_gate(e, {441, 0});
    EXPECT_EQ(block(e, 100, false, true), -61);
    ASSERT_EQ(e.disable(), -38);
    ASSERT_EQ(e.enable(), 0);
    for (int i = 0; i < 3; ++i) block(e, 240);
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 100), 0);
    ASSERT_EQ(e.set_config(48000), 0);
    expect_gate(e, {480, 0});
}

TEST(EffectModelGate, AudioModeAndTheChainStartingOpenIt) {
    model::Effect e;
    ASSERT_EQ(e.set_config(48000), 0);
    ASSERT_EQ(e.enable(), 0);
    for (int i = 0; i < 3; ++i) block(e, 240);
    expect_gate(e, {0, 0});
    // The first gains start an instance from nothing: reopened in that block.
    e.set_gains(kLoud);
    EXPECT_EQ(block(e, 100), 0);
    expect_gate(e, {480, 20});
    for (int i = 0; i < 3; ++i) block(e, 240);
    // Out of the normal mode and back inside the fade: turned back.
    e.set_audio_mode(2);
    EXPECT_EQ(block(e, 200), 0);
    expect_gate(e, {200, 0});
    e.set_audio_mode(0);
    expect_gate(e, {200, 0});
    for (int i = 0; i < 2; ++i) block(e, 240);
    // Gains to all zero and back: the new instance starts from nothing again.
    e.set_gains({});
    block(e, 240);
    expect_gate(e, {0, 0});
    e.set_gains(kLoud);
    block(e, 100);
    expect_gate(e, {480, 20});
}

TEST(EffectModelGate, MutedBlocksMoveTheGate) {
    model::Effect e;
    ASSERT_EQ(e.set_config(48000), 0);
    e.set_gains(kLoud);
    ASSERT_EQ(e.enable(), 0);
    for (int i = 0; i < 4; ++i) block(e, 240);
    // Silence: 5000 frames to the mute.
    for (int i = 0; i < 21; ++i) block(e, 240, true);
    ASSERT_EQ(e.mute_state, 2);
    ASSERT_EQ(e.disable(), 0);
    EXPECT_EQ(block(e, 240, true, true), 0);
    expect_gate(e, {240, 0});
    EXPECT_EQ(block(e, 240, true, true), 0);
    EXPECT_EQ(block(e, 240, true, true), -61);
    ASSERT_EQ(e.enable(), 0);
    EXPECT_EQ(block(e, 200, true, true), 0);
    expect_gate(e, {400, 0});
    EXPECT_EQ(block(e, 200, true, true), 0);
    expect_gate(e, {200, 0});
}

}  // namespace
