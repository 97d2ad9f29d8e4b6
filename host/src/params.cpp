#include "tesk_host/params.h"

#include <cstring>

namespace tesk::host {

std::vector<uint8_t> param_block(int32_t id, const void *value, uint32_t vsize) {
    std::vector<uint8_t> block(kParamHeaderSize + (value != nullptr ? vsize : 0));
    const effect_param_t header{0, sizeof id, vsize};
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, &id, sizeof id);
    if (value != nullptr && vsize != 0) std::memcpy(block.data() + kParamHeaderSize, value, vsize);
    return block;
}

GainsBlock gains_block(const Gains &gains) {
    GainsBlock block{};
    const effect_param_t header{0, sizeof(int32_t), sizeof gains};
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, &kParamSetGains, sizeof kParamSetGains);
    std::memcpy(block.data() + kParamHeaderSize, gains.data(), sizeof gains);
    return block;
}

}  // namespace tesk::host
