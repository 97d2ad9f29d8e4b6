// The parameter blocks of SET_PARAM and GET_PARAM: effect_param_t (status, psize, vsize), the
// 4-byte id, then the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesk_host/effect.h"

namespace tesk::host {

inline constexpr std::size_t kParamHeaderSize = sizeof(effect_param_t) + sizeof(int32_t);

// A block with `id` and `vsize` bytes of `value` (none when value is null).
std::vector<uint8_t> param_block(int32_t id, const void *value = nullptr, uint32_t vsize = 0);

// TESK_EQ_SET_GAINS for these gains: 16 + 40 bytes, as a host sends and exports it.
inline constexpr std::size_t kGainsBlockSize = kParamHeaderSize + sizeof(Gains);
using GainsBlock = std::array<uint8_t, kGainsBlockSize>;
GainsBlock gains_block(const Gains &gains);

}  // namespace tesk::host
