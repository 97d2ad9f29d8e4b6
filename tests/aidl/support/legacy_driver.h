// A minimal legacy host for comparing with the AIDL library: the legacy libtesk_eq.so opened
// with dlopen, its AELI record found by name, one instance driven by the commands and the
// process calls the framework sends a legacy effect. Small on purpose, to be replaced by the
// shared host library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <hardware/audio_effect.h>

namespace legacy {

const effect_descriptor_t &descriptor();

class Effect {
public:
    // Created, initialised and configured for interleaved stereo float at `rate`, processed as
    // the AIDL library is (replacing its output).
    static std::unique_ptr<Effect> open(uint32_t rate, int32_t session = 7, int32_t io = 13);
    ~Effect();

    int32_t enable() { return word(EFFECT_CMD_ENABLE, 0, nullptr); }
    int32_t disable() { return word(EFFECT_CMD_DISABLE, 0, nullptr); }
    void reset();
    int32_t set_param(std::vector<uint8_t> block);
    int32_t set_device(uint32_t device) { return word(EFFECT_CMD_SET_DEVICE, 4, &device); }
    int32_t set_audio_mode(int32_t mode) { return word(EFFECT_CMD_SET_AUDIO_MODE, 4, &mode); }
    // The block in place, as the AIDL library's worker processes it.
    int32_t process(std::vector<float> *block);

private:
    explicit Effect(effect_handle_t handle) : handle_(handle) {}
    int32_t word(uint32_t code, uint32_t size, void *data);
    effect_handle_t handle_;
};

}  // namespace legacy
