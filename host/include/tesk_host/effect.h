// What a host knows of the effect without its headers: the implementation UUID the platform's
// effects configuration names, the private parameter ids and the gains they carry.
#pragma once

#include <array>
#include <cstdint>

#include <hardware/audio_effect.h>

namespace tesk::host {

inline constexpr effect_uuid_t kEffectUuid{
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

// Private parameter ids (SET_PARAM and GET_PARAM, one int32 id each).
inline constexpr int32_t kParamSetGains = 100;   // value: the ten gains in dB, float
inline constexpr int32_t kParamToPause = 200;    // no value
inline constexpr int32_t kParamGetStatus = 201;  // value: the status line, NUL-terminated

inline constexpr int kBands = 10;
using Gains = std::array<float, kBands>;

// The status query asks for this many bytes of value.
inline constexpr uint32_t kStatusValueSize = 256;

}  // namespace tesk::host
