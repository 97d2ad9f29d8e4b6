// One instance of the effect's engine, reached the way every host reaches it: created through
// the library record (AELI) linked into this library, then driven only through its command
// channel and process. The AIDL front door owns exactly one per opened effect, so that every
// behaviour it shows is the engine's own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <hardware/audio_effect.h>

namespace tesk_eq_aidl {

// The engine's own descriptor, as its library record gives it.
const effect_descriptor_t &engine_descriptor();

class Engine {
public:
    // Created and initialised; null when the library refuses (it never should for its own UUID).
    static std::unique_ptr<Engine> create(int32_t session, int32_t io_handle);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Each returns the command's result, or the reply word where the command has one and the
    // command itself succeeded.
    int32_t set_config(const effect_config_t &config);
    int32_t enable();
    int32_t disable();
    void reset();
    int32_t set_device(uint32_t device);
    int32_t set_audio_mode(int32_t mode);
    // SET_PARAM with a whole effect_param_t block.
    int32_t set_param(std::vector<uint8_t> &block);
    // GET_PARAM with a whole effect_param_t block; the reply is the block the engine wrote, as
    // long as it says. `declared` is the reply size a legacy host would declare for the request.
    int32_t get_param(std::vector<uint8_t> &request, uint32_t declared,
                      std::vector<uint8_t> *reply);

    // In place or not; the engine's result code (0 while enabled, -ENODATA once disabled).
    int32_t process(const float *in, float *out, size_t frames);

private:
    explicit Engine(effect_handle_t handle) : handle_(handle) {}
    int32_t word_command(uint32_t code, uint32_t size, void *data);
    effect_handle_t handle_;
};

}  // namespace tesk_eq_aidl
