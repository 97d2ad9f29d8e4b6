// Switching the effect off and on in the middle of a file (--disable-at, --enable-at): the tool
// plays the effect's tail out, so the output fades between the processed and the unprocessed
// signal without a click, and once the tail is over the input comes out unchanged.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 72000;
constexpr uint64_t kFadeFrames = kRate / 100;
// What the output's own largest step may exceed the larger of the unprocessed and processed
// signals' by: far below the cut a host that stops at DISABLE makes (about 0.5 here).
constexpr double kStepMargin = 0.05;

// The largest sample-to-sample step on either channel over frames [from, to).
double largest_step(const std::vector<float> &stereo, std::size_t from, std::size_t to) {
    double step = 0.0;
    for (std::size_t frame = std::max<std::size_t>(from, 1); frame < to; ++frame)
        for (std::size_t side = 0; side < 2; ++side)
            step = std::max(step, std::fabs(static_cast<double>(stereo[2 * frame + side]) -
                                            stereo[2 * (frame - 1) + side]));
    return step;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b, std::size_t from,
               std::size_t to) {
    return std::memcmp(a.data() + 2 * from, b.data() + 2 * from, (to - from) * 2 * sizeof(float)) ==
           0;
}

struct SwitchCase {
    const char *name;
    std::size_t block;
    std::string disable_at;
    std::string enable_at;
    bool passes_through;  // the tail ends before the ENABLE
};
void PrintTo(const SwitchCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqSwitch : public TeskEqTool, public ::testing::WithParamInterface<SwitchCase> {};

// A loud two-tone signal whose processed form lags the unprocessed by the look-ahead (2.5 ms, a
// half period of the 1 kHz tone apart), so any cut between them is a large step.
TEST_P(TeskEqSwitch, FadesOffAndOnWithoutAClickAndPassesTheInputThroughAfterTheTail) {
    const SwitchCase &c = GetParam();
    const std::vector<double> tone = sine(kRate, kFrames, 1000.0, 0.3);
    const std::vector<double> low = sine(kRate, kFrames, 80.0, 0.25);
    std::vector<double> stereo;
    for (std::size_t i = 0; i < kFrames; ++i)
        stereo.insert(stereo.end(), {tone[i] + low[i], 0.8 * tone[i] - low[i]});
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kRate, stereo);
    const std::vector<float> dry(stereo.begin(), stereo.end());

    const ToolRun result =
        run({"process", path("in.wav"), path("out.wav"), "--gains", gains_text(kLift), "--block",
             std::to_string(c.block), "--disable-at", c.disable_at, "--enable-at", c.enable_at,
             "--json", "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report["effect"]["switched_off"].size(), 1u) << result.out;
    const auto &off = report["effect"]["switched_off"][0];
    EXPECT_EQ(off["option"], "--disable-at " + c.disable_at);
    const auto from = off["from_frame"].get<std::size_t>();
    const auto to = off["to_frame"].get<std::size_t>();
    EXPECT_EQ(from % c.block, 0u);
    EXPECT_EQ(to % c.block, 0u);

    const std::vector<float> out = read_samples<float>(path("out.wav"), AUDIO_FORMAT_PCM_FLOAT);
    ASSERT_EQ(out.size(), dry.size());
    const std::vector<float> wet = library_output(dry, Stream{AUDIO_FORMAT_PCM_FLOAT,
                                                              kRate,
                                                              c.block,
                                                              false,
                                                              AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                                              kLift,
                                                              {}});

    // Up to the switch, the processed signal itself.
    EXPECT_TRUE(same_bits(out, wet, 0, from));
    if (c.passes_through) {
        // The tail covers the 10 ms fade in whole blocks; after it, until ENABLE, the input.
        const auto tail = off["tail_frames"].get<uint64_t>();
        EXPECT_GE(tail, kFadeFrames);
        EXPECT_LT(tail, kFadeFrames + c.block);
        EXPECT_EQ(off["tail_blocks"].get<uint64_t>() * c.block, tail);
        const auto through = off["passed_through_from_frame"].get<std::size_t>();
        EXPECT_EQ(through, from + tail);
        EXPECT_TRUE(same_bits(out, dry, through, to));
    } else {
        EXPECT_TRUE(off["passed_through_from_frame"].is_null());
    }

    // No click at either switch, and no frame of silence the input does not have.
    const double own = std::max(largest_step(dry, 0, kFrames), largest_step(wet, 0, kFrames));
    EXPECT_LE(largest_step(out, 0, kFrames), own + kStepMargin);
    for (std::size_t frame = from; frame < kFrames; ++frame) {
        if (dry[2 * frame] == 0.0f && dry[2 * frame + 1] == 0.0f) continue;
        ASSERT_TRUE(out[2 * frame] != 0.0f || out[2 * frame + 1] != 0.0f) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, TeskEqSwitch,
                         ::testing::Values(SwitchCase{"blocks_of_240", 240, "0.5", "1", true},
                                           SwitchCase{"blocks_of_960", 960, "0.5", "1", true},
                                           SwitchCase{"blocks_of_17", 17, "0.31", "0:01.02", true},
                                           SwitchCase{"on_again_inside_the_fade", 64, "0.5",
                                                      "0.505", false}),
                         support::PrintedName());

// Without the effect's tail the summary says so, and after the last switch off the effect stays
// off to the end.
TEST_F(TeskEqTool, SummarySaysWhenTheEffectWasOff) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate,
                test_signal(2, kRate, kRate));
    const ToolRun result = run({"process", path("in.wav"), path("out.wav"), "--gains",
                                gains_text(kLift), "--disable-at", "0.2", "--enable-at", "0.4",
                                "--disable-at", "0.6", "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out,
                HasSubstr("effect:  off from 0.200 s to 0.400 s (--disable-at 0.2): tail 960 "
                          "frames in 1 block, passed through from 0.220 s\n"));
    EXPECT_THAT(result.out, HasSubstr("effect:  off from 0.600 s to the end (--disable-at 0.6)"));
}

}  // namespace
