#include "engine.h"

#include <algorithm>
#include <cerrno>

// The engine's library record and its query entry point, linked into this library from the
// engine's own archives (neither is exported from here).
extern "C" const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;
int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor);

namespace tesk_eq_aidl {

namespace {

effect_descriptor_t query_descriptor() {
    effect_descriptor_t descriptor{};
    EffectQueryEffect(0, &descriptor);
    return descriptor;
}

}  // namespace

const effect_descriptor_t &engine_descriptor() {
    static const effect_descriptor_t descriptor = query_descriptor();
    return descriptor;
}

std::unique_ptr<Engine> Engine::create(int32_t session, int32_t io_handle) {
    effect_handle_t handle = nullptr;
    if (AUDIO_EFFECT_LIBRARY_INFO_SYM.create_effect(&engine_descriptor().uuid, session, io_handle,
                                                    &handle) != 0 ||
        handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Engine> engine(new Engine(handle));
    if (engine->word_command(EFFECT_CMD_INIT, 0, nullptr) != 0) return nullptr;
    return engine;
}

Engine::~Engine() {
    AUDIO_EFFECT_LIBRARY_INFO_SYM.release_effect(handle_);
}

int32_t Engine::word_command(uint32_t code, uint32_t size, void *data) {
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    const int32_t result = (*handle_)->command(handle_, code, size, data, &reply_size, &reply);
    return result != 0 ? result : reply;
}

int32_t Engine::set_config(const effect_config_t &config) {
    effect_config_t copy = config;
    return word_command(EFFECT_CMD_SET_CONFIG, sizeof copy, &copy);
}

int32_t Engine::enable() {
    return word_command(EFFECT_CMD_ENABLE, 0, nullptr);
}

int32_t Engine::disable() {
    return word_command(EFFECT_CMD_DISABLE, 0, nullptr);
}

void Engine::reset() {
    (*handle_)->command(handle_, EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr);
}

int32_t Engine::set_device(uint32_t device) {
    return word_command(EFFECT_CMD_SET_DEVICE, sizeof device, &device);
}

int32_t Engine::set_audio_mode(int32_t mode) {
    return word_command(EFFECT_CMD_SET_AUDIO_MODE, sizeof mode, &mode);
}

int32_t Engine::set_param(std::vector<uint8_t> &block) {
    return word_command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()), block.data());
}

int32_t Engine::get_param(std::vector<uint8_t> &request, uint32_t declared,
                          std::vector<uint8_t> *reply) {
    reply->assign(declared, 0);
    uint32_t reply_size = declared;
    const int32_t result =
        (*handle_)->command(handle_, EFFECT_CMD_GET_PARAM, static_cast<uint32_t>(request.size()),
                            request.data(), &reply_size, reply->data());
    reply->resize(std::min(reply_size, declared));
    return result;
}

int32_t Engine::process(const float *in, float *out, size_t frames) {
    audio_buffer_t in_buffer{.frameCount = frames, .f32 = const_cast<float *>(in)};
    audio_buffer_t out_buffer{.frameCount = frames, .f32 = out};
    return (*handle_)->process(handle_, &in_buffer, &out_buffer);
}

}  // namespace tesk_eq_aidl
