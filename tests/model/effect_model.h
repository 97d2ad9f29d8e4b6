// Literal model of one effect instance on a float stereo stream: the commands that move its
// state, and the per-block path around the equaliser (the processing gate and its fade between
// the unprocessed and the processed signal, the pause fade, silence muting, replace or
// accumulate). Written one frame at a time from the behaviour it stands for, on the equaliser
// model; nothing of the library's frame or effect code is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/eq_model.h"

namespace model {

// The two ramps of the pause fade and silence muting, in place on interleaved stereo frames.
void rampdown_stereo(float *buffer, int frames);
void rampup_stereo(float *buffer, int frames);

struct Effect {
    // Command results.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kBadState = -38;
    static constexpr int32_t kNoData = -61;
    static constexpr uint32_t kSpeaker = 2;

    // As created: state 1, not configured, the defaults of a new instance.
    Effect() = default;
    Effect(const Effect &) = delete;
    Effect &operator=(const Effect &) = delete;

    // An accepted float stereo configuration at `rate`, replacing (or accumulating into) the
    // output. The result is the reply word: 0, since the wrapper model always exists.
    int32_t set_config(uint32_t rate, bool accumulate = false);
    int32_t enable();   // 0, or -38 when already enabled
    int32_t disable();  // 0, or -38 when not enabled
    void set_gains(const Gains &gains);
    // The first `bytes` bytes of `value` (at most 40) replace the leading user gains.
    void set_gains_bytes(const void *value, std::size_t bytes);
    void set_device(uint32_t device);
    void set_audio_mode(int32_t mode);
    void pause();
    void reset();

    // One block of `frames` interleaved stereo frames. `out` holds what the host's output buffer
    // holds (read when accumulating); in == out is one shared buffer, always replaced.
    int32_t process(const float *in, float *out, std::size_t frames);

    // The length of the gate fade in frames for the current rate, and the frames the gate holds
    // the unprocessed signal on opening (the look-ahead; 0 without a running wrapper).
    int gate_length() const;
    int gate_hold_length() const;

    // Context fields.
    int32_t state = 1;
    bool processing = false;
    bool enabled = false;
    bool configured = false;
    bool accumulate = false;
    uint32_t device = 0;
    int32_t audio_mode = 0;
    int32_t mute_state = 0;
    int32_t last_mute_state = 0;
    int32_t silent_frames = 0;
    int32_t silence_limit = 5000;
    int32_t vol_state = 3;
    int32_t muted_blocks = 0;
    uint32_t sample_rate = 48000;
    Gains gains{};
    Gains user_gains{};
    std::unique_ptr<EqWrapper> wrapper;
    // Gate fade: gate_length() means wholly unprocessed, 0 wholly processed.
    int gate_pos = 480;
    int gate_hold = 0;

    // Per frame of the last block: 1 where the gate left the frame other than wholly processed
    // (held or mixed with the unprocessed signal); 0 where it was wholly processed, and in
    // blocks that passed the input through (muted, or the processing stage not run).
    std::vector<uint8_t> gate_mixed;

private:
    void open_gate();
    // Gate rule of RESET and of a new wrapper: reopened when processing, else wholly closed.
    void restart_gate();
    void recompute_processing();
    void push_gains();
    // One frame's gate step: gate_pos after it, or -1 for a frame held unprocessed.
    int step_gate();
};

}  // namespace model
