// process runs on the host's audio thread, where a heap call can block on a lock: once a block
// of a given size has passed through the equaliser, no later block of that size may allocate or
// free anything, whatever the host changed in between (gains, device, mode, pause, silence,
// enable and disable, the gate's fades). The first block after a change of size may, as the work
// buffer follows the host's block size, and so may the first block longer than any before it that
// reaches the equaliser, whose channel buffers grow there. PCM dumps are off: they open files by
// design.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reliability/allocation_probe.h"
#include "support/case_names.h"
#include "support/effect_host.h"

namespace {

using host::Effect;
using host::Gains;
using reliability::HeapCalls;
using testing::HasSubstr;
using testing::Not;

struct StreamCase {
    const char *name;
    audio_format_t format;
    uint8_t output_access;
    bool in_place;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

size_t sample_bytes(audio_format_t format) {
    return format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4;
}

// One configured effect and a host that hands it blocks, with the probe armed around process
// alone: the commands run on the host's control side and may allocate.
class AudioThread {
public:
    explicit AudioThread(const StreamCase &stream)
        : stream_(stream),
          effect_(Effect::configured(48000, stream.format, stream.output_access)) {}

    Effect &effect() { return *effect_; }

    // Plays `blocks` blocks of `frames` frames of a signal at `amplitude` (0: digital silence)
    // and returns the heap calls of every block but the first of a new size.
    HeapCalls play(size_t frames, int blocks, float amplitude) {
        HeapCalls calls;
        for (int b = 0; b < blocks; ++b) {
            fill(frames, amplitude);
            const bool first_of_size = frames != last_frames_;
            last_frames_ = frames;
            void *out = stream_.in_place ? in_.data() : out_.data();
            if (first_of_size) {
                effect_->process(in_.data(), out, frames);
                continue;
            }
            reliability::arm_allocation_probe();
            effect_->process(in_.data(), out, frames);
            const HeapCalls block = reliability::disarm_allocation_probe();
            calls.allocations += block.allocations;
            calls.frees += block.frees;
        }
        return calls;
    }

private:
    void fill(size_t frames, float amplitude) {
        const size_t bytes = frames * 2 * sample_bytes(stream_.format);
        in_.resize(bytes);
        out_.resize(bytes);
        std::vector<float> signal = host::noise(frames, amplitude, seed_++);
        if (stream_.format != AUDIO_FORMAT_PCM_FLOAT) {
            for (float &v : signal) v = std::clamp(v, -1.0f, 1.0f);
        }
        for (size_t i = 0; i < signal.size(); ++i) {
            if (stream_.format == AUDIO_FORMAT_PCM_16_BIT) {
                const auto v = static_cast<int16_t>(signal[i] * 32767.0f);
                std::memcpy(&in_[2 * i], &v, sizeof v);
            } else if (stream_.format == AUDIO_FORMAT_PCM_FLOAT) {
                std::memcpy(&in_[4 * i], &signal[i], sizeof(float));
            } else {
                const float scale =
                    stream_.format == AUDIO_FORMAT_PCM_8_24_BIT ? 8388607.0f : 2147483520.0f;
                const auto v = static_cast<int32_t>(signal[i] * scale);
                std::memcpy(&in_[4 * i], &v, sizeof v);
            }
        }
        std::fill(out_.begin(), out_.end(), uint8_t{0});
    }

    StreamCase stream_;
    std::unique_ptr<Effect> effect_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    size_t last_frames_ = 0;
    uint32_t seed_ = 1;
};

class RealtimeAllocation : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { unsetenv("audio_tesk_eq_dump"); }
};

// The probe must see what the library allocates, or the test below would prove nothing.
TEST(RealtimeAllocationProbe, SeesTheLibrarysAllocations) {
    reliability::arm_allocation_probe();
    auto effect = std::make_unique<Effect>();
    effect.reset();
    const HeapCalls calls = reliability::disarm_allocation_probe();
    EXPECT_GE(calls.allocations, 1u);
    EXPECT_GE(calls.frees, 1u);
}

TEST_P(RealtimeAllocation, ProcessAllocatesNothingAfterTheFirstBlockOfASize) {
    // The log stays on: the fades and the timing report log from process.
    AudioThread audio(GetParam());
    Effect &effect = audio.effect();
    const Gains boost = {6, 4, 2, 0, -2, -3, 0, 2, 5, 8};
    const Gains cut = {-8, -6, 0, 0, 3, 3, 0, 0, -4, -9};
    const Gains flat = {};

    struct Step {
        std::string what;
        HeapCalls calls;
    };
    std::vector<Step> steps;
    auto record = [&](std::string what, HeapCalls calls) {
        steps.push_back({std::move(what), calls});
    };

    effect.set_gains(boost);
    record("first gains (design, fade in)", audio.play(1200, 10, 0.5f));
    effect.set_gains(cut);
    record("gain change (design, cross-fade)", audio.play(1200, 10, 0.9f));
    record("hot input into the limiters", audio.play(1200, 10, 3.0f));
    effect.set_device(AUDIO_DEVICE_OUT_SPEAKER);
    record("device change to the speaker", audio.play(1200, 5, 0.5f));
    effect.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
    record("device change back", audio.play(1200, 5, 0.5f));
    effect.pause();
    record("pause: fade out, silence, fade in", audio.play(1200, 8, 0.5f));
    record("silence until muted", audio.play(1200, 10, 0.0f));
    record("sound after muting (fade in)", audio.play(1200, 5, 0.5f));
    effect.set_audio_mode(AUDIO_MODE_IN_CALL);
    record("outside the normal mode", audio.play(1200, 5, 0.5f));
    effect.set_audio_mode(AUDIO_MODE_NORMAL);
    record("back in the normal mode", audio.play(1200, 5, 0.5f));
    effect.disable();
    record("disabled", audio.play(1200, 5, 0.5f));
    effect.enable();
    record("enabled again", audio.play(1200, 5, 0.5f));
    effect.set_gains(flat);
    record("gains to flat (bypass)", audio.play(1200, 5, 0.5f));
    effect.set_gains(boost);
    record("gains back from flat", audio.play(1200, 5, 0.5f));
    record("smaller blocks", audio.play(256, 20, 0.5f));
    effect.disable();
    record("tail in small blocks (the closing fade)", audio.play(256, 1, 0.5f));
    effect.enable();
    record("enabled inside the closing fade", audio.play(256, 5, 0.5f));
    effect.disable();
    record("tail played out, then passed through", audio.play(256, 5, 0.5f));
    effect.enable();
    record("opening fade in small blocks", audio.play(256, 5, 0.5f));
    effect.set_gains(flat);
    record("gains to flat in small blocks", audio.play(256, 5, 0.5f));
    effect.set_gains(boost);
    record("chain started from nothing in small blocks", audio.play(256, 5, 0.5f));
    effect.set_gains(cut);
    record("gain change in larger blocks", audio.play(4096, 20, 0.5f));
    effect.pause();
    record("pause in odd-sized blocks", audio.play(441, 20, 0.5f));
    // Over five seconds of audio at one size: the processing-time report is logged.
    record("timing report", audio.play(1200, 220, 0.5f));

    for (const Step &step : steps) {
        EXPECT_EQ(step.calls.allocations, 0u) << step.what;
        EXPECT_EQ(step.calls.frees, 0u) << step.what;
    }
}

// The audio server sends RESET from its audio thread, after DISABLE: the reset of the engine
// must not touch the heap either, and the stream that resumes after ENABLE allocates nothing.
TEST(RealtimeAllocationReset, ResetAndTheBlocksAfterItMakeNoHeapCall) {
    AudioThread audio({"float", AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, false});
    Effect &effect = audio.effect();
    effect.set_gains({6, 4, 2, 0, -2, -3, 0, 2, 5, 8});
    audio.play(1200, 10, 1.5f);
    effect.disable();
    audio.play(1200, 2, 0.5f);
    reliability::arm_allocation_probe();
    const int32_t result = effect.command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr);
    const HeapCalls reset = reliability::disarm_allocation_probe();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reset.total(), 0u);
    effect.enable();
    EXPECT_EQ(audio.play(1200, 10, 0.5f).total(), 0u);
}

// A block size first seen while the chain did not run (no gains yet, outside the normal mode,
// muted for silence) grows the equaliser's channel buffers only at the first block of that size
// that reaches the equaliser, which logs the new size; every block after it allocates nothing.
struct LateGrowthCase {
    const char *name;
    void (*leave_chain)(Effect &, AudioThread &);
    void (*return_to_chain)(Effect &, AudioThread &);
};

const LateGrowthCase kLateGrowthCases[] = {
    {"no_gains_yet", [](Effect &, AudioThread &) {},
     [](Effect &e, AudioThread &) {
         e.set_gains({6, 4, 2, 0, -2, -3, 0, 2, 5, 8});
     }},
    {"outside_normal_mode",
     [](Effect &e, AudioThread &) {
         e.set_gains({6, 4, 2, 0, -2, -3, 0, 2, 5, 8});
         e.set_audio_mode(AUDIO_MODE_IN_CALL);
     },
     [](Effect &e, AudioThread &) { e.set_audio_mode(AUDIO_MODE_NORMAL); }},
    {"muted_for_silence",
     [](Effect &e, AudioThread &a) {
         e.set_gains({6, 4, 2, 0, -2, -3, 0, 2, 5, 8});
         a.play(1200, 3, 0.5f);
         a.play(1200, 6, 0.0f);
     },
     [](Effect &, AudioThread &) {}},
};

TEST(RealtimeAllocationLateGrowth, EqualiserGrowsAtTheFirstBlockThatReachesIt) {
    for (const LateGrowthCase &c : kLateGrowthCases) {
        SCOPED_TRACE(c.name);
        AudioThread audio({"float", AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, false});
        c.leave_chain(audio.effect(), audio);
        const bool silent = std::string(c.name) == "muted_for_silence";
        host::LogCapture outside;
        const HeapCalls outside_calls = audio.play(2048, 3, silent ? 0.0f : 0.5f);
        EXPECT_THAT(outside.stop(), Not(HasSubstr("io_size")));
        EXPECT_EQ(outside_calls.total(), 0u);

        c.return_to_chain(audio.effect(), audio);
        host::LogCapture growth;
        const HeapCalls growth_calls = audio.play(2048, 1, 0.5f);
        EXPECT_THAT(growth.stop(), HasSubstr("D/ORLO_TESK: eq_wrapper_process: io_size 2048\n"));
        EXPECT_GT(growth_calls.total(), 0u);
        EXPECT_EQ(audio.play(2048, 3, 0.5f).total(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RealtimeAllocation,
    testing::Values(
        StreamCase{"float", AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, false},
        StreamCase{"float_accumulate", AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE,
                   false},
        StreamCase{"float_in_place", AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, true},
        StreamCase{"pcm16", AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_WRITE, false},
        StreamCase{"pcm16_accumulate", AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE,
                   false},
        StreamCase{"q8_23", AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE, false},
        StreamCase{"pcm32", AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false}),
    support::PrintedName());

}  // namespace
