// EFFECT_CMD_RESET as the audio server sends it: after DISABLE, once process has answered
// -ENODATA, and before a later ENABLE. The engine starts over as a freshly created effect with
// the same configuration, device, mode and gains would, while the command itself still answers
// nothing, and the context (but for the gate's fade, which starts over too) and the
// equaliser's buffers stay as they are.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eq/eq_wrapper.h"
#include "support/bits.h"
#include "support/effect_host.h"

namespace {

using support::same_bits;

constexpr uint8_t kGuard = 0xA5;
const host::Gains kLoudGains = {9, 6, 3, 0, 4, 6, 0, 3, 8, 10};
const host::Gains kOtherGains = {-4, 2, 0, 5, -6, 0, 3, 0, -2, 6};

std::vector<uint8_t> context_bytes(const host::Effect &effect) {
    const auto *p = reinterpret_cast<const uint8_t *>(effect.context());
    return {p, p + sizeof(tesk_eq_context_t)};
}

// The context's bytes with the gate's fade left out, which RESET starts over.
std::vector<uint8_t> context_bytes_but_gate(const host::Effect &effect) {
    tesk_eq_context_t copy;
    std::memcpy(&copy, effect.context(), sizeof copy);
    copy.gate_pos = 0;
    copy.gate_hold = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(&copy);
    return {p, p + sizeof copy};
}

const eq_wrapper_t &wrapper_of(const host::Effect &effect) {
    return *static_cast<const eq_wrapper_t *>(effect.context()->eq_wrapper);
}

struct ResetCase {
    const char *name;
    uint32_t rate;
    uint32_t device;
    size_t frames;
    host::Gains gains_at_reset;  // sent while disabled when they differ from kLoudGains
    bool disable_first;          // false: RESET arrives while the effect is still enabled
};

const ResetCase kResetCases[] = {
    {"48k, 480 frames", 48000, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 480, kLoudGains, true},
    {"48k, 64 frames", 48000, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 64, kLoudGains, true},
    {"96k, 64 frames, speaker", 96000, AUDIO_DEVICE_OUT_SPEAKER, 64, kLoudGains, true},
    {"44.1k, 441 frames, gains changed while disabled", 44100, AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
     441, kOtherGains, true},
    {"48k, 1200 frames, flat gains", 48000, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 1200, host::Gains{},
     true},
    {"48k, 256 frames, while enabled", 48000, AUDIO_DEVICE_OUT_SPEAKER, 256, kLoudGains, false},
};

// After loud audio (limiters and RMS pair working, band filters ringing), DISABLE, RESET and
// ENABLE give exactly the output of a new effect that was given the same commands.
TEST(Reset, EngineStartsOverLikeANewEffect) {
    for (const ResetCase &c : kResetCases) {
        SCOPED_TRACE(c.name);
        auto used = host::Effect::configured(c.rate);
        ASSERT_EQ(used->set_device(c.device), 0);
        ASSERT_EQ(used->set_gains(kLoudGains), 0);
        for (uint32_t block = 0; block < 40; ++block) {
            std::vector<float> loud = host::noise(c.frames, 1.4f, 100 + block);
            std::vector<float> out(loud.size());
            ASSERT_EQ(used->process(loud, out), 0);
        }
        if (c.disable_first) {
            // The host plays the tail out (the gate's closing fade) until the first -61.
            ASSERT_EQ(used->disable(), 0);
            int32_t result = 0;
            for (int block = 0; result == 0; ++block) {
                ASSERT_LT(block, 100);
                std::vector<float> tail = host::noise(c.frames, 1.4f, 99 + block);
                std::vector<float> out(tail.size());
                result = used->process(tail, out);
            }
            ASSERT_EQ(result, -61);
        }
        ASSERT_EQ(used->set_gains(c.gains_at_reset), 0);

        const std::vector<uint8_t> context_before = context_bytes_but_gate(*used);
        const uint32_t io_size = wrapper_of(*used).io_size;
        const float *left_buffer = wrapper_of(*used).left;
        std::vector<uint8_t> reply(64, kGuard);
        uint32_t reply_size = 4;
        host::LogCapture log;
        EXPECT_EQ(used->command(EFFECT_CMD_RESET, 0, nullptr, &reply_size, reply.data()), 0);
        EXPECT_EQ(log.stop(), "");
        EXPECT_EQ(reply, std::vector<uint8_t>(64, kGuard));
        EXPECT_EQ(reply_size, 4u);
        EXPECT_EQ(context_bytes_but_gate(*used), context_before);
        // The gate starts over on the unprocessed signal, held for the look-ahead while the
        // effect is processing.
        EXPECT_EQ(used->context()->gate_pos, static_cast<int32_t>(c.rate / 100));
        EXPECT_EQ(used->context()->gate_hold,
                  c.disable_first ? 0 : static_cast<int32_t>(c.rate / 400));
        EXPECT_EQ(wrapper_of(*used).io_size, io_size);
        EXPECT_EQ(wrapper_of(*used).left, left_buffer);
        if (c.disable_first) {
            ASSERT_EQ(used->enable(), 0);
        }

        auto fresh = host::Effect::configured(c.rate);
        ASSERT_EQ(fresh->set_device(c.device), 0);
        ASSERT_EQ(fresh->set_gains(c.gains_at_reset), 0);
        EXPECT_EQ(wrapper_of(*used).state, wrapper_of(*fresh).state);
        for (uint32_t block = 0; block < 30; ++block) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const float amplitude = block % 3 == 0 ? 1.2f : 0.3f;
            std::vector<float> in = host::noise(c.frames, amplitude, 500 + block);
            std::vector<float> in_copy = in;
            std::vector<float> out_used(in.size()), out_fresh(in.size());
            ASSERT_EQ(used->process(in, out_used), 0);
            ASSERT_EQ(fresh->process(in_copy, out_fresh), 0);
            ASSERT_TRUE(same_bits(out_used, out_fresh));
        }
    }
}

// Before any configuration there is no engine: RESET still answers 0 and touches nothing.
TEST(Reset, WithoutAnEqualiserChangesNothing) {
    host::Effect effect;
    ASSERT_EQ(effect.set_gains(kLoudGains), 0);
    const std::vector<uint8_t> before = context_bytes(effect);
    host::LogCapture log;
    EXPECT_EQ(effect.command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(log.stop(), "");
    EXPECT_EQ(context_bytes(effect), before);
}

}  // namespace
