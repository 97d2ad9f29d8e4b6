// Drives libtesk_eq.so the way the Android effect framework does: the library is opened with
// dlopen, AELI found by name, and every instance is reached only through its handle, the
// command channel with real effect_param_t / effect_config_t blocks, and process.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <hardware/audio_effect.h>

#include "effect/context.h"
#include "support/gains.h"
#include "support/log_capture.h"

namespace host {

using support::Gains;

// The effect's UUID as the host knows it (spelled here, not taken from the library).
inline constexpr effect_uuid_t kEffectUuid = {
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

// The library record of the shared library, opened once per test program.
const audio_effect_library_t &library();
// Any exported symbol of the shared library by its (encoded) name; null when absent.
void *symbol(const char *name);

// A parameter block: header, one int32 id, then the value.
std::vector<uint8_t> param_block(int32_t id, const void *value = nullptr, uint32_t vsize = 0);

effect_config_t stream_config(uint32_t rate, audio_format_t format = AUDIO_FORMAT_PCM_FLOAT,
                              uint8_t output_access = EFFECT_BUFFER_ACCESS_WRITE);

// One effect instance, released when it goes out of scope.
class Effect {
public:
    explicit Effect(int32_t session_id = 17);
    ~Effect();
    Effect(const Effect &) = delete;
    Effect &operator=(const Effect &) = delete;

    // Created, configured at `rate` in `format`, device and mode sent, enabled: in one line.
    static std::unique_ptr<Effect> configured(uint32_t rate = 48000,
                                              audio_format_t format = AUDIO_FORMAT_PCM_FLOAT,
                                              uint8_t output_access = EFFECT_BUFFER_ACCESS_WRITE);

    effect_handle_t handle() const { return handle_; }
    tesk_eq_context_t *context() const { return reinterpret_cast<tesk_eq_context_t *>(handle_); }

    int32_t command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                    void *reply) const;

    // Each returns the command's result; the reply word lands in last_reply().
    int32_t set_config(const effect_config_t &config);
    int32_t enable();
    int32_t disable();
    int32_t set_gains(const Gains &gains);
    int32_t pause();
    int32_t set_device(uint32_t device);
    int32_t set_audio_mode(int32_t mode);
    std::string status() const;
    int32_t last_reply() const { return reply_; }

    int32_t process(void *in, void *out, size_t frames) const;
    // Float blocks in place or out of place, as the host hands them.
    int32_t process(std::vector<float> &in, std::vector<float> &out) const {
        return process(in.data(), out.data(), in.size() / 2);
    }

private:
    int32_t reply_word_command(uint32_t code, uint32_t cmd_size, void *cmd);
    effect_handle_t handle_ = nullptr;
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
