/*
 * Plays a seeded random host against one effect instance. The constructor configures and enables
 * the effect; step then sends the commands that fall due, synthesises a block in the stream's
 * format, predicts the state the effect should be in, processes the block and returns the record.
 * Commands, block sizes and signal draw from one generator, so adding, removing or reordering a
 * draw changes the rest of the run for a given seed. The prediction rests on mirrors of the
 * effect's gains, device, mode and enabled state, which have to change together with the commands.
 */
#include "reliability/scripted_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace reliability {

namespace {

// Block sizes a host may use, odd and tiny ones included; sizes above the silence limit (5000
// frames) take the stream from sounding to muted without a faded block.
constexpr std::array<size_t, 16> kBlockSizes = {1,   7,   64,  128,  192,  240,  256,  441,
                                                480, 512, 960, 1024, 1200, 2048, 4096, 6000};

constexpr std::array<uint32_t, 6> kDevices = {
    AUDIO_DEVICE_OUT_SPEAKER,
    AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
    AUDIO_DEVICE_OUT_WIRED_HEADSET,
    AUDIO_DEVICE_OUT_EARPIECE,
    AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_EARPIECE,
    AUDIO_DEVICE_NONE,  // refused by the effect, which keeps the device it had
};

constexpr std::array<int32_t, 4> kOtherModes = {AUDIO_MODE_RINGTONE, AUDIO_MODE_IN_CALL,
                                                AUDIO_MODE_IN_COMMUNICATION, AUDIO_MODE_CURRENT};

// Compared with the block's float peak. Near-silence segments, at 5e-7, stay below it, so their
// blocks do not count as sounding.
constexpr float kSilenceThreshold = 1e-6f;

size_t bytes_per_sample(audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT: return 2;
        default: return 4;
    }
}

// The host's own conversion of its float signal into the stream format.
void store_sample(uint8_t *at, float value, audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT: {
            const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
            const auto sample = static_cast<int16_t>(std::lround(scaled));
            std::memcpy(at, &sample, sizeof sample);
            break;
        }
        case AUDIO_FORMAT_PCM_8_24_BIT: {
            // Full scale is 2^23 here, so values beyond 1.0 survive: 4.0 becomes 33554432. The
            // clamp at 255 gives at most 2139095040, which still fits an int32_t.
            const auto sample =
                static_cast<int32_t>(std::lround(std::clamp(value, -255.0f, 255.0f) * 8388608.0f));
            std::memcpy(at, &sample, sizeof sample);
            break;
        }
        case AUDIO_FORMAT_PCM_32_BIT: {
            // Computed in double because a float cannot hold 2147483647: it would round to
            // 2147483648, and an input of 1.0 would overflow the int32_t.
            const double scaled = std::clamp(static_cast<double>(value), -1.0, 1.0) * 2147483647.0;
            const auto sample = static_cast<int32_t>(std::lround(scaled));
            std::memcpy(at, &sample, sizeof sample);
            break;
        }
        default: std::memcpy(at, &value, sizeof value); break;
    }
}

// The gains the effect hands its equaliser: on the loudspeaker alone the two lowest bands are
// flat.
bool chain_has_gain(const host::Gains &gains, uint32_t device) {
    // Equality, not a bit test: speaker combined with earpiece still counts all bands.
    const size_t first = device == AUDIO_DEVICE_OUT_SPEAKER ? 2 : 0;
    return std::any_of(gains.begin() + first, gains.end(), [](float g) { return g != 0.0f; });
}

}  // namespace

ScriptedSession::ScriptedSession(const SessionOptions &options)
    : options_(options),
      rng_(options.seed),
      effect_(std::make_unique<host::Effect>(static_cast<int32_t>(options.seed))) {
    host::Effect &e = *effect_;
    const effect_config_t config =
        host::stream_config(options.rate, options.format, options.output_access);
    // Evaluation stops at the first failure, and last_reply is read directly after set_config,
    // before another command is sent.
    if (e.set_config(config) != 0 || e.last_reply() != 0 || e.set_device(device_) != 0 ||
        e.set_audio_mode(AUDIO_MODE_NORMAL) != 0 || e.enable() != 0) {
        throw std::runtime_error("the scripted session could not start its effect");
    }
    frames_ = options.max_frames;
    // The same sum as in step: at 48000 Hz, 120 + 480 = 600 frames.
    opening_frames_left_ = options.rate / 400 + options.rate / 100;
    change_gains();
    start_segment();
}

void ScriptedSession::change_gains() {
    std::uniform_int_distribution<int> half_db(-30, 30);
    std::uniform_int_distribution<int> percent(0, 99);
    const bool all_flat = percent(rng_) < 10;
    for (float &g : gains_) {
        // Half-decibel steps from -15 to 15 dB: a draw of -7 gives -3.5. A band is also forced
        // flat one time in four, so that single zero gains occur beside the wholly flat sets.
        g = all_flat || percent(rng_) < 25 ? 0.0f : 0.5f * static_cast<float>(half_db(rng_));
    }
    effect_->set_gains(gains_);
    change_pending_ = true;
}

void ScriptedSession::run_script_events() {
    std::uniform_int_distribution<int> per_mille(0, 999);

    // The odds are per block, not per second, so a script with small blocks sees more events in
    // the same stretch of audio.
    if (per_mille(rng_) < 12) {
        const size_t pick = std::uniform_int_distribution<size_t>(0, kBlockSizes.size() - 1)(rng_);
        // Sizes above the limit collapse onto it: with a limit of 2048, picks of 4096 and 6000
        // both give 2048.
        frames_ = std::min(kBlockSizes[pick], options_.max_frames);
    }
    if (per_mille(rng_) < 10) change_gains();
    if (per_mille(rng_) < 3) {
        const uint32_t device =
            kDevices[std::uniform_int_distribution<size_t>(0, kDevices.size() - 1)(rng_)];
        effect_->set_device(device);
        // The mirror keeps the old device when the request is refused. The change is still marked
        // pending, which only postpones the next steady_chain block.
        if (device != AUDIO_DEVICE_NONE) device_ = device;
        change_pending_ = true;
    }
    if (per_mille(rng_) < 4) effect_->pause();

    if (mode_ != AUDIO_MODE_NORMAL) {
        // The count includes the block of the step that drew it: with 1, that block alone plays
        // outside the normal mode and the next step switches back before its own. The disable
        // countdown below works alike and may overlap this one.
        if (--mode_blocks_left_ <= 0) {
            mode_ = AUDIO_MODE_NORMAL;
            effect_->set_audio_mode(mode_);
        }
    } else if (per_mille(rng_) < 2) {
        mode_ = kOtherModes[std::uniform_int_distribution<size_t>(0, kOtherModes.size() - 1)(rng_)];
        mode_blocks_left_ = std::uniform_int_distribution<int>(1, 60)(rng_);
        effect_->set_audio_mode(mode_);
    }

    if (!enabled_) {
        if (--disabled_blocks_left_ <= 0) {
            enabled_ = true;
            effect_->enable();
        }
    } else if (per_mille(rng_) < 1) {
        enabled_ = false;
        disabled_blocks_left_ = std::uniform_int_distribution<int>(1, 40)(rng_);
        effect_->disable();
    }
}

void ScriptedSession::start_segment() {
    std::uniform_int_distribution<int> percent(0, 99);
    const int kind = percent(rng_);
    segment_ = kind < 45   ? Segment::Music
               : kind < 65 ? Segment::Hot
               : kind < 75 ? Segment::NearSilence
               : kind < 90 ? Segment::Silence
                           : Segment::Square;
    const double seconds = std::uniform_real_distribution<double>(0.1, 4.0)(rng_);
    // At least a tenth of a second, so the count is above zero at audio rates and fill_input can
    // decrement it straight after a new segment starts.
    segment_frames_left_ = static_cast<uint64_t>(seconds * options_.rate);

    std::uniform_real_distribution<double> frequency(20.0, 0.45 * options_.rate);
    // Radians per frame: 12000 Hz at 48000 Hz gives pi/2. The phases carry over between segments,
    // and the 0.45 limit keeps the tones below half the sample rate.
    for (double &s : step_) s = 2 * M_PI * frequency(rng_) / options_.rate;
    switch (segment_) {
        case Segment::Music:
            level_ = std::uniform_real_distribution<float>(0.05f, 0.9f)(rng_);
            break;
        case Segment::Hot: level_ = std::uniform_real_distribution<float>(1.0f, 4.0f)(rng_); break;
        case Segment::NearSilence: level_ = 5e-7f; break;
        case Segment::Silence: level_ = 0.0f; break;
        case Segment::Square:
            level_ = std::uniform_real_distribution<float>(0.3f, 2.0f)(rng_);
            square_period_ = std::uniform_int_distribution<uint64_t>(2, 2000)(rng_);
            break;
    }
}

float ScriptedSession::next_sample() {
    switch (segment_) {
        case Segment::Silence: return 0.0f;
        // square_period_ is half a cycle: with 100, frames 0 to 99 are positive and 100 to 199
        // negative.
        case Segment::Square: return (frame_index_ / square_period_) % 2 == 0 ? level_ : -level_;
        default: break;
    }
    double v = 0;
    for (int i = 0; i < 3; ++i) {
        // Dividing by three keeps the sum within 1, so level_ bounds the peak. The wrap below
        // keeps the phase small, and with it precise, over long runs.
        v += std::sin(phase_[i]) / 3;
        phase_[i] = std::fmod(phase_[i] + step_[i], 2 * M_PI);
    }
    return level_ * static_cast<float>(v);
}

void ScriptedSession::fill_input() {
    const size_t samples = frames_ * 2;
    input_float_.resize(samples);
    for (size_t k = 0; k < frames_; ++k) {
        // Checked per frame, so a segment can end in the middle of a block.
        if (segment_frames_left_ == 0) start_segment();
        --segment_frames_left_;
        const float v = next_sample();
        // The right channel is a little quieter and inverted, so that the channels differ.
        input_float_[2 * k] = v;
        input_float_[2 * k + 1] = -0.8f * v;
        ++frame_index_;
    }
    const size_t width = bytes_per_sample(options_.format);
    input_bytes_.resize(samples * width);
    for (size_t i = 0; i < samples; ++i) {
        store_sample(&input_bytes_[i * width], input_float_[i], options_.format);
    }
    // Accumulating hosts mix onto what is already in the output: here a copy of the input.
    output_bytes_ = input_bytes_;
    if (options_.output_access != EFFECT_BUFFER_ACCESS_ACCUMULATE) {
        // A non-zero pattern, so that output left unwritten does not pass for silence or for a
        // copy of the input.
        std::fill(output_bytes_.begin(), output_bytes_.end(), uint8_t{0xA5});
    }
}

// The returned record and its pointers refer to the session's own buffers, which the next call
// overwrites; a caller that needs them longer must copy them.
const BlockRecord &ScriptedSession::step() {
    run_script_events();
    fill_input();

    record_ = {};
    record_.frames = frames_;
    record_.enabled = enabled_;
    record_.processing = enabled_ && mode_ == AUDIO_MODE_NORMAL;
    for (float v : input_float_) record_.input_peak = std::max(record_.input_peak, std::fabs(v));
    const bool sounding = record_.input_peak >= kSilenceThreshold;
    // The gate's fade: held for the limiter's look-ahead (2.5 ms), then 10 ms long.
    const uint64_t fade_frames = options_.rate / 100;
    const uint64_t opening_frames = options_.rate / 400 + fade_frames;
    if (record_.processing != was_processing_) {
        if (record_.processing) opening_frames_left_ = opening_frames;
        frames_since_shut_ = 0;
        was_processing_ = record_.processing;
    }
    // A change waiting through silence restarts the fade-in allowance at the first sounding block,
    // where the chain may start.
    if (record_.processing && change_pending_ && sounding) opening_frames_left_ = opening_frames;
    // Judged by the frames played before this block: at 48000 Hz the fade is 480 frames, so with
    // blocks of 256 the first two (0 and 256) are closing and the third (512) is not.
    record_.closing = !record_.processing && frames_since_shut_ < fade_frames;
    // Has to be settled before change_pending_ is cleared below, so the block that first carries a
    // change is not steady. With 600 opening frames and sounding blocks of 256, the allowance runs
    // 600, 344, 88, 0 and the fourth block is the first steady one.
    record_.steady_chain = record_.processing && !change_pending_ && opening_frames_left_ == 0 &&
                           chain_has_gain(gains_, device_);
    record_.result = effect_->process(input_bytes_.data(), output_bytes_.data(), frames_);

    if (record_.processing && sounding) change_pending_ = false;
    if (record_.processing) {
        // Capped at what is left, since the unsigned counter would otherwise wrap to a huge value.
        opening_frames_left_ -= std::min<uint64_t>(opening_frames_left_, frames_);
    } else {
        frames_since_shut_ += frames_;
    }
    if (options_.format == AUDIO_FORMAT_PCM_FLOAT) {
        record_.input = input_float_.data();
        record_.output = reinterpret_cast<const float *>(output_bytes_.data());
    }
    record_.output_bytes = output_bytes_.data();
    record_.output_size = output_bytes_.size();
    // Counts frames handed over, whatever process returned.
    frames_played_ += frames_;
    return record_;
}

}  // namespace reliability
