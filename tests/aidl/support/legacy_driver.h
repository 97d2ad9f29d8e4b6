// The legacy side of the comparison: libtesk_eq.so of the same build, opened with dlopen and its
// AELI record checked as the legacy effect factory does, one instance driven through the host
// library's session as the framework drives a legacy effect.
#pragma once

#include <cstdint>
#include <memory>

#include <hardware/audio_effect.h>

#include "tesk_host/session.h"

namespace legacy {

const effect_descriptor_t &descriptor();

// Created, initialised and configured for interleaved stereo float at `rate`, its output
// replaced, as the AIDL library configures its engine; null when any of it is refused.
std::unique_ptr<tesk::host::Session> open(uint32_t rate, int32_t session = 7, int32_t io = 13);

}  // namespace legacy
