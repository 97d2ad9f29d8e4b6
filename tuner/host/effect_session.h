// One effect instance driven the way the platform's effect framework and tesk-eq drive it, over
// the host library's session: the library record (AELI) creates it, every setting travels
// through `command` with the platform's own blocks, and audio through `process`. The tuning page
// (compiled to WebAssembly with the library) and the native reference renderer share this code,
// so both send the same commands in the same order; what is the page's own is the error text it
// shows and the meters read from the library's records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <hardware/audio_effect.h>

#include "tesk_host/effect.h"
#include "tesk_host/params.h"
#include "tesk_host/session.h"

namespace tuner {

using tesk::host::Gains;
using tesk::host::kBands;

inline constexpr uint32_t kDeviceSpeaker = AUDIO_DEVICE_OUT_SPEAKER;
inline constexpr uint32_t kDeviceHeadphone = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;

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

    // Null when the library refused to create the effect; error() says why.
    effect_handle_t handle() const { return session_.handle(); }
    const std::string &error() const { return error_; }

    // INIT, SET_CONFIG (float in and out, output replaced), SET_DEVICE, SET_AUDIO_MODE normal,
    // SET_PARAM with the gains, ENABLE: tesk-eq's order. False, with error(), on a refusal.
    bool start(const StreamSettings &settings);
    bool set_gains(const Gains &gains);
    bool set_device(uint32_t device);
    // ENABLE, and DISABLE alone: the host keeps calling process, which plays the effect's tail
    // (0 while it fades to the unprocessed signal) and then passes the audio through (-ENODATA).
    bool enable();
    bool disable();
    // Separate input and output buffers of interleaved stereo float; the result of `process`.
    int32_t process(const float *in, float *out, uint32_t frames) {
        return session_.process(in, out, frames);
    }
    // The effect's one-line status (TESK_EQ_GET_STATUS), empty when refused.
    std::string status() const;
    Dynamics dynamics() const;

private:
    bool accepted(const tesk::host::Reply &reply, const char *name);

    tesk::host::Session session_;
    std::string error_;
};

}  // namespace tuner
