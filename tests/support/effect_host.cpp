/*
 * Loads the effect library once per process and drives its instances through the function tables
 * it hands out. Symbol lookup yields the library record, whose create and release calls bracket an
 * Effect's life. Setters pack their argument, then reply_word_command resets the shared reply word
 * and calls through the handle; status brings its own reply buffer instead. Audio skips the
 * command channel and goes straight to process.
 */
#include "support/effect_host.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

namespace host {

namespace {

void *shared_library() {
    // The static initialiser runs once, even with concurrent first callers. If it throws, nothing
    // is stored and the next call tries again.
    static void *lib = [] {
        // RTLD_NOW makes an unresolved function fail here rather than at its first call;
        // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
        void *opened = dlopen(TESK_EQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) throw std::runtime_error(dlerror());
        return opened;
    }();
    return lib;
}

}  // namespace

const audio_effect_library_t &library() {
    static const audio_effect_library_t *record = [] {
        auto *sym = static_cast<const audio_effect_library_t *>(
            symbol(AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
        if (sym == nullptr) throw std::runtime_error("AELI not found");
        return sym;
    }();
    return *record;
}

void *symbol(const char *name) {
    return dlsym(shared_library(), name);
}

std::vector<uint8_t> param_block(int32_t id, const void *value, uint32_t vsize) {
    // The header takes 12 bytes and the id 4, so the value starts at byte 16: a 4-byte value makes
    // a 20-byte block, and no value makes 16.
    std::vector<uint8_t> block(sizeof(effect_param_t) + sizeof(int32_t) + vsize);
    effect_param_t header{0, sizeof(int32_t), vsize};
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, &id, sizeof id);
    if (vsize != 0) std::memcpy(block.data() + sizeof header + sizeof id, value, vsize);
    return block;
}

effect_config_t stream_config(uint32_t rate, audio_format_t format, uint8_t output_access) {
    effect_config_t config{};
    config.inputCfg.samplingRate = rate;
    config.inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
    config.inputCfg.format = static_cast<uint8_t>(format);
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.inputCfg.mask = EFFECT_CONFIG_ALL;
    // Copied only after the input side is filled in, so both sides share rate, channels, format
    // and mask; just the access mode differs.
    config.outputCfg = config.inputCfg;
    config.outputCfg.accessMode = output_access;
    return config;
}

Effect::Effect(int32_t session_id) {
    // A throw here means the destructor does not run, so a failed creation is never released.
    if (library().create_effect(&kEffectUuid, session_id, 0, &handle_) != 0) {
        throw std::runtime_error("create_effect failed");
    }
}

Effect::~Effect() {
    if (handle_ != nullptr) library().release_effect(handle_);
}

std::unique_ptr<Effect> Effect::configured(uint32_t rate, audio_format_t format,
                                           uint8_t output_access) {
    auto effect = std::make_unique<Effect>();
    effect->reply_word_command(EFFECT_CMD_INIT, 0, nullptr);
    // These checks record a test failure without stopping, so the instance is returned even when a
    // step is refused.
    EXPECT_EQ(effect->set_config(stream_config(rate, format, output_access)), 0);
    EXPECT_EQ(effect->last_reply(), 0);
    EXPECT_EQ(effect->set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
    EXPECT_EQ(effect->set_audio_mode(AUDIO_MODE_NORMAL), 0);
    EXPECT_EQ(effect->enable(), 0);
    return effect;
}

int32_t Effect::command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                        void *reply) const {
    return (*handle_)->command(handle_, code, cmd_size, cmd, reply_size, reply);
}

int32_t Effect::reply_word_command(uint32_t code, uint32_t cmd_size, void *cmd) {
    uint32_t reply_size = sizeof reply_;
    // The pattern replaces the previous reply, so a command that leaves the word unwritten cannot
    // pass for one that answered 0.
    reply_ = 0x5A5A5A5A;
    return command(code, cmd_size, cmd, &reply_size, &reply_);
}

int32_t Effect::set_config(const effect_config_t &config) {
    // The command channel takes a non-const pointer, so the caller's configuration is copied
    // first.
    effect_config_t copy = config;
    return reply_word_command(EFFECT_CMD_SET_CONFIG, sizeof copy, &copy);
}

int32_t Effect::enable() {
    return reply_word_command(EFFECT_CMD_ENABLE, 0, nullptr);
}
int32_t Effect::disable() {
    return reply_word_command(EFFECT_CMD_DISABLE, 0, nullptr);
}

int32_t Effect::set_gains(const Gains &gains) {
    auto block = param_block(TESK_EQ_SET_GAINS, gains.data(), sizeof gains);
    return reply_word_command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()),
                              block.data());
}

int32_t Effect::pause() {
    auto block = param_block(TESK_EQ_TO_PAUSE);
    return reply_word_command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()),
                              block.data());
}

int32_t Effect::set_device(uint32_t device) {
    return reply_word_command(EFFECT_CMD_SET_DEVICE, sizeof device, &device);
}

int32_t Effect::set_audio_mode(int32_t mode) {
    return reply_word_command(EFFECT_CMD_SET_AUDIO_MODE, sizeof mode, &mode);
}

std::string Effect::status() const {
    auto block = param_block(TESK_EQ_GET_STATUS);
    // Room for the 16 bytes of header and id, then 256 for the text; the zero fill ends any
    // shorter text. The reply goes here, so last_reply() keeps its earlier value.
    std::vector<uint8_t> reply(16 + 256, 0);
    uint32_t reply_size = static_cast<uint32_t>(reply.size());
    if (command(EFFECT_CMD_GET_PARAM, static_cast<uint32_t>(block.size()), block.data(),
                &reply_size, reply.data()) != 0) {
        return "<refused>";
    }
    return std::string(reinterpret_cast<const char *>(reply.data() + 16));
}

// Both buffers get the same frame count, in frames rather than samples: 960 interleaved stereo
// floats are 480 frames.
int32_t Effect::process(void *in, void *out, size_t frames) const {
    audio_buffer_t in_buffer{};
    in_buffer.frameCount = frames;
    in_buffer.raw = in;
    audio_buffer_t out_buffer{};
    out_buffer.frameCount = frames;
    out_buffer.raw = out;
    return (*handle_)->process(handle_, &in_buffer, &out_buffer);
}

std::vector<float> sine(size_t frames, double frequency, double rate, float amplitude,
                        double phase) {
    std::vector<float> out(frames * 2);
    for (size_t k = 0; k < frames; ++k) {
        // The angle is computed from k in double each time, so rounding does not build up. With
        // phase 0, 1000 Hz at 48000 Hz peaks at frame 12, a quarter of the 48-frame period.
        const float v = amplitude * static_cast<float>(
                                        std::sin(2 * M_PI * frequency * double(k) / rate + phase));
        out[2 * k] = v;
        out[2 * k + 1] = v;
    }
    return out;
}

std::vector<float> noise(size_t frames, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(frames * 2);
    // Left and right get separate draws, unlike the sine; the same seed repeats the same block.
    for (auto &v : out) v = dist(rng);
    return out;
}

}  // namespace host
