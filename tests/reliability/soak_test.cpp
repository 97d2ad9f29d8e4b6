// Long runs, as fast as the machine goes: a scripted host plays TESK_EQ_SOAK_SECONDS of audio
// (60 by default; 3600 for the full hour) at 48 kHz through one effect while it changes gains,
// device, audio mode and block size, pauses and disables at random moments (seed
// TESK_EQ_SOAK_SEED). No block may come out with a NaN or an infinity, or above the bound the
// chain guarantees, and the heap may not grow. Then ten thousand instances are created, used
// and released, and the heap must be back where it was.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "dynamics/sample_limit.h"
#include "reliability/allocation_probe.h"
#include "reliability/scripted_session.h"
#include "support/effect_host.h"

namespace {

using reliability::BlockRecord;

// The peak limiter and the fades hold every processed sample within kSampleLimit. A cross-fade
// blends two signals in single precision: its result may stray from the larger of the two by a
// rounding step or two.
constexpr float kBlendSlack = 4.0f * 0x1p-24f;

uint64_t env_or(const char *name, uint64_t fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

class Soak : public testing::Test {
protected:
    // The script logs a few lines a second; an hour of them helps nobody.
    static void SetUpTestSuite() { setenv("ANDROID_LOG_TAGS", "*:s", 1); }
};

// The first fault of a block, or an empty string.
std::string check_block(const BlockRecord &b) {
    // A disabled effect answers 0 over its tail, the gate's closing fade, then -61.
    const int32_t expected_result = b.enabled || (b.closing && b.result == 0) ? 0 : -61;
    if (b.result != expected_result) {
        return "process returned " + std::to_string(b.result) + ", expected " +
               std::to_string(expected_result);
    }
    const float bound =
        b.steady_chain ? kSampleLimit : std::max(kSampleLimit, b.input_peak) + kBlendSlack;
    for (size_t i = 0; i < b.frames * 2; ++i) {
        const float v = b.output[i];
        if (!std::isfinite(v)) return "sample " + std::to_string(i) + " is not finite";
        if (std::fabs(v) > bound) {
            return "sample " + std::to_string(i) + " = " + std::to_string(v) + " beyond " +
                   std::to_string(bound) + (b.steady_chain ? " (steady chain)" : "");
        }
        // Outside the processing gate, once its fade is over, the block passes through as it
        // came.
        if (!b.processing && !b.closing && v != b.input[i]) {
            return "sample " + std::to_string(i) + " changed while not processing";
        }
    }
    return {};
}

TEST_F(Soak, ScriptedHostForLongRun) {
    const uint64_t seconds = env_or("TESK_EQ_SOAK_SECONDS", 60);
    const auto seed = static_cast<uint32_t>(env_or("TESK_EQ_SOAK_SEED", 20260624));
    reliability::SessionOptions options;
    options.seed = seed;
    options.max_frames = 6000;
    reliability::ScriptedSession session(options);

    const uint64_t total_frames = seconds * options.rate;
    // The heap is compared like for like: after the first block of the largest size that the
    // settled chain ran, when every buffer has reached its largest size (the equaliser's grow at
    // the first such block that reaches it, which a session starting with all gains flat meets
    // only later), and after the last block of that size.
    size_t heap_after_warm_up = 0;
    size_t heap_at_largest_block = 0;
    uint64_t blocks = 0, steady_blocks = 0, passed_through = 0;
    while (session.frames_played() < total_frames) {
        const BlockRecord &b = session.step();
        ++blocks;
        if (b.frames == options.max_frames) {
            const size_t heap = reliability::heap_in_use();
            if (heap_after_warm_up == 0 && b.steady_chain) heap_after_warm_up = heap;
            if (heap_after_warm_up != 0) heap_at_largest_block = heap;
        }
        steady_blocks += b.steady_chain;
        passed_through += !b.processing;
        const std::string fault = check_block(b);
        ASSERT_TRUE(fault.empty())
            << "block " << blocks << " (" << b.frames << " frames, at " << session.frames_played()
            << " frames, seed " << seed << "): " << fault;
    }
    RecordProperty("audio_seconds", std::to_string(seconds));
    RecordProperty("blocks", std::to_string(blocks));
    RecordProperty("heap_after_warm_up", std::to_string(heap_after_warm_up));
    EXPECT_GT(steady_blocks, blocks / 4) << "the script rarely let the chain settle";
    EXPECT_GT(passed_through, 0u) << "the script never left the processing gate";
    EXPECT_LE(heap_at_largest_block, heap_after_warm_up + 1024)
        << "heap grew from " << heap_after_warm_up << " to " << heap_at_largest_block << " bytes";
}

TEST_F(Soak, TenThousandInstancesLeaveTheHeapAsItWas) {
    const host::Gains gains = {3, 2, 1, 0, -1, -2, 0, 1, 2, 3};
    const std::vector<float> signal = host::noise(480, 0.5f, 7);
    auto use_one_instance = [&](int i) {
        auto effect = host::Effect::configured(i % 2 == 0 ? 48000 : 44100);
        std::vector<float> in = signal, out(signal.size());
        effect->process(in, out);
        effect->set_gains(gains);
        effect->process(in, out);
        effect->pause();
        effect->process(in, out);
    };
    // The first instances settle what the process keeps once (the library's loading, the
    // test framework's own bookkeeping).
    for (int i = 0; i < 20; ++i) use_one_instance(i);
    const size_t before = reliability::heap_in_use();
    for (int i = 0; i < 10000; ++i) use_one_instance(i);
    const size_t after = reliability::heap_in_use();
    EXPECT_LE(after, before + 1024) << "heap grew from " << before << " to " << after << " bytes";
}

}  // namespace
