// The parameter blocks of SET_PARAM and GET_PARAM: effect_param_t (status, psize, vsize), the
// 4-byte id, then the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tesk_host/effect.h"

namespace tesk::host {

inline constexpr std::size_t kParamHeaderSize = sizeof(effect_param_t) + sizeof(int32_t);

// A block with `id` and `vsize` bytes of `value` (none when value is null).
std::vector<uint8_t> param_block(int32_t id, const void *value = nullptr, uint32_t vsize = 0);
// A GET_PARAM request for `id`: the header asks for `vsize` bytes of value, and none follow.
std::vector<uint8_t> param_request(int32_t id, uint32_t vsize);

// The reply size a host declares for a GET_PARAM request, as the framework does: the header,
// the parameter padded to whole words and the value size asked for, never more than a parameter
// may be. Empty when the request is shorter than its header.
std::optional<uint32_t> param_reply_size(std::span<const uint8_t> request);

// TESK_EQ_SET_GAINS for these gains: 16 + 40 bytes, as a host sends and exports it.
inline constexpr std::size_t kGainsBlockSize = kParamHeaderSize + sizeof(Gains);
using GainsBlock = std::array<uint8_t, kGainsBlockSize>;
GainsBlock gains_block(const Gains &gains);

}  // namespace tesk::host
