/*
 * Loads the effect library once and drives its instances through host sessions. Failure to load it
 * or create an effect throws, while the setup steps in configured report through gtest
 * expectations. The signal builders return interleaved stereo, two floats per frame.
 */
#include "support/effect_host.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tesk_host/library.h"

namespace host {

namespace {

const tesk::host::Library &shared_library() {
    // The load is tried once; after a failure the static remains, so each later call throws again.
    static const tesk::host::Library lib(TESK_EQ_LIBRARY_PATH);
    if (!lib.ok()) throw std::runtime_error(lib.path() + ": " + lib.error());
    return lib;
}

}  // namespace

const audio_effect_library_t &library() {
    return shared_library().record();
}

void *symbol(const char *name) {
    return shared_library().symbol(name);
}

Effect::Effect(int32_t session_id) : session_(library(), session_id) {
    if (!session_.ok()) throw std::runtime_error("create_effect failed");
}

std::unique_ptr<Effect> Effect::configured(uint32_t rate, audio_format_t format,
                                           uint8_t output_access) {
    auto effect = std::make_unique<Effect>();
    effect->session_.init();
    EXPECT_EQ(effect->set_config(stream_config(rate, format, output_access)), 0);
    // Checked before the next command, which overwrites the reply word.
    EXPECT_EQ(effect->last_reply(), 0);
    EXPECT_EQ(effect->set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
    EXPECT_EQ(effect->set_audio_mode(AUDIO_MODE_NORMAL), 0);
    EXPECT_EQ(effect->enable(), 0);
    return effect;
}

std::string Effect::status() const {
    const tesk::host::Status status = session_.status();
    return status.result == 0 ? status.text : "<refused>";
}

std::vector<float> sine(size_t frames, double frequency, double rate, float amplitude,
                        double phase) {
    std::vector<float> out(frames * 2);
    for (size_t k = 0; k < frames; ++k) {
        // At 12000 Hz, rate 48000 and phase 0, frame 1 is sin(pi/2), so out[2] and out[3] both
        // hold the amplitude.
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
    // Left and right get separate draws, so unlike in sine the channels differ; the same seed
    // repeats the signal.
    for (auto &v : out) v = dist(rng);
    return out;
}

}  // namespace host
