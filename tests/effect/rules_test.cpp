// The small exported rules, called directly: the loudspeaker bass rule, the audio mode test, the
// processing gate and the comparison of gain arrays.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "effect/interface.h"

namespace {

TEST(UpdateGains, OnlyTheLoudspeakerAloneFlattensTheTwoLowestBands) {
    struct Case {
        // Unsigned, because 0x80000002 does not fit a signed 32-bit integer.
        uint32_t device;
        bool flat_bass;
    };
    // The rule compares the whole mask with the speaker's value instead of testing a bit: the
    // speaker joined with the earpiece or a headphone expects a plain copy.
    const Case cases[] = {
        {AUDIO_DEVICE_NONE, false},
        {AUDIO_DEVICE_OUT_EARPIECE, false},
        {AUDIO_DEVICE_OUT_SPEAKER, true},
        {AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_EARPIECE, false},
        {AUDIO_DEVICE_OUT_WIRED_HEADSET, false},
        {AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_WIRED_HEADPHONE, false},
        {0x80000002u, false},
    };
    // Bands 0 and 1 are non-zero so that flattening differs from copying, and the distinct values
    // expose a band copied to the wrong place.
    float user[10] = {-1.5f, 2.5f, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        float gains[10];
        // NaN equals nothing, itself included, so a band that update_gains leaves unwritten fails
        // its check below.
        for (float &g : gains) g = std::numeric_limits<float>::quiet_NaN();
        update_gains(gains, user, static_cast<audio_devices_t>(c.device));
        EXPECT_EQ(gains[0], c.flat_bass ? 0.0f : -1.5f);
        EXPECT_EQ(gains[1], c.flat_bass ? 0.0f : 2.5f);
        for (int band = 2; band < 10; ++band) EXPECT_EQ(gains[band], user[band]) << band;
        // The caller's array must keep its bass gains even when the output is flattened.
        EXPECT_EQ(user[0], -1.5f);
        EXPECT_EQ(user[1], 2.5f);
    }
}

TEST(AudioMode, OnlyNormalIsSupported) {
    // Starting below zero catches a test written as mode <= 0.
    for (int mode = -2; mode <= 6; ++mode) {
        EXPECT_EQ(is_support_audiomode(static_cast<audio_mode_t>(mode)), mode == 0) << mode;
    }
}

TEST(ProcessingGate, NormalModeEnabledAndConfiguredBitZero) {
    struct Case {
        int32_t mode;
        uint8_t enabled;
        uint8_t configured;
        bool gate;
    };
    // Configured 3 passes and 2 fails, so bit 0 decides and the value as a whole does not. Enabled
    // 2 fails, so the flag must be exactly 1, not merely non-zero.
    const Case cases[] = {
        {0, 1, 1, true},  {0, 1, 3, true},  {0, 1, 2, false},  {0, 0, 1, false},
        {0, 2, 1, false}, {1, 1, 1, false}, {-1, 1, 1, false}, {2, 1, 1, false},
    };
    for (const Case &c : cases) {
        // Without int() a uint8_t would print as a character.
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", enabled " << int(c.enabled)
                                        << ", configured " << int(c.configured));
        tesk_eq_context_t ctx;
        // Zeroing first keeps stack garbage out of the fields that the case does not set.
        std::memset(&ctx, 0, sizeof ctx);
        ctx.audio_mode = static_cast<audio_mode_t>(c.mode);
        ctx.enabled = c.enabled;
        ctx.configured = c.configured;
        EXPECT_EQ(is_support_effect(&ctx), c.gate);
    }
}

TEST(GainsChanged, TrueAtTheFirstBandWhoseFloatDiffersFromTheInteger) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<int> ints;
        std::vector<float> floats;
        bool changed;
    };
    // Comparing as integers would miss changes: 1.5 truncates to 1, and 2.999 rounds to 3.
    // Comparing bytes would report one for -0.0.
    const std::vector<Case> cases = {
        {"equal", {0, 1, -2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, -2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"last band differs",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5f},
         true},
        {"first band differs",
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {2.999f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true},
        {"minus zero equals zero", std::vector<int>(10, 0), std::vector<float>(10, -0.0f), false},
        {"NaN is never equal", std::vector<int>(10, 0), {0, 0, 0, 0, nan, 0, 0, 0, 0, 0}, true},
        // The integer is converted to float first: 2^24 + 1 becomes 2^24.
        {"integer rounded to float",
         {16777217, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {16777216.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so these copies supply mutable pointers. No length goes with them, so
        // each row must hold ten values.
        std::vector<int> ints = c.ints;
        std::vector<float> floats = c.floats;
        EXPECT_EQ(is_gains_changed(ints.data(), floats.data()), c.changed);
    }
}

}  // namespace
