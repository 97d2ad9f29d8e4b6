// One instance of the effect's engine, reached the way every host reaches it: a host session
// over the library record (AELI) linked into this library, driven only through the command
// channel and process. The AIDL front door owns exactly one per opened effect, so that every
// behaviour it shows is the engine's own.
#pragma once

#include <cstdint>
#include <memory>

#include <hardware/audio_effect.h>

#include "tesk_host/session.h"

namespace tesk_eq_aidl {

using Engine = ::tesk::host::Session;

// The engine's own descriptor, as its library record gives it.
const effect_descriptor_t &engine_descriptor();

// Created and initialised; null when the library refuses (it never should for its own UUID).
std::unique_ptr<Engine> create_engine(int32_t session, int32_t io_handle);

}  // namespace tesk_eq_aidl
