// Literal models of the dynamics families, written straight from the behaviour they stand for:
// one sample at a time, no cleverness. The library's optimised code is held to them bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "dynamics/dynamic_processor.h"

namespace model {

// Block-RMS dynamic range processor. Works on the library's record layout so that a test can
// start both from the same state; nothing of the library's code is used.
void dynamic_processor_init(zd3_dynamic_processor_t &state);
void dynamic_processor_set_param(zd3_dynamic_processor_t &state,
                                 const zd3_dynamic_processor_param_t &param);
void dynamic_processor_reset(zd3_dynamic_processor_t &state);
void dynamic_processor_process(zd3_dynamic_processor_t &state, const float *in, float *out, int n);
void find_current_max(const float *in, float *peak, float *rms, int n);

// The stereo RMS limiter pair's settings, as a state ready to run (set_param then reset).
zd3_dynamic_processor_t rms_limiter_state();
zd3_dynamic_processor_param_t rms_limiter_params();

// Look-ahead peak limiter with its own plain storage. For a rate the library refuses (A < 1)
// attack_samples stays 0, no arrays are made, and reset and process do nothing.
struct Limiter {
    explicit Limiter(int sample_rate);
    // Restarts the gain logic; the delay lines keep their contents.
    void reset();
    // Everything as constructed, the delay lines silent too.
    void clear();
    // Takes the delayed audio of `from` (a limiter at the same rate) in output order, whatever
    // the two write positions: over the next A - 1 frames this limiter outputs the delayed
    // frames `from` would output, each at the same frame. Nothing else of this limiter changes.
    void take_delay_lines(const Limiter &from);
    // In place allowed (outputs equal to inputs).
    void process(const float *in_left, const float *in_right, float *out_left, float *out_right,
                 int frames);

    int sample_rate = 0;
    float threshold = 1.0f;
    float attack_time = 0.0025f;
    float release_time = 0.006f;
    float gain = 1.0f;
    float gain_step = 0.0f;
    int buffer_length = 0;
    int attack_samples = 0;   // A
    int release_samples = 0;  // R
    int write_index = 0;
    std::vector<float> delay_left, delay_right, step_history, target_history;
};

}  // namespace model
