/*
 * Plays a script of commands and audio around one event and judges the recording against its own
 * input and two reference runs. The event table supplies the script: a lead, the event, and
 * optionally a gap followed by second commands. The steady twin plays the final settings over the
 * whole length, while the fresh twin is created at the check point and starts there in the stream.
 * Block and command positions kept in the recording turn script steps into frame numbers, and
 * every comparison depends on these.
 */
#include "frame/gate_properties.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace gate_test {
namespace {

constexpr double kLeadMs = 300;
constexpr double kTailMs = 150;
constexpr float kStepMargin = 0.05f;

// The count doubles as an index into command_frame, which has entries for commands but not for
// playback. In "disable" the lead holds set_gains, enable and a play, so the count is 2 and entry
// 2 is the frame of the DISABLE itself.
std::size_t commands_in(const std::vector<Step> &steps) {
    return static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const Step &s) { return s.op != Step::Play; }));
}

bool same_frames(const std::vector<float> &a, std::size_t a_first, const std::vector<float> &b,
                 std::size_t b_first, std::size_t frames) {
    // Samples are interleaved stereo, hence the factor 2. Comparing bytes is stricter than ==: 0.0
    // and -0.0 count as different. The caller must keep both ranges inside their vectors.
    return std::memcmp(&a[2 * a_first], &b[2 * b_first], 2 * frames * sizeof(float)) == 0;
}

// The first frame from `first` on where two recordings differ, or -1.
long first_different_frame(const std::vector<float> &a, std::size_t a_first,
                           const std::vector<float> &b, std::size_t b_first, std::size_t frames) {
    for (std::size_t k = 0; k < frames; ++k) {
        // The value returned is an offset from the two starting frames, not a frame number in
        // either recording.
        if (!same_frames(a, a_first + k, b, b_first + k, 1)) return static_cast<long>(k);
    }
    return -1;
}

// The first block from frame `first` on whose result is not 0 while it begins before frame
// `answers_until`, or not -61 from there on; empty if there is none.
std::string first_unexpected_result(const Recording &rec, std::size_t first,
                                    std::size_t answers_until) {
    for (std::size_t b = 0; b < rec.results.size(); ++b) {
        const std::size_t start = rec.block_start[b];
        if (start < first) continue;
        // A block is judged by its first frame alone. With answers_until 1000 and blocks of 480,
        // the block at 960 must still return 0 although it runs past 1000, and the one at 1440
        // must return -61.
        const int32_t expected = start < answers_until ? 0 : -61;
        if (rec.results[b] != expected) {
            return "block at frame " + std::to_string(start) + ": " +
                   std::to_string(rec.results[b]) + ", not " + std::to_string(expected);
        }
    }
    return "";
}

}  // namespace

const std::vector<EventCase> &event_cases() {
    // Gains and device in each row describe the state after all commands, since the steady twin is
    // set up from them. "device_makes_bass_count" therefore names the headphone although its lead
    // starts on the speaker.
    static const std::vector<EventCase> table = {
        {"disable",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {disable()},
         0,
         {},
         EventCase::PassesAfterFade},
        {"disable_reset_enable",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {disable()},
         60,
         {reset(), enable()},
         EventCase::LikeFreshTwin},
        {"disable_enable",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {disable()},
         60,
         {enable()},
         EventCase::HoldsInput},
        {"enable_inside_the_fade",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {disable()},
         3,
         {enable()},
         EventCase::LikeSteadyTwin},
        {"audio_mode_out_and_back",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {mode(2)},
         60,
         {mode(0)},
         EventCase::HoldsInput},
        {"gains_from_zero",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs / 2), set_gains(kFlat), play(kLeadMs / 2)},
         {set_gains(kLoud)},
         0,
         {},
         EventCase::HoldsInput},
        {"device_makes_bass_count",
         kBassOnly,
         kHeadphone,
         {device(kSpeaker), set_gains(kBassOnly), enable(), play(kLeadMs)},
         {device(kHeadphone)},
         0,
         {},
         EventCase::HoldsInput},
        {"first_gains",
         kLoud,
         kHeadphone,
         {enable(), play(kLeadMs)},
         {set_gains(kLoud)},
         0,
         {},
         EventCase::LikeFreshTwin},
        {"reset_while_playing",
         kLoud,
         kHeadphone,
         {set_gains(kLoud), enable(), play(kLeadMs)},
         {reset()},
         0,
         {},
         EventCase::LikeFreshTwin,
         true},
    };
    return table;
}

void check_event(Kind kind, const EventCase &c, int rate, std::size_t block, Signal signal) {
    const Stream stream{rate, block, signal, false};
    std::vector<Step> script = c.lead;
    script.insert(script.end(), c.at_event.begin(), c.at_event.end());
    // Second commands are played only when there is a gap; with gap_ms 0 they would be ignored.
    if (c.gap_ms > 0) {
        script.push_back(play(c.gap_ms));
        script.insert(script.end(), c.at_second.begin(), c.at_second.end());
    }
    script.push_back(play(kTailMs));

    auto used = make_target(kind);
    const Recording rec = play_script(*used, stream, script);
    const std::size_t frames = rec.out.size() / 2;
    const std::size_t event = rec.command_frame[commands_in(c.lead)];
    // With second commands the chain's restart is judged where they take effect, so the index also
    // skips the event's own commands.
    const std::size_t check_at =
        c.gap_ms > 0 ? rec.command_frame[commands_in(c.lead) + c.at_event.size()] : event;
    const std::size_t look = static_cast<std::size_t>(look_ahead(rate));
    const std::size_t fade = static_cast<std::size_t>(fade_length(rate));
    // The step checks begin at the frame before the event, so the event may not be frame 0.
    ASSERT_GE(event, 1u);
    // The unsigned differences below would wrap around if the recording ended before the
    // look-ahead and the fade were over.
    ASSERT_GT(frames, check_at + look + fade + block);

    auto steady = make_target(kind);
    // The twin is given whole blocks, so its length matches only if the script's playback also
    // came out as a multiple of the block size.
    const Recording twin = play_script(*steady, stream,
                                       {device(c.device), set_gains(c.gains), enable(),
                                        play_blocks(static_cast<int>(frames / block))});
    ASSERT_EQ(twin.out.size(), rec.out.size());
    auto fresh = make_target(kind);
    const Recording late =
        play_script_from(*fresh, stream,
                         {device(c.device), set_gains(c.gains), enable(),
                          play_blocks(static_cast<int>((frames - check_at) / block))},
                         check_at);

    // No click.
    std::vector<float> wet = twin.out;
    // The steady twin never restarts, so from the check point on its signal is replaced by the
    // fresh twin's. The jump at the seam then counts as part of the processed signal's own steps.
    if (c.restarts_while_playing) std::copy(late.out.begin(), late.out.end(), &wet[2 * check_at]);
    const float out_step = largest_step(rec.out, event - 1, frames);
    const float dry_step = largest_step(rec.in, event - 1, frames);
    const float wet_step = largest_step(wet, event - 1, frames);
    // For example, with an input step of 0.10 and a processed step of 0.30, the output may step by
    // up to 0.35.
    EXPECT_LE(out_step, std::max(dry_step, wet_step) + kStepMargin)
        << "input's own step " << dry_step << ", processed signal's " << wet_step;

    // No dropout.
    for (std::size_t k = 0; k < frames; ++k) {
        // Both channels must be zero for a frame to count as silent, and the scan covers the lead
        // as well as the event. It stops at the first hit, so a long dropout gives one failure.
        if (rec.out[2 * k] == 0.0f && rec.out[2 * k + 1] == 0.0f) {
            ADD_FAILURE() << "frame " << k << " is silent (event at frame " << event << ")";
            break;
        }
    }

    // No audio from before the event.
    switch (c.check) {
        case EventCase::PassesAfterFade: {
            const std::size_t faded = event + fade;
            EXPECT_TRUE(same_frames(rec.out, faded, rec.in, faded, frames - faded));
            EXPECT_EQ(first_unexpected_result(rec, event, faded), "");
            break;
        }
        case EventCase::LikeFreshTwin: {
            EXPECT_EQ(first_different_frame(rec.out, check_at, late.out, 0, frames - check_at), -1)
                << "frames after " << check_at;
            break;
        }
        case EventCase::HoldsInput:
            // Only the look-ahead's frames are compared, because after them the processed signal
            // may come in.
            EXPECT_EQ(first_different_frame(rec.out, check_at, rec.in, check_at, look), -1)
                << "frames after " << check_at;
            break;
        case EventCase::LikeSteadyTwin: {
            // The output is compared only after the look-ahead and a full fade have passed since
            // the second commands, when no input should be mixed in any more.
            const std::size_t open = check_at + look + fade;
            EXPECT_EQ(first_different_frame(rec.out, open, twin.out, open, frames - open), -1)
                << "frames after " << open;
            // Passing the full length as the limit demands 0 from every block, so the short
            // DISABLE must never show up as -61.
            EXPECT_EQ(first_unexpected_result(rec, 0, frames), "");
            break;
        }
    }
}

}  // namespace gate_test
