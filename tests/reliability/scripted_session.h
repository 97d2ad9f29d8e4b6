// A scripted host for long and parallel runs: it drives one effect instance through the shared
// library as the framework does, block after block, and at random but reproducible moments
// changes the gains, the device, the audio mode and the block size, asks for pauses and
// disables and enables the effect. The input moves between music-like sound, hot passages far
// above full scale, near-silence and silence, so that the limiters, the fades and the silence
// muting all get their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/effect_host.h"

namespace reliability {

struct SessionOptions {
    uint32_t seed = 1;
    uint32_t rate = 48000;
    audio_format_t format = AUDIO_FORMAT_PCM_FLOAT;
    uint8_t output_access = EFFECT_BUFFER_ACCESS_WRITE;
    // The largest block the script asks for; the first block always has this size, so that
    // every buffer the effect grows is at its largest from then on.
    size_t max_frames = 4096;
};

// What the host knew about one block when it handed it over, and what came back.
struct BlockRecord {
    size_t frames = 0;
    int32_t result = 0;
    bool enabled = false;
    // Normal audio mode and enabled: the effect runs its chain.
    bool processing = false;
    // Not processing, but the gate closed too recently for its 10 ms fade to be surely over:
    // the chain may still run, and a disabled effect may answer 0 (its tail).
    bool closing = false;
    // The chain runs with non-zero gains that were already in place for a whole sounding
    // block, and the gate's fade-in is surely over: its output is then held to the limiter's
    // bound, whatever the input.
    bool steady_chain = false;
    float input_peak = 0.0f;        // of the float signal the input was made from
    const float *input = nullptr;   // float format only: frames * 2 samples
    const float *output = nullptr;  // float format only
    const uint8_t *output_bytes = nullptr;
    size_t output_size = 0;
};

class ScriptedSession {
public:
    explicit ScriptedSession(const SessionOptions &options);

    // Sends the commands due before the next block, then processes it.
    const BlockRecord &step();

    host::Effect &effect() { return *effect_; }
    uint64_t frames_played() const { return frames_played_; }

private:
    void run_script_events();
    void change_gains();
    void fill_input();
    float next_sample();
    void start_segment();

    SessionOptions options_;
    std::mt19937 rng_;
    std::unique_ptr<host::Effect> effect_;

    size_t frames_ = 0;
    int32_t mode_ = AUDIO_MODE_NORMAL;
    int mode_blocks_left_ = 0;
    bool enabled_ = true;
    int disabled_blocks_left_ = 0;
    uint32_t device_ = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
    host::Gains gains_{};
    // A gain or device change that no sounding block has run through yet.
    bool change_pending_ = false;
    // Frames the gate's fade-in may still take (it opens at ENABLE, at the return to the
    // normal mode and where a change starts the chain), and frames played since it last shut
    // (the closing fade takes at most 10 ms).
    uint64_t opening_frames_left_ = 0;
    uint64_t frames_since_shut_ = 0;
    bool was_processing_ = true;

    enum class Segment { Music, Hot, NearSilence, Silence, Square };
    Segment segment_ = Segment::Music;
    uint64_t segment_frames_left_ = 0;
    double phase_[3] = {};
    double step_[3] = {};
    float level_ = 0.5f;
    uint64_t square_period_ = 100;
    uint64_t frame_index_ = 0;

    std::vector<float> input_float_;
    std::vector<uint8_t> input_bytes_;
    std::vector<uint8_t> output_bytes_;
    BlockRecord record_;
    uint64_t frames_played_ = 0;
};

}  // namespace reliability
