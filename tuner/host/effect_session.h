// One effect instance driven the way the platform's effect framework and tesk-eq drive it: the
// library record (AELI) creates it, every setting travels through `command` with the platform's
// own effect_config_t and effect_param_t blocks, and audio through `process`. The tuning page
// (compiled to WebAssembly with the library) and the native reference renderer share this code,
// so both send the same commands in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <hardware/audio_effect.h>

namespace tuner {

inline constexpr int kBands = 10;
using Gains = std::array<float, kBands>;

inline constexpr uint32_t kDeviceSpeaker = 0x2;
inline constexpr uint32_t kDeviceHeadphone = 0x8;

// effect_param_t (status, psize, vsize), the id, then the ten gains: 16 + 40 bytes.
inline constexpr std::size_t kGainsBlockSize = 56;
using GainsBlock = std::array<uint8_t, kGainsBlockSize>;
GainsBlock gains_param_block(const Gains &gains);

struct StreamSettings {
    uint32_t sample_rate = 48000;
    uint32_t block_frames = 128;
    uint32_t device = kDeviceHeadphone;
    Gains gains{};
};

// The dynamics of the equaliser instance in use after a block, read from the library's records:
// each RMS processor's smoothed level and the log10f of it as this build's C library computes it
// (the library's own next step with it), the RMS gains and the peak limiter's gain, linear; the
// gains are 1 when no instance runs.
struct Dynamics {
    bool running = false;
    std::array<float, 2> rms_level{};
    std::array<float, 2> rms_level_log10{};
    std::array<float, 2> rms_gain{1.0f, 1.0f};
    float peak_gain = 1.0f;
};

class EffectSession {
public:
    EffectSession(const audio_effect_library_t &library, int32_t session_id);
    ~EffectSession();
    EffectSession(const EffectSession &) = delete;
    EffectSession &operator=(const EffectSession &) = delete;

    // Null when the library refused to create the effect; error() says why.
    effect_handle_t handle() const { return handle_; }
    const std::string &error() const { return error_; }

    // INIT, SET_CONFIG (float in and out, output replaced), SET_DEVICE, SET_AUDIO_MODE normal,
    // SET_PARAM with the gains, ENABLE: tesk-eq's order. False, with error(), on a refusal.
    bool start(const StreamSettings &settings);
    bool set_gains(const Gains &gains);
    bool set_device(uint32_t device);
    // Separate input and output buffers of interleaved stereo float; the result of `process`.
    int32_t process(const float *in, float *out, uint32_t frames);
    // The effect's one-line status (TESK_EQ_GET_STATUS), empty when refused.
    std::string status();
    Dynamics dynamics() const;

private:
    bool command_with_reply_word(uint32_t code, const char *name, uint32_t size, void *data);

    const audio_effect_library_t &library_;
    effect_handle_t handle_ = nullptr;
    std::string error_;
};

}  // namespace tuner
