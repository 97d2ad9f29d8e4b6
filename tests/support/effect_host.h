// Drives libtesk_eq.so the way the Android effect framework does: the library is opened with
// dlopen, AELI found by name, and every instance is reached only through its handle, the
// command channel with real effect_param_t / effect_config_t blocks, and process. A thin layer
// over the host library's session for the tests' shorthand: the reply word of the last command
// kept, the context read through the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hardware/audio_effect.h>

#include "effect/context.h"
#include "support/gains.h"
#include "support/log_capture.h"
#include "tesk_host/format.h"
#include "tesk_host/params.h"
#include "tesk_host/session.h"

namespace host {

using support::Gains;
using tesk::host::kEffectUuid;
using tesk::host::param_block;

// The library record of the shared library, opened once per test program.
const audio_effect_library_t &library();
// Any exported symbol of the shared library by its (encoded) name; null when absent.
void *symbol(const char *name);

inline effect_config_t stream_config(uint32_t rate, audio_format_t format = AUDIO_FORMAT_PCM_FLOAT,
                                     uint8_t output_access = EFFECT_BUFFER_ACCESS_WRITE) {
    return tesk::host::effect_config(rate, format, output_access);
}

// One effect instance, released when it goes out of scope.
class Effect {
public:
    explicit Effect(int32_t session_id = 17);

    // Created, configured at `rate` in `format`, device and mode sent, enabled: in one line.
    static std::unique_ptr<Effect> configured(uint32_t rate = 48000,
                                              audio_format_t format = AUDIO_FORMAT_PCM_FLOAT,
                                              uint8_t output_access = EFFECT_BUFFER_ACCESS_WRITE);

    const tesk::host::Session &session() const { return session_; }
    effect_handle_t handle() const { return session_.handle(); }
    tesk_eq_context_t *context() const { return reinterpret_cast<tesk_eq_context_t *>(handle()); }

    int32_t command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                    void *reply) const {
        return session_.command(code, cmd_size, cmd, reply_size, reply);
    }

    // Each returns the command's result; the reply word lands in last_reply().
    int32_t set_config(const effect_config_t &config) { return keep(session_.configure(config)); }
    int32_t enable() { return keep(session_.enable()); }
    int32_t disable() { return keep(session_.disable()); }
    int32_t set_gains(const Gains &gains) { return keep(session_.set_gains(gains)); }
    int32_t pause() { return keep(session_.pause()); }
    int32_t set_device(uint32_t device) { return keep(session_.set_device(device)); }
    int32_t set_audio_mode(int32_t mode) { return keep(session_.set_audio_mode(mode)); }
    std::string status() const;
    int32_t last_reply() const { return reply_; }

    int32_t process(void *in, void *out, size_t frames) const {
        return session_.process(in, out, frames);
    }
    // Float blocks in place or out of place, as the host hands them.
    int32_t process(std::vector<float> &in, std::vector<float> &out) const {
        return process(in.data(), out.data(), in.size() / 2);
    }

private:
    int32_t keep(const tesk::host::Reply &reply) {
        reply_ = reply.word;
        return reply.result;
    }
    tesk::host::Session session_;
    int32_t reply_ = 0;
};

// Interleaved stereo test signals.
std::vector<float> sine(size_t frames, double frequency, double rate, float amplitude,
                        double phase = 0.0);
std::vector<float> noise(size_t frames, float amplitude, uint32_t seed);

// The library's log lines: libtesk_eq.so logs through its own copy of the host log stand-in,
// which writes to standard error.
using LogCapture = support::StderrCapture;

}  // namespace host
