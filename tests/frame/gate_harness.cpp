/*
 * Plays scripts of commands and audio blocks on an effect and records what comes out, with the
 * real library and the model behind one Target interface. play_on_both gives a new target of each
 * kind the same script, so that the two recordings line up frame by frame. play_script_from does
 * the work: it sends the first configuration, device and mode, then carries out the steps in
 * order, making each block's input from its position in the signal and appending input, output and
 * result to the Recording. Commands take no frames; only Play steps move the position on.
 */
#include "frame/gate_harness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "model/effect_model.h"
#include "support/effect_host.h"

namespace gate_test {

// The product must stay in float. 0.0025f lies slightly below 0.0025, and float rounding brings
// 48000 back to exactly 120, where the same product in double would be cut to 119. 44100 gives
// 110.25, cut to 110.
int look_ahead(int rate) {
    return static_cast<int>(static_cast<float>(rate) * 0.0025f);
}

// The lower bound keeps the fade at one frame or more for rates under 100, where the division
// gives 0.
int fade_length(int rate) {
    return std::max(1, rate / 100);
}

namespace {

// Every command's status is checked here, so a refused command fails the test where it happens and
// does not surface later as a puzzling difference from the model.
class LibraryTarget : public Target {
public:
    // INIT goes out in the constructor so that it precedes any configuration a script sends.
    LibraryTarget() {
        uint32_t reply_size = sizeof(int32_t);
        int32_t reply = 0;
        EXPECT_EQ(effect_.command(EFFECT_CMD_INIT, 0, nullptr, &reply_size, &reply), 0);
    }
    void config(uint32_t rate, bool accumulate) override {
        EXPECT_EQ(effect_.set_config(host::stream_config(
                      rate, AUDIO_FORMAT_PCM_FLOAT,
                      accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE)),
                  0);
        // The status of the call and the value the effect writes as its reply are separate
        // results; both have to be 0 for the configuration to count as accepted.
        EXPECT_EQ(effect_.last_reply(), 0);
    }
    void enable() override { EXPECT_EQ(effect_.enable(), 0); }
    void disable() override { EXPECT_EQ(effect_.disable(), 0); }
    void gains(const Gains &g, uint32_t bytes) override {
        // Only `bytes` bytes go into the block, so 8 sends the first two gains and 40 sends all
        // ten.
        std::vector<uint8_t> block = host::param_block(TESK_EQ_SET_GAINS, g.data(), bytes);
        uint32_t reply_size = sizeof(int32_t);
        // Starts at -1 so that a reply the effect never writes fails the check below.
        int32_t reply = -1;
        EXPECT_EQ(effect_.command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()),
                                  block.data(), &reply_size, &reply),
                  0);
        EXPECT_EQ(reply, 0);
    }
    void device(uint32_t d) override { EXPECT_EQ(effect_.set_device(d), 0); }
    void mode(int32_t m) override { EXPECT_EQ(effect_.set_audio_mode(m), 0); }
    void pause() override { EXPECT_EQ(effect_.pause(), 0); }
    void reset() override {
        EXPECT_EQ(effect_.command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr), 0);
    }
    int32_t process(const std::vector<float> &in, std::vector<float> &out) override {
        std::vector<float> input = in;  // the host's input buffer may be written
        // The vectors hold interleaved stereo, hence half as many frames as samples. `out` is
        // passed on as it is, because in accumulate mode its earlier contents are part of the
        // result.
        return effect_.process(input.data(), out.data(), in.size() / 2);
    }

private:
    host::Effect effect_;
};

class ModelTarget : public Target {
public:
    void config(uint32_t rate, bool accumulate) override {
        EXPECT_EQ(effect_.set_config(rate, accumulate), 0);
    }
    void enable() override { EXPECT_EQ(effect_.enable(), 0); }
    void disable() override { EXPECT_EQ(effect_.disable(), 0); }
    // The model takes the gains and the byte count directly, with no parameter block around them,
    // so partial gains reach it with the same meaning as in the library.
    void gains(const Gains &g, uint32_t bytes) override {
        effect_.set_gains_bytes(g.data(), bytes);
    }
    void device(uint32_t d) override { effect_.set_device(d); }
    void mode(int32_t m) override { effect_.set_audio_mode(m); }
    void pause() override { effect_.pause(); }
    void reset() override { effect_.reset(); }
    int32_t process(const std::vector<float> &in, std::vector<float> &out) override {
        return effect_.process(in.data(), out.data(), in.size() / 2);
    }
    // Covers the latest block only, so it has to be read after each process call and before the
    // next.
    std::vector<uint8_t> gate_mixed() const override { return effect_.gate_mixed; }

private:
    model::Effect effect_;
};

// A reproducible uniform value in [-1, 1) for one sample.
float hashed_noise(std::size_t frame, int channel) {
    // frame * 2 + channel numbers every sample once. The added constant matters for sample 0: the
    // steps below turn 0 into 0, which would make the first value exactly -1.
    uint64_t x = frame * 2 + static_cast<uint64_t>(channel) + 0x9E3779B97F4A7C15ull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The shift leaves 24 bits. Dividing by 8388608, which is 2^23, gives 0 up to just under 2,
    // and subtracting 1 gives the range. Every such value fits a float exactly, so the last cast
    // loses nothing.
    return static_cast<float>(static_cast<double>(x >> 40) / 8388608.0 - 1.0);
}

// The envelope moves between 0.5 and 1, and the sine amplitudes add up to 0.77. With 0.04 of noise
// the sum stays within 0.81, so the input is below full scale before any gain is applied.
float music(int rate, std::size_t frame, int channel) {
    const double t = static_cast<double>(frame) / rate;
    const double two_pi = 2.0 * std::numbers::pi;
    // Offsets the phases of the second channel so that the channels differ; the 3960 Hz partial
    // leaves it out and is the same in both.
    const double shift = channel * 0.7;
    const double envelope = 0.75 + 0.25 * std::sin(two_pi * 1.7 * t + shift);
    const double v = 0.30 * std::sin(two_pi * 55.0 * t + shift) +
                     0.22 * std::sin(two_pi * 220.0 * t + 0.3 + shift) +
                     0.12 * std::sin(two_pi * 1320.0 * t + shift) +
                     0.08 * std::sin(two_pi * 3960.0 * t + 1.1) +
                     0.05 * std::sin(two_pi * 9000.0 * t + shift);
    return static_cast<float>(envelope * v + 0.04 * hashed_noise(frame, channel));
}

// Never exactly zero, so that a frame of exact silence in the output stands out.
float never_zero(float v) {
    // The comparison also holds for negative zero, so both zeros are replaced.
    return v == 0.0f ? 1e-5f : v;
}

// The gap of MusicWithGap, in seconds.
constexpr double kGapStart = 0.15;
constexpr double kGapEnd = 0.40;

// Uses the rate the signal is made at, even after a script has configured another. The least is
// one block: 1 ms at 48 kHz is 48 frames, which rounds to 0 blocks of 480, so one block of 10 ms
// is played.
int blocks_for(const Stream &run, double ms) {
    const double frames = ms * run.rate / 1000.0;
    return std::max(1, static_cast<int>(std::lround(frames / static_cast<double>(run.block))));
}

// Not its own inverse for every rate: 96000 goes to 48000 and then to 44100. Returning to the
// start of the run therefore needs ConfigFirst.
int other_rate(int rate) {
    return rate == 48000 ? 44100 : 48000;
}

}  // namespace

std::unique_ptr<Target> make_target(Kind kind) {
    if (kind == Kind::Library) return std::make_unique<LibraryTarget>();
    return std::make_unique<ModelTarget>();
}

std::vector<float> signal_frames(Signal signal, int rate, std::size_t first, std::size_t frames) {
    std::vector<float> out(frames * 2);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t k = 0; k < frames; ++k) {
        // The position is counted from the start of the signal, not of the block, so no phase is
        // carried over between calls.
        const std::size_t frame = first + k;
        for (int c = 0; c < 2; ++c) {
            float v = 0.0f;
            if (signal == Signal::Tone) {
                const double t = static_cast<double>(frame) / rate;
                v = static_cast<float>(0.8 * std::sin(two_pi * 1000.0 * t + 0.1 + 0.5 * c));
            } else {
                // Serves both Music and MusicWithGap; the gap is cut out further down.
                v = music(rate, frame, c);
            }
            // Has to come before the gap. In the other order the zeros of the gap would be raised
            // to 1e-5 and there would be no true silence to mute on.
            v = never_zero(v);
            if (signal == Signal::MusicWithGap) {
                const double t = static_cast<double>(frame) / rate;
                // The start belongs to the gap and the end does not: at 48 kHz frames 7200 to
                // 19199 are zero, 250 ms in all.
                if (t >= kGapStart && t < kGapEnd) v = 0.0f;
            }
            out[2 * k + c] = v;
        }
    }
    return out;
}

std::vector<float> prior_output(int rate, std::size_t first, std::size_t frames) {
    std::vector<float> out(frames * 2);
    for (std::size_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(first + k) / rate;
        const float v = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 300.0 * t));
        out[2 * k] = v;
        // The right channel is the left one negated, so output added to the wrong channel gives a
        // different sum.
        out[2 * k + 1] = -v;
    }
    return out;
}

Step play(double ms) {
    return {Step::Play, ms};
}
Step play_blocks(int blocks) {
    // A count of 0 means "use ms" when the step is played, and ms is 0 here, so play_blocks(0)
    // still plays one block.
    return {Step::Play, 0, {}, 0, blocks};
}
Step enable() {
    return {Step::Enable};
}
Step disable() {
    return {Step::Disable};
}
Step set_gains(const Gains &gains) {
    // sizeof on the reference gives the size of the array itself, so the step carries the byte
    // count of all the gains.
    return {Step::SetGains, 0, gains, sizeof gains};
}
Step set_leading_gains(const Gains &gains, uint32_t bytes) {
    // The step keeps the whole array; only the byte count in `value` limits what the target is
    // sent.
    return {Step::SetGains, 0, gains, static_cast<int32_t>(bytes)};
}
Step device(uint32_t device) {
    return {Step::Device, 0, {}, static_cast<int32_t>(device)};
}
Step mode(int32_t mode) {
    return {Step::Mode, 0, {}, mode};
}
Step pause() {
    return {Step::Pause};
}
Step reset() {
    return {Step::Reset};
}
Step config_same() {
    return {Step::ConfigSame};
}
Step config_other() {
    return {Step::ConfigOther};
}
Step config_first() {
    return {Step::ConfigFirst};
}

Recording play_script(Target &target, const Stream &run, const std::vector<Step> &script) {
    return play_script_from(target, run, script, 0);
}

Recording play_script_from(Target &target, const Stream &run, const std::vector<Step> &script,
                           std::size_t skip) {
    Recording rec;
    // The configuration comes first, then a known device and mode, so that every script starts
    // from the same state whatever the target's defaults are.
    target.config(static_cast<uint32_t>(run.rate), run.accumulate);
    target.device(kHeadphone);
    target.mode(0);
    int rate = run.rate;  // the stream's rate as last configured; the signal keeps its own
    // Frames played so far in this recording. `skip` is left out of it, so it indexes the recorded
    // vectors directly, while the signal is read at skip + frame.
    std::size_t frame = 0;
    for (const Step &step : script) {
        // Noted before the command is sent. Commands in a row share one frame, that of the next
        // block: set_gains and enable ahead of the first play both record 0.
        if (step.op != Step::Play) rec.command_frame.push_back(frame);
        switch (step.op) {
            case Step::Play:
                for (int b = 0, n = step.blocks != 0 ? step.blocks : blocks_for(run, step.ms);
                     b < n; ++b) {
                    const std::size_t first = skip + frame;
                    std::vector<float> in = signal_frames(run.signal, run.rate, first, run.block);
                    // When accumulating, the output starts with known contents to add to.
                    // Otherwise it starts at -7, far outside the input's range, so a sample that
                    // process leaves unwritten stands out.
                    std::vector<float> out = run.accumulate
                                                 ? prior_output(run.rate, first, run.block)
                                                 : std::vector<float>(in.size(), -7.0f);
                    rec.block_start.push_back(frame);
                    rec.results.push_back(target.process(in, out));
                    rec.in.insert(rec.in.end(), in.begin(), in.end());
                    rec.out.insert(rec.out.end(), out.begin(), out.end());
                    // The library reports nothing here, so its recording keeps gate_mixed empty;
                    // the model's is built up block by block.
                    const std::vector<uint8_t> mixed = target.gate_mixed();
                    rec.gate_mixed.insert(rec.gate_mixed.end(), mixed.begin(), mixed.end());
                    frame += run.block;
                }
                break;
            case Step::Enable: target.enable(); break;
            case Step::Disable: target.disable(); break;
            case Step::SetGains: target.gains(step.gains, static_cast<uint32_t>(step.value)); break;
            case Step::Device: target.device(static_cast<uint32_t>(step.value)); break;
            case Step::Mode: target.mode(step.value); break;
            case Step::Pause: target.pause(); break;
            case Step::Reset: target.reset(); break;
            case Step::ConfigSame:
                target.config(static_cast<uint32_t>(rate), run.accumulate);
                break;
            case Step::ConfigOther:
                // The new rate is remembered, so a later ConfigSame repeats it and another
                // ConfigOther moves on from it. The signal goes on at run.rate without a break.
                rate = other_rate(rate);
                target.config(static_cast<uint32_t>(rate), run.accumulate);
                break;
            case Step::ConfigFirst:
                rate = run.rate;
                target.config(static_cast<uint32_t>(rate), run.accumulate);
                break;
        }
    }
    return rec;
}

void for_each_run(const std::function<void(int rate, std::size_t block)> &check) {
    for (int rate : kRates) {
        for (std::size_t block : kBlocks) {
            // The trace lasts for one call of `check`. A fatal assertion inside `check` leaves
            // only that call, so the remaining pairs still run.
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << block << " frames");
            check(rate, block);
        }
    }
}

BothRecordings play_on_both(const Scenario &s, int rate, std::size_t block) {
    const Stream run{rate, block, s.signal, s.accumulate};
    auto library = make_target(Kind::Library);
    auto model = make_target(Kind::Model);
    // A braced list is evaluated from left to right, so the library plays the whole script before
    // the model starts. They share no target, only the script and the stream.
    return {play_script(*library, run, s.script), play_script(*model, run, s.script)};
}

// The table is built on the first call and kept until the program ends, so callers may hold
// references to its rows.
const std::vector<Scenario> &scenarios() {
    // Scripts played both replacing and accumulating into the output.
    static const std::vector<Step> on_off = {set_gains(kLoud), enable(),  play(150),
                                             disable(),        play(60),  enable(),
                                             play(150),        disable(), play(60)};
    // Enabled while no gains are set, so the chain starts during playback, stops when the gains go
    // flat and then starts a second time.
    static const std::vector<Step> from_zero = {
        enable(),         play(100), set_gains(kLoud), play(150),
        set_gains(kFlat), play(100), set_gains(kLoud), play(150)};
    // The two flags are accumulate and stays_open; a row that uses disable() or mode() must leave
    // the second false. Short plays depend on the block size: at 48 kHz play(3) is 144 frames,
    // which gives 2 blocks of 64 and stays inside the 10 ms fade, but one block of 960 runs past
    // its end.
    static const std::vector<Scenario> table = {
        {"enable_disable", Signal::Music, false, false, on_off},
        {"enable_disable_accumulating", Signal::Music, true, false, on_off},
        {"disable_reset_enable",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(150), disable(), play(60), reset(), enable(),
          play(150)}},
        {"gains_changed_while_disabled_then_reset",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(120), disable(), play(30), set_gains(kOther), reset(),
          enable(), play(120)}},
        {"enable_inside_the_closing_fade",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(150), disable(), play(3), enable(), play(100), disable(),
          play(1), enable(), play(100), disable(), play(7), reset(), enable(), play(100)}},
        {"disable_while_holding",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(100), disable(), play(50), enable(), play(1), disable(),
          play(20), enable(), play(100)}},
        {"audio_mode_out_and_back",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(150), mode(2), play(60), mode(0), play(100), mode(3),
          play(2), mode(0), play(100), disable(), mode(2), play(5), enable(), mode(0), play(100)}},
        {"gains_from_zero", Signal::Music, false, true, from_zero},
        {"gains_from_zero_accumulating", Signal::Music, true, true, from_zero},
        {"device_makes_bass_count",
         Signal::Music,
         false,
         true,
         {device(kSpeaker), set_gains(kBassOnly), enable(), play(100), device(kHeadphone),
          play(150), device(kSpeaker), play(100), device(kHeadphone), play(100)}},
        {"first_gains_before_playback",
         Signal::Music,
         false,
         true,
         {set_gains(kLoud), enable(), play(200)}},
        {"reset_while_playing",
         Signal::Music,
         false,
         true,
         {set_gains(kLoud), enable(), play(150), reset(), play(150), reset(), play(2), reset(),
          play(100)}},
        {"gain_cross_fades",
         Signal::Music,
         false,
         true,
         {set_gains(kLoud), enable(), play(150), set_gains(kOther), play(50), set_gains(kLoud),
          play(1), set_gains(kOther), play(100), set_gains(kFlat), play(50), set_gains(kLoud),
          play(60), set_leading_gains(kOther, 8), play(100)}},
        {"pause",
         Signal::Music,
         false,
         true,
         {set_gains(kLoud), enable(), play(150), pause(), play(200), pause(), play(5), pause(),
          play(150)}},
        {"pause_across_the_closing_fade",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(150), pause(), disable(), play(50), enable(), play(40),
          pause(), play(2), disable(), play(3), enable(), play(150)}},
        {"silence_muting",
         Signal::MusicWithGap,
         false,
         true,
         {set_gains(kLoud), enable(), play(600)}},
        {"silence_muting_across_closing_fades",
         Signal::MusicWithGap,
         false,
         false,
         {set_gains(kLoud), enable(), play(240), disable(), play(10), enable(), play(20), disable(),
          play(40), enable(), play(20), disable(), play(5), enable(), play(300)}},
        {"rate_change",
         Signal::Music,
         false,
         true,
         {set_gains(kLoud), enable(), play(150), config_other(), play(150), config_same(), play(50),
          config_first(), play(100)}},
        {"rate_change_while_disabled",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(100), disable(), play(2), config_other(), play(50),
          enable(), play(100), disable(), play(30), config_first(), enable(), play(100)}},
        {"same_rate_config_then_reset",
         Signal::Music,
         false,
         false,
         {set_gains(kLoud), enable(), play(100), disable(), play(30), config_same(), enable(),
          play(50), reset(), play(100)}},
    };
    return table;
}

float largest_step(const std::vector<float> &frames, std::size_t first, std::size_t last) {
    float largest = 0.0f;
    // Starts one frame in, so the step into `first` from the frame before it is not counted, and a
    // range of fewer than two frames gives 0. `last` must not exceed the number of stereo frames
    // held.
    for (std::size_t k = first + 1; k < last; ++k) {
        for (int c = 0; c < 2; ++c) {
            // Compares each channel with itself: left samples of 0.1, 0.4 and 0.2 give steps of
            // 0.3 and 0.2, so 0.3 is kept.
            largest = std::max(largest, std::fabs(frames[2 * k + c] - frames[2 * (k - 1) + c]));
        }
    }
    return largest;
}

}  // namespace gate_test
