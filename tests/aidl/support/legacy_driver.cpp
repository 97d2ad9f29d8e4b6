#include "support/legacy_driver.h"

#include <dlfcn.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace legacy {

namespace {

const audio_effect_library_t *library() {
    static const audio_effect_library_t *record = [] {
        const char *path = std::getenv("TESK_EQ_LIBRARY");
        void *handle = dlopen(path != nullptr ? path : TESK_EQ_LIBRARY_PATH, RTLD_NOW);
        if (handle == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return static_cast<const audio_effect_library_t *>(nullptr);
        }
        return static_cast<const audio_effect_library_t *>(
            dlsym(handle, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    }();
    return record;
}

// The UUID a device's configuration names.
constexpr effect_uuid_t kUuid = {
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

}  // namespace

const effect_descriptor_t &descriptor() {
    static const effect_descriptor_t d = [] {
        effect_descriptor_t got{};
        EXPECT_EQ(0, library()->get_descriptor(&kUuid, &got));
        return got;
    }();
    return d;
}

std::unique_ptr<Effect> Effect::open(uint32_t rate, int32_t session, int32_t io) {
    effect_handle_t handle = nullptr;
    if (library() == nullptr || library()->create_effect(&kUuid, session, io, &handle) != 0) {
        return nullptr;
    }
    std::unique_ptr<Effect> effect(new Effect(handle));
    effect_config_t config{};
    for (buffer_config_t *buffer : {&config.inputCfg, &config.outputCfg}) {
        buffer->samplingRate = rate;
        buffer->channels = AUDIO_CHANNEL_OUT_STEREO;
        buffer->format = AUDIO_FORMAT_PCM_FLOAT;
        buffer->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
    if (effect->word(EFFECT_CMD_INIT, 0, nullptr) != 0 ||
        effect->word(EFFECT_CMD_SET_CONFIG, sizeof config, &config) != 0) {
        return nullptr;
    }
    return effect;
}

Effect::~Effect() {
    library()->release_effect(handle_);
}

int32_t Effect::word(uint32_t code, uint32_t size, void *data) {
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    const int32_t result = (*handle_)->command(handle_, code, size, data, &reply_size, &reply);
    return result != 0 ? result : reply;
}

void Effect::reset() {
    (*handle_)->command(handle_, EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr);
}

int32_t Effect::set_param(std::vector<uint8_t> block) {
    return word(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()), block.data());
}

int32_t Effect::process(std::vector<float> *block) {
    audio_buffer_t buffer{};
    buffer.frameCount = block->size() / 2;
    buffer.f32 = block->data();
    return (*handle_)->process(handle_, &buffer, &buffer);
}

}  // namespace legacy
