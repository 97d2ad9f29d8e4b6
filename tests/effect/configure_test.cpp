// Stream configuration through EFFECT_CMD_SET_CONFIG: the checks in their order with their
// messages, the rate line, reuse and rebuild of the EQ wrapper, the dump switch and the timing
// window.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effect/log_lines.h"
#include "eq/eq_wrapper.h"
#include "support/effect_host.h"
#include "support/scoped.h"

namespace {

using effect_test::line;
using testing::HasSubstr;
using testing::Not;

// The context holds the wrapper as an untyped pointer, so the tests cast it here. Call this again
// after each set_config instead of keeping the result, because a configuration at a new rate
// replaces the wrapper.
const eq_wrapper_t *wrapper_of(const host::Effect &effect) {
    return static_cast<const eq_wrapper_t *>(effect.context()->eq_wrapper);
}

// Copies the ten band gains into a vector so that EXPECT_EQ compares values, not addresses. The
// pointer must have at least ten floats behind it.
std::vector<float> gains_of(const float *gains) {
    return {gains, gains + 10};
}

// Gives the whole struct as raw bytes, so a comparison covers each field, including ones a test
// does not name, and any padding too.
std::vector<uint8_t> bytes_of(const effect_config_t &config) {
    const auto *p = reinterpret_cast<const uint8_t *>(&config);
    return {p, p + sizeof config};
}

// Builds the expected debug line from the input side of the requested configuration, not from what
// the context has stored. It therefore also fits a refused request, whose values never reach the
// context.
std::string configure_line(const host::Effect &effect, const effect_config_t &config) {
    return line('D', "configure %p format:%d, channels:%d, samplingRate:%d",
                static_cast<void *>(effect.context()), config.inputCfg.format,
                static_cast<int>(config.inputCfg.channels),
                static_cast<int>(config.inputCfg.samplingRate));
}

// Refusals in the order of the checks: the first failing check names the message. After a
// refusal `configured` is 0 and the previous configuration, format and wrapper stand.
TEST(Configure, RefusesInTheOrderOfTheChecksWithTheirMessages) {
    const std::string channels = "configure: channels configure error";
    const std::string access = "configure: accessMode configure error";
    const std::string format = "configure: format configure error";
    struct Case {
        const char *name;
        std::function<void(effect_config_t &)> change;
        std::string message;
    };
    // Each case spoils a configuration that would otherwise pass. Cases that break several rules
    // at once pin the order of the checks: channels, then access mode, then format.
    const std::vector<Case> cases = {
        {"mono input", [](effect_config_t &c) { c.inputCfg.channels = 1; }, channels},
        {"mono output", [](effect_config_t &c) { c.outputCfg.channels = 1; }, channels},
        {"5.1 input", [](effect_config_t &c) { c.inputCfg.channels = 0x3F; }, channels},
        {"mono input, write access, formats differ",
         [](effect_config_t &c) {
             // Breaks all three rules together; the channels message must win.
             c.inputCfg.channels = 1;
             c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
             c.outputCfg.format = AUDIO_FORMAT_PCM_FLOAT;
         },
         channels},
        {"input access write",
         [](effect_config_t &c) { c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE; }, access},
        {"input access accumulate",
         [](effect_config_t &c) { c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_ACCUMULATE; },
         access},
        {"output access read",
         [](effect_config_t &c) { c.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ; }, access},
        {"output access 3", [](effect_config_t &c) { c.outputCfg.accessMode = 3; }, access},
        {"output access 6", [](effect_config_t &c) { c.outputCfg.accessMode = 6; }, access},
        {"input access write, formats differ",
         [](effect_config_t &c) {
             // The channels are good here, so of the two broken rules the access mode is the one
             // reported.
             c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
             c.outputCfg.format = AUDIO_FORMAT_PCM_FLOAT;
         },
         access},
        {"16-bit in, float out",
         [](effect_config_t &c) { c.outputCfg.format = AUDIO_FORMAT_PCM_FLOAT; }, format},
        {"both 8-bit",
         [](effect_config_t &c) {
             // Both sides agree, so a check for equal formats alone would let this through. The
             // format itself has to be refused.
             c.inputCfg.format = c.outputCfg.format = AUDIO_FORMAT_PCM_8_BIT;
         },
         format},
        {"both packed 24-bit",
         [](effect_config_t &c) {
             c.inputCfg.format = c.outputCfg.format = AUDIO_FORMAT_PCM_24_BIT_PACKED;
         },
         format},
        {"both format 0", [](effect_config_t &c) { c.inputCfg.format = c.outputCfg.format = 0; },
         format},
        {"both format 7", [](effect_config_t &c) { c.inputCfg.format = c.outputCfg.format = 7; },
         format},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh effect for each case keeps the state left by one refusal out of the next.
        host::Effect effect;
        // The accepted rate of 44100 differs both from the 48000 set at creation and from the
        // 96000 requested below, so a refused request that leaked into the context would show up
        // in the rate check.
        const effect_config_t accepted = host::stream_config(44100, AUDIO_FORMAT_PCM_16_BIT);
        ASSERT_EQ(effect.set_config(accepted), 0);
        ASSERT_EQ(effect.last_reply(), 0);
        const void *wrapper = effect.context()->eq_wrapper;

        effect_config_t config = host::stream_config(96000, AUDIO_FORMAT_PCM_16_BIT);
        c.change(config);
        // Capture starts after the accepted configuration so that its lines stay out of the
        // comparison.
        host::LogCapture log;
        EXPECT_EQ(effect.set_config(config), 0);
        // The whole log is compared, not a part of it. The request moves from 44100 to 96000 and
        // still no rate line may appear, so a refusal has to come before the rate is reported.
        EXPECT_EQ(log.stop(), configure_line(effect, config) + line('W', "%s", c.message.c_str()));
        // The command itself returns 0 even on a refusal; the error, -22 (-EINVAL), travels in the
        // reply. A caller has to look at both.
        EXPECT_EQ(effect.last_reply(), -22);
        EXPECT_EQ(effect.context()->configured, 0);
        EXPECT_EQ(effect.context()->format, AUDIO_FORMAT_PCM_16_BIT);
        EXPECT_EQ(bytes_of(effect.context()->config), bytes_of(accepted));
        // Compares addresses: the very same wrapper object must survive, not an equal one built
        // anew.
        EXPECT_EQ(effect.context()->eq_wrapper, wrapper);
        EXPECT_EQ(effect.context()->sample_rate, 44100u);
    }
}

TEST(Configure, AcceptsTheFourFormatsAndBothOutputModes) {
    struct Case {
        audio_format_t format;
        uint8_t output_access;
    };
    // Each format is paired with one output mode, so both modes are covered without running all
    // eight combinations.
    const Case cases[] = {
        {AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
        {AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << ", access " << int(c.output_access));
        host::Effect effect;
        effect_config_t config = host::stream_config(48000, c.format, c.output_access);
        config.inputCfg.mask = 0;  // the mask is not consulted
        config.outputCfg.mask = 0;
        ASSERT_EQ(effect.set_config(config), 0);
        EXPECT_EQ(effect.last_reply(), 0);
        EXPECT_EQ(effect.context()->configured, 1);
        EXPECT_EQ(effect.context()->format, c.format);
        // The configuration is stored just as it was sent, with the zeroed masks left at 0 and not
        // filled in.
        EXPECT_EQ(bytes_of(effect.context()->config), bytes_of(config));
        ASSERT_NE(wrapper_of(effect), nullptr);
        EXPECT_EQ(wrapper_of(effect)->sample_rate, 48000);
    }
}

// The info line: a rate that differs between the sides or from the stored rate (48000 at
// creation); the input side's rate governs.
TEST(Configure, LogsTheRateLineOnlyForAChangedOrUnequalRate) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> earlier;  // accepted before, input/output
        uint32_t in_rate;
        uint32_t out_rate;
        bool rate_line;
    };
    // The stored rate is that of the last accepted configuration. After 44100, a second 44100 is
    // silent while 48000 logs again, although 48000 was the rate at creation. With 48000 in and
    // 44100 out the input equals the stored rate, so only the inequality between the sides causes
    // the line.
    const Case cases[] = {
        {"first at 48000", {}, 48000, 48000, false},
        {"first at 44100", {}, 44100, 44100, true},
        {"48000 in, 44100 out", {}, 48000, 44100, true},
        {"44100 in, 48000 out", {}, 44100, 48000, true},
        {"44100 again", {{44100, 44100}}, 44100, 44100, false},
        {"back to 48000", {{44100, 44100}}, 48000, 48000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::Effect effect;
        // These run before the capture starts, so their own rate lines cannot satisfy or spoil the
        // check below.
        for (auto [in, out] : c.earlier) {
            effect_config_t config = host::stream_config(in);
            config.outputCfg.samplingRate = out;
            ASSERT_EQ(effect.set_config(config), 0);
        }
        effect_config_t config = host::stream_config(c.in_rate);
        config.outputCfg.samplingRate = c.out_rate;
        host::LogCapture log;
        ASSERT_EQ(effect.set_config(config), 0);
        const std::string logged = log.stop();
        EXPECT_EQ(effect.last_reply(), 0);
        // The line carries the input rate: 44100 in and 48000 out must log 44100.
        const std::string rate_line = line('I', "configure: samplingRate configure %u", c.in_rate);
        if (c.rate_line) {
            EXPECT_THAT(logged, HasSubstr(rate_line));
        } else {
            // Looks for the fixed part of the message only, so a rate line with any number in it
            // fails the test.
            EXPECT_THAT(logged, Not(HasSubstr("samplingRate configure")));
        }
        EXPECT_EQ(effect.context()->sample_rate, c.in_rate);
        EXPECT_EQ(wrapper_of(effect)->sample_rate, static_cast<int32_t>(c.in_rate));
    }
}

TEST(Configure, FirstConfigurationLogsExactlyItsTwoLines) {
    host::Effect effect;
    const effect_config_t config = host::stream_config(48000);
    host::LogCapture log;
    // 48000 equals the rate stored at creation, so no rate line comes between the two expected
    // ones. The dumpPCM 0 in the second line needs the dump variable to be unset, or to read as 0,
    // in the environment of the test run.
    ASSERT_EQ(effect.set_config(config), 0);
    EXPECT_EQ(log.stop(),
              configure_line(effect, config) +
                  line('D', "init: %p dumpPCM 0", static_cast<void *>(effect.context())));
}

// Same rate: the wrapper stays as it is, running state and all; the timing window restarts.
// New rate: a new wrapper for it, loaded with user_gains after the speaker rule.
TEST(Init, KeepsTheWrapperOnTheSameRateAndRebuildsItOnANewOne) {
    auto effect = host::Effect::configured(48000);
    ASSERT_EQ(effect->set_gains({4, 4, 4, 4, 4, 4, 4, 4, 4, 4}), 0);
    auto block = host::sine(480, 1000, 48000, 0.05f);
    // A new wrapper starts in the fade-in state; processing a block is what brings it to running
    // before the device changes.
    ASSERT_EQ(effect->process(block, block), 0);
    const void *wrapper = effect->context()->eq_wrapper;
    ASSERT_EQ(wrapper_of(*effect)->state, EQ_STATE_RUNNING);
    ASSERT_EQ(effect->set_device(AUDIO_DEVICE_OUT_SPEAKER),
              0);  // pushed at once: a cross-fade waits
    ASSERT_EQ(wrapper_of(*effect)->state, EQ_STATE_CROSSFADE);
    auto *ctx = effect->context();
    // Distinct non-zero marks make the reset visible for each field by itself.
    ctx->stat_loops = 11;
    ctx->stat_frames = 12;
    ctx->stat_total_us = 13;
    ctx->stat_max_us = 14;
    ctx->stat_window_frames = 15;

    ASSERT_EQ(effect->set_config(host::stream_config(48000, AUDIO_FORMAT_PCM_16_BIT)), 0);
    EXPECT_EQ(effect->last_reply(), 0);
    EXPECT_EQ(ctx->eq_wrapper, wrapper);
    // A rebuilt wrapper would be in fade-in, so the pending cross-fade shows that the running
    // state was left alone.
    EXPECT_EQ(wrapper_of(*effect)->state, EQ_STATE_CROSSFADE);
    EXPECT_EQ(ctx->stat_loops, 0);
    EXPECT_EQ(ctx->stat_frames, 0);
    EXPECT_EQ(ctx->stat_total_us, 0);
    EXPECT_EQ(ctx->stat_max_us, 0);
    // 5 * 48000 = 240000 frames, a window of five seconds at the stream rate.
    EXPECT_EQ(ctx->stat_window_frames, 240000);

    struct Rebuild {
        uint32_t rate;
        uint32_t device;
        std::vector<float> handed;
    };
    // Keep neighbouring rates different, starting from the 48000 above: a row that repeated the
    // previous rate would keep the old wrapper and test no rebuild. The speaker alone zeroes the
    // two lowest bands; the speaker together with the earpiece, or the headset, gets all ten gains
    // of 4.
    const Rebuild rebuilds[] = {
        {44100, AUDIO_DEVICE_OUT_SPEAKER, {0, 0, 4, 4, 4, 4, 4, 4, 4, 4}},
        {96000, AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_EARPIECE, std::vector<float>(10, 4)},
        {88200, AUDIO_DEVICE_OUT_WIRED_HEADSET, std::vector<float>(10, 4)},
        {48000, AUDIO_DEVICE_OUT_SPEAKER, {0, 0, 4, 4, 4, 4, 4, 4, 4, 4}},
    };
    for (const Rebuild &r : rebuilds) {
        SCOPED_TRACE(r.rate);
        // The device is set while the old wrapper is still in place, so the new one must receive
        // the gains through the rebuild. The 4s returning after a row with zeros show that the
        // user's gains were not overwritten by the speaker rule.
        ASSERT_EQ(effect->set_device(r.device), 0);
        ctx->stat_loops = 11;
        ASSERT_EQ(effect->set_config(host::stream_config(r.rate)), 0);
        EXPECT_EQ(effect->last_reply(), 0);
        ASSERT_NE(wrapper_of(*effect), nullptr);
        EXPECT_EQ(wrapper_of(*effect)->sample_rate, static_cast<int32_t>(r.rate));
        EXPECT_EQ(wrapper_of(*effect)->state, EQ_STATE_FADE_IN);
        EXPECT_EQ(gains_of(wrapper_of(*effect)->gains), r.handed);
        // The context's own gains hold what was handed to the wrapper, after the speaker rule, not
        // what the user set.
        EXPECT_EQ(gains_of(ctx->gains), r.handed);
        EXPECT_EQ(ctx->sample_rate, r.rate);
        EXPECT_EQ(ctx->stat_loops, 0);
        EXPECT_EQ(ctx->stat_window_frames, static_cast<int32_t>(5 * r.rate));
    }
}

// The wrapper itself cannot be made to fail without an allocation seam. A rate the equaliser
// does not support still yields a wrapper (in bypass), which counts as a work context.
TEST(Init, UnsupportedRateGivesABypassWrapperAndReplyZero) {
    // 44099 and 96001 lie one step off the supported rates 44100 and 96000, so a neighbouring
    // value must not be rounded to a supported one.
    for (uint32_t rate : {8000u, 44099u, 96001u, 192000u}) {
        SCOPED_TRACE(rate);
        host::Effect effect;
        host::LogCapture log;
        ASSERT_EQ(effect.set_config(host::stream_config(rate)), 0);
        EXPECT_THAT(log.stop(), Not(HasSubstr("no work context")));
        EXPECT_EQ(effect.last_reply(), 0);
        EXPECT_EQ(effect.context()->configured, 1);
        ASSERT_NE(wrapper_of(effect), nullptr);
        EXPECT_EQ(wrapper_of(effect)->state, EQ_STATE_BYPASS);
        // The timing window follows the requested rate even in bypass: 8000 gives 40000 frames.
        EXPECT_EQ(effect.context()->stat_window_frames, static_cast<int32_t>(5 * rate));
        EXPECT_THAT(effect.status(), HasSubstr("sid: 17  en: 0"));
    }
}

// The dump switch is read at every configuration from audio.tesk.eq.dump (on the host the
// variable audio_tesk_eq_dump).
TEST(Init, ReadsTheDumpPropertyAtEveryConfiguration) {
    struct Case {
        const char *value;  // null: unset
        int32_t dump_pcm;
    };
    // Leading digits count and the rest is dropped, so "12x" gives 12, while text without leading
    // digits gives 0. The closing unset case follows 12 and shows that an earlier value does not
    // linger.
    const Case cases[] = {
        {nullptr, 0}, {"1", 1}, {"abc", 0}, {"", 0}, {"0", 0}, {"12x", 12}, {nullptr, 0},
    };
    // One effect serves all cases at a constant rate, so from the second case on the switch has to
    // be read even though the wrapper is kept.
    host::Effect effect;
    const support::ScopedEnv dump("audio_tesk_eq_dump", std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        // The variable must change before set_config, since the value is picked up during that
        // call.
        dump.set(c.value == nullptr ? std::nullopt : std::optional<std::string>(c.value));
        host::LogCapture log;
        ASSERT_EQ(effect.set_config(host::stream_config(48000)), 0);
        const std::string logged = log.stop();
        EXPECT_EQ(effect.context()->dump_pcm, c.dump_pcm);
        EXPECT_THAT(logged, HasSubstr(line('D', "init: %p dumpPCM %d",
                                           static_cast<void *>(effect.context()), c.dump_pcm)));
    }
}

}  // namespace
