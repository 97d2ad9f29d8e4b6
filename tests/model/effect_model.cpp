// Literal model of one effect instance: commands, the processing gate with its fade, and the
// per-block path, one frame and one sample at a time.
#include "model/effect_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace model {
namespace {

// Passes stereo blocks through an equaliser wrapper and fades between the untouched and the
// equalised signal. Commands change the flags, gains and gate position; process reads them, tests
// for silence, runs the wrapper, mixes by the gate, applies the pause and mute ramps and writes
// the output. The gate is shared state: commands choose where it starts, and step_gate moves it
// one frame at a time. A configuration must come before enable for that call to start processing.
constexpr float kSampleLimit = 0.9999f;
constexpr int kFadeOutCap = 480;
constexpr double kSilenceThreshold = 1e-6;

// A NaN fails both comparisons and comes back unchanged.
float limit(float v) {
    if (v < -kSampleLimit) v = -kSampleLimit;
    if (v > kSampleLimit) v = kSampleLimit;
    return v;
}

}  // namespace

// The gain drops before it is used, so a 240-frame block starts at 239/240 and ends at about 0.
// Past 480 frames the fade is over and the clamp holds the rest at zero.
void rampdown_stereo(float *buffer, int frames) {
    if (frames < 1) return;
    const int length = std::min(frames, kFadeOutCap);
    const float step = 1.0f / static_cast<float>(length);
    float gain = 1.0f;
    for (int k = 0; k < frames; ++k) {
        gain = gain - step;
        if (gain < 0.0f) gain = 0.0f;
        buffer[2 * k] = limit(buffer[2 * k] * gain);
        buffer[2 * k + 1] = limit(buffer[2 * k + 1] * gain);
    }
}

// The gain rises after it is used: the first frame is silent and the last gets (frames - 1) /
// frames. Unlike the fade-out, this one spans the whole block.
void rampup_stereo(float *buffer, int frames) {
    if (frames < 1) return;
    const float step = 1.0f / static_cast<float>(frames);
    float gain = 0.0f;
    for (int k = 0; k < frames; ++k) {
        const float left = buffer[2 * k] * gain;
        const float right = buffer[2 * k + 1] * gain;
        gain = gain + step;
        if (gain > 1.0f) gain = 1.0f;
        buffer[2 * k] = limit(left);
        buffer[2 * k + 1] = limit(right);
    }
}

int Effect::gate_length() const {
    // A hundredth of a second, rounded down: 44100 gives 441. The minimum of 1 keeps the divisor
    // of the gate mix from being zero.
    return std::max(1, static_cast<int>(sample_rate / 100u));
}

int Effect::gate_hold_length() const {
    if (!wrapper || wrapper->state == EqWrapper::Bypass) return 0;
    return wrapper->current->limiter.attack_samples;
}

void Effect::open_gate() {
    gate_pos = gate_length();
    gate_hold = gate_hold_length();
}

void Effect::restart_gate() {
    if (processing) {
        open_gate();
    } else {
        gate_pos = gate_length();
        gate_hold = 0;
    }
}

void Effect::recompute_processing() {
    const bool was = processing;
    processing = audio_mode == 0 && enabled && configured;
    if (!was && processing) {
        // Turning back during a closing fade keeps its position; from wholly closed the gate
        // holds the unprocessed signal over the look-ahead first.
        if (gate_pos == gate_length()) {
            // Only the change to processing touches the gate here. On closing, the position stays
            // put and step_gate walks it back up.
            open_gate();
        } else {
            gate_hold = 0;
        }
    }
}

void Effect::push_gains() {
    if (!wrapper) return;
    gains = user_gains;
    // Only the exact speaker mask clears the two lowest bands. user_gains keeps them, so the next
    // push for another device restores them.
    if (device == kSpeaker) {
        gains[0] = 0.0f;
        gains[1] = 0.0f;
    }
    wrapper->set_params(gains);
}

int32_t Effect::set_config(uint32_t rate, bool accumulate_output) {
    accumulate = accumulate_output;
    configured = true;
    // The same rate keeps the running wrapper and gate; only the accumulate choice changes.
    if (wrapper && rate == sample_rate) return kOk;
    wrapper.reset();
    sample_rate = rate;
    wrapper = std::make_unique<EqWrapper>(static_cast<int>(rate));
    push_gains();
    // Comes last because the gate length follows the new rate and the hold is read from the new
    // wrapper.
    restart_gate();
    return kOk;
}

int32_t Effect::enable() {
    if (state != 1) return kBadState;
    enabled = true;
    state = 2;
    recompute_processing();
    return kOk;
}

int32_t Effect::disable() {
    if (state != 2) return kBadState;
    // The gate position is left alone, so the following blocks can fade out from it.
    processing = false;
    enabled = false;
    state = 1;
    return kOk;
}

void Effect::set_gains(const Gains &g) {
    set_gains_bytes(g.data(), sizeof g);
}

void Effect::set_gains_bytes(const void *value, std::size_t bytes) {
    // Gains beyond the given bytes keep their values: 8 bytes replace only the first two.
    std::memcpy(user_gains.data(), value, std::min(bytes, sizeof user_gains));
    push_gains();
}

void Effect::set_device(uint32_t mask) {
    if (mask == 0 || mask == device) return;
    device = mask;
    push_gains();
}

void Effect::set_audio_mode(int32_t mode) {
    if (mode == audio_mode) return;
    audio_mode = mode;
    recompute_processing();
}

void Effect::pause() {
    if (vol_state != 1 && mute_state != 2) vol_state = 0;
}

void Effect::reset() {
    // Uses the gains last pushed, with any speaker change already applied, not user_gains.
    if (wrapper) wrapper->reset_engine(gains);
    restart_gate();
}

// Held frames return -1 to stay distinct from 0, which means wholly processed. From position 480
// with a hold of 120, 240 frames leave the position at 360.
int Effect::step_gate() {
    if (gate_hold > 0) {
        gate_hold = gate_hold - 1;
        return -1;
    }
    if (processing) {
        if (gate_pos > 0) gate_pos = gate_pos - 1;
    } else {
        if (gate_pos < gate_length()) gate_pos = gate_pos + 1;
    }
    return gate_pos;
}

int32_t Effect::process(const float *in, float *out, std::size_t frames) {
    const int n = static_cast<int>(frames);
    const int f = gate_length();
    // Taken before the gate moves, so the block in which the fade finishes still answers kOk.
    const bool began_closing = !processing && gate_pos < f;

    // The converted block; dry keeps it for the gate's mix.
    std::vector<float> work(in, in + 2 * frames);
    const std::vector<float> dry = work;
    gate_mixed.assign(frames, 0);

    if (processing || gate_pos < f) {
        // Silence decision on the block as converted.
        bool sounding = false;
        for (std::size_t i = 0; i < 2 * frames; ++i) {
            if (static_cast<double>(std::fabs(work[i])) >= kSilenceThreshold) {
                sounding = true;
                break;
            }
        }
        bool muted = false;
        if (sounding) {
            silent_frames = 0;
            mute_state = 0;
        } else {
            // Added as unsigned so that a very long silence wraps instead of overflowing a signed
            // value.
            silent_frames = static_cast<int32_t>(static_cast<uint32_t>(silent_frames) +
                                                 static_cast<uint32_t>(frames));
            // Fades one block ahead of the mute. With a limit of 5000 and 240-frame blocks, the
            // 20th silent block reaches 4800, at least 4760, and ramps down; the 21st reaches 5040
            // and mutes.
            if (mute_state == 0 &&
                static_cast<uint32_t>(silent_frames) >=
                    static_cast<uint32_t>(silence_limit) - static_cast<uint32_t>(frames)) {
                mute_state = 1;
            } else if (silent_frames >= silence_limit) {
                mute_state = 2;
                muted = true;
            } else if (mute_state == 2) {
                // Keeps the mute when the counter has wrapped to a negative value and fails the
                // limit test.
                muted = true;
            }
        }

        if (muted) {
            // The input passes; the gate still moves with the frames.
            for (int k = 0; k < n; ++k) step_gate();
            // Remembered so that the first sounding block afterwards ramps up.
            last_mute_state = 2;
        } else {
            // An instance started from nothing in this block cannot be heard before the gate
            // has held the unprocessed signal over its empty look-ahead.
            if (processing && wrapper &&
                (wrapper->state == EqWrapper::FadeIn ||
                 (wrapper->state == EqWrapper::Crossfade && !wrapper->current->active))) {
                open_gate();
            }
            // Works in place, so it must run before the mix, which takes the untouched signal from
            // dry.
            if (wrapper) wrapper->process(work.data(), frames);

            // Gate mix: wet is the equalised work buffer.
            for (int k = 0; k < n; ++k) {
                const int pos = step_gate();
                gate_mixed[static_cast<std::size_t>(k)] = pos != 0;
                for (int c = 0; c < 2; ++c) {
                    const std::size_t i = 2 * static_cast<std::size_t>(k) + c;
                    if (pos < 0 || pos == f) {
                        work[i] = dry[i];
                    } else if (pos > 0) {
                        // The weight is the unprocessed share: position 120 of 480 gives 0.25, so
                        // dry 1.0 and wet 0.6 mix to 0.7.
                        const float w = static_cast<float>(pos) / static_cast<float>(f);
                        const float wet = work[i];
                        work[i] = std::fmaf(w, dry[i] - wet, wet);
                    }
                }
            }

            // Pause fade.
            if (vol_state == 0) {
                rampdown_stereo(work.data(), n);
                vol_state = 1;
                muted_blocks = 0;
            } else if (vol_state == 1) {
                std::fill(work.begin(), work.end(), 0.0f);
                const int32_t before = muted_blocks;
                muted_blocks = muted_blocks + 1;
                if (before >= 2) {
                    vol_state = 2;
                    muted_blocks = 0;
                }
            } else if (vol_state == 2) {
                rampup_stereo(work.data(), n);
                vol_state = 3;
            }

            // Silence fades.
            if (mute_state == 1) rampdown_stereo(work.data(), n);
            if (mute_state == 0 && last_mute_state == 2) rampup_stereo(work.data(), n);
            last_mute_state = mute_state;
        }
    }

    // Output stage.
    if (accumulate && in != out) {
        for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = limit(out[i] + work[i]);
    } else {
        std::copy(work.begin(), work.end(), out);
    }

    return (state == 2 || began_closing) ? kOk : kNoData;
}

}  // namespace model
