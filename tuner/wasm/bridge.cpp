// The functions the page and its AudioWorklet call in the WebAssembly module. The library is
// linked in whole; the worklet reaches it only through an EffectSession, that is through the
// library record AELI, `command` and `process`, as the platform's framework does.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "effect_session.h"

extern "C" const audio_effect_library_t AELI;

namespace {

tuner::Gains gains_from(const float *values) {
    tuner::Gains gains{};
    std::memcpy(gains.data(), values, sizeof gains);
    return gains;
}

tuner::EffectSession *as_session(void *handle) {
    return static_cast<tuner::EffectSession *>(handle);
}

}  // namespace

extern "C" {

// Which of the library's log lines reach the console: its warnings and errors, or all of them.
// The stand-in log filters by ANDROID_LOG_TAGS, as on a Linux host.
EMSCRIPTEN_KEEPALIVE void tuner_set_verbose(int verbose) {
    setenv("ANDROID_LOG_TAGS", verbose ? "*:v" : "*:w", 1);
}

// A started effect (created, configured for float in and out, device, normal mode, gains,
// enabled), or a session whose tuner_session_error() says why it could not start.
EMSCRIPTEN_KEEPALIVE void *tuner_session_create(int sample_rate, int block_frames, uint32_t device,
                                                const float *gains) {
    auto *session = new tuner::EffectSession(AELI, 0);
    tuner::StreamSettings settings;
    settings.sample_rate = static_cast<uint32_t>(sample_rate);
    settings.block_frames = static_cast<uint32_t>(block_frames);
    settings.device = device;
    settings.gains = gains_from(gains);
    if (session->handle()) session->start(settings);
    return session;
}

EMSCRIPTEN_KEEPALIVE void tuner_session_destroy(void *session) {
    delete as_session(session);
}

// Empty while every command was accepted.
EMSCRIPTEN_KEEPALIVE const char *tuner_session_error(void *session) {
    return as_session(session)->error().c_str();
}

EMSCRIPTEN_KEEPALIVE int tuner_session_set_gains(void *session, const float *gains) {
    return as_session(session)->set_gains(gains_from(gains)) ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int tuner_session_set_device(void *session, uint32_t device) {
    return as_session(session)->set_device(device) ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int tuner_session_enable(void *session) {
    return as_session(session)->enable() ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int tuner_session_disable(void *session) {
    return as_session(session)->disable() ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int tuner_session_process(void *session, const float *in, float *out,
                                               int frames) {
    return as_session(session)->process(in, out, static_cast<uint32_t>(frames));
}

// The status text, valid until the next call.
EMSCRIPTEN_KEEPALIVE const char *tuner_session_status(void *session) {
    static std::string text;
    text = as_session(session)->status();
    return text.c_str();
}

// The dynamics after the last block, seven floats: the RMS processors' levels (left, right), the
// log10f of each, their gains, and the peak limiter's gain.
EMSCRIPTEN_KEEPALIVE void tuner_session_dynamics(void *session, float *out) {
    const tuner::Dynamics d = as_session(session)->dynamics();
    const float values[7] = {d.rms_level[0],       d.rms_level[1], d.rms_level_log10[0],
                             d.rms_level_log10[1], d.rms_gain[0],  d.rms_gain[1],
                             d.peak_gain};
    std::memcpy(out, values, sizeof values);
}

// The 56 bytes that TESK_EQ_SET_GAINS sends for these gains.
EMSCRIPTEN_KEEPALIVE void tuner_gains_block(const float *gains, uint8_t *out) {
    const tesk::host::GainsBlock block = tesk::host::gains_block(gains_from(gains));
    std::memcpy(out, block.data(), block.size());
}

}  // extern "C"
