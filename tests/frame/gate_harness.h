// Switching the effect on and off, and starting or restarting its chain, in loud playback: the
// same scripts of commands and blocks played through the shared library (as the framework drives
// it) and through the literal effect model, with what a listener would check afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/gains.h"

namespace gate_test {

using support::Gains;

inline constexpr Gains kLoud = {4, 3, 1, 0, 0, 0, 0, 1, 2, 3};
inline constexpr Gains kOther = {-3, 2, 0, 5, -6, 0, 3, 0, -2, 6};
inline constexpr Gains kBassOnly = {4, 3, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr Gains kFlat = {};

inline constexpr uint32_t kSpeaker = 2;    // AUDIO_DEVICE_OUT_SPEAKER
inline constexpr uint32_t kHeadphone = 8;  // AUDIO_DEVICE_OUT_WIRED_HEADPHONE
inline constexpr int kRates[] = {44100, 48000, 96000};
inline constexpr std::size_t kBlocks[] = {1, 16, 64, 119, 240, 333, 480, 960};

// Runs `check` at every rate of kRates with every block size of kBlocks, each under a trace that
// names them.
void for_each_run(const std::function<void(int rate, std::size_t block)> &check);

// The look-ahead and the gate's fade length at a rate, as the effect promises them.
int look_ahead(int rate);
int fade_length(int rate);

// One effect instance behind the command channel and process.
class Target {
public:
    virtual ~Target() = default;
    // An accepted float stereo configuration; the output replaced or accumulated.
    virtual void config(uint32_t rate, bool accumulate) = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    // The first `bytes` bytes of the gains as the parameter's value (40 for all ten).
    virtual void gains(const Gains &gains, uint32_t bytes) = 0;
    virtual void device(uint32_t device) = 0;
    virtual void mode(int32_t mode) = 0;
    virtual void pause() = 0;
    virtual void reset() = 0;
    // One block out of place; `out` holds the host's output buffer before the call.
    virtual int32_t process(const std::vector<float> &in, std::vector<float> &out) = 0;
    // Frames of the last block the gate did not leave wholly processed, where the target knows
    // (the model); empty otherwise.
    virtual std::vector<uint8_t> gate_mixed() const { return {}; }
};

enum class Kind { Library, Model };
std::unique_ptr<Target> make_target(Kind kind);

inline void PrintTo(Kind kind, std::ostream *os) {
    *os << (kind == Kind::Library ? "library" : "model");
}

// Input signals, a pure function of the frame index so that any block size sees the same audio.
enum class Signal { Tone, Music, MusicWithGap };
inline void PrintTo(Signal signal, std::ostream *os) {
    *os << (signal == Signal::Tone ? "tone" : signal == Signal::Music ? "music" : "music_with_gap");
}
// Interleaved stereo frames [first, first + frames).
std::vector<float> signal_frames(Signal signal, int rate, std::size_t first, std::size_t frames);
// The accumulate mode's prior output contents.
std::vector<float> prior_output(int rate, std::size_t first, std::size_t frames);

// One step of a script.
struct Step {
    enum Op {
        Play,
        Enable,
        Disable,
        SetGains,
        Device,
        Mode,
        Pause,
        Reset,
        ConfigSame,
        ConfigOther,
        ConfigFirst
    };
    Op op;
    double ms = 0;  // Play: at least one block, rounded to whole blocks
    Gains gains{};
    int32_t value = 0;
    int blocks = 0;  // Play: when not 0, this many blocks instead of `ms`
};
Step play(double ms);
Step play_blocks(int blocks);
Step enable();
Step disable();
Step set_gains(const Gains &gains);
// Only the first `bytes` bytes of `gains` as the value: the leading gains change.
Step set_leading_gains(const Gains &gains, uint32_t bytes);
Step device(uint32_t device);
Step mode(int32_t mode);
Step pause();
Step reset();
// A configuration at the stream's own rate (keeps the wrapper), at another rate (48 kHz, or
// 44.1 kHz on a 48 kHz stream), and back at the rate the run began with.
Step config_same();
Step config_other();
Step config_first();

// What a run gives: the output frames in order, each block's result, the frame at which every
// command took effect, and the gate's mixed frames where the target reports them.
struct Recording {
    std::vector<float> in, out;
    std::vector<int32_t> results;
    std::vector<std::size_t> block_start;
    std::vector<std::size_t> command_frame;
    std::vector<uint8_t> gate_mixed;
};

struct Stream {
    int rate;
    std::size_t block;
    Signal signal;
    bool accumulate = false;
};

// The target is created before the first step; the first configuration, the headphone device
// and the normal mode are sent before the script, enabling is the script's.
Recording play_script(Target &target, const Stream &run, const std::vector<Step> &script);
// The same with the first `skip` frames of the signal left out (a target started later).
Recording play_script_from(Target &target, const Stream &run, const std::vector<Step> &script,
                           std::size_t skip);

// A script of the comparison table. `stays_open`: the processing gate never closes once enabled
// (no DISABLE, no audio mode change), so wherever the gate has finished opening the output
// is the processed signal itself.
struct Scenario {
    const char *name;
    Signal signal;
    bool accumulate;
    bool stays_open;
    std::vector<Step> script;
};
const std::vector<Scenario> &scenarios();

inline void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

// The scenario's script played on a new library instance and on a new model.
struct BothRecordings {
    Recording library;
    Recording model;
};
BothRecordings play_on_both(const Scenario &s, int rate, std::size_t block);

// The largest step between neighbouring frames of one channel over frames [first, last).
float largest_step(const std::vector<float> &frames, std::size_t first, std::size_t last);

}  // namespace gate_test
