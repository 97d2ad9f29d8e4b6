/*
 * Lays out parameter blocks byte by byte with memcpy, so neither alignment nor struct padding
 * matters. Requests are ordinary blocks whose header names a value size with no value behind it,
 * and param_reply_size reads that header back to size the reply.
 */
#include "tesk_host/params.h"

#include <algorithm>
#include <cstring>

namespace tesk::host {

std::vector<uint8_t> param_block(int32_t id, const void *value, uint32_t vsize) {
    // With a null value no value bytes are allocated, yet the header below still carries `vsize`;
    // param_request relies on this.
    std::vector<uint8_t> block(kParamHeaderSize + (value != nullptr ? vsize : 0));
    const effect_param_t header{0, sizeof id, vsize};
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, &id, sizeof id);
    if (value != nullptr && vsize != 0) std::memcpy(block.data() + kParamHeaderSize, value, vsize);
    return block;
}

std::vector<uint8_t> param_request(int32_t id, uint32_t vsize) {
    return param_block(id, nullptr, vsize);
}

std::optional<uint32_t> param_reply_size(std::span<const uint8_t> request) {
    effect_param_t header;
    if (request.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, request.data(), sizeof header);
    // Rounds up to whole words, 5 to 8 for example, in 64 bits so that huge sizes in the header
    // cannot wrap before the cap.
    const uint64_t padded = (uint64_t{header.psize} + 3) / 4 * 4;
    const uint64_t size = sizeof(effect_param_t) + padded + header.vsize;
    return static_cast<uint32_t>(std::min<uint64_t>(size, EFFECT_PARAM_SIZE_MAX));
}

GainsBlock gains_block(const Gains &gains) {
    // Fixed size, so building it allocates nothing.
    GainsBlock block{};
    const effect_param_t header{0, sizeof(int32_t), sizeof gains};
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, &kParamSetGains, sizeof kParamSetGains);
    std::memcpy(block.data() + kParamHeaderSize, gains.data(), sizeof gains);
    return block;
}

}  // namespace tesk::host
