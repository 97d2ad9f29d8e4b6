#include "engine.h"

#include "tesk_host/effect.h"

// The engine's library record, linked into this library from the engine's own archives (and
// not exported from here).
extern "C" const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;

namespace tesk_eq_aidl {

namespace {

effect_descriptor_t query_descriptor() {
    effect_descriptor_t descriptor{};
    AUDIO_EFFECT_LIBRARY_INFO_SYM.get_descriptor(&tesk::host::kEffectUuid, &descriptor);
    return descriptor;
}

}  // namespace

const effect_descriptor_t &engine_descriptor() {
    static const effect_descriptor_t descriptor = query_descriptor();
    return descriptor;
}

std::unique_ptr<Engine> create_engine(int32_t session, int32_t io_handle) {
    auto engine = std::make_unique<Engine>(AUDIO_EFFECT_LIBRARY_INFO_SYM, session, io_handle);
    if (!engine->ok() || !engine->init().ok()) return nullptr;
    return engine;
}

}  // namespace tesk_eq_aidl
