// The reply size a host declares for a GET_PARAM request, from the request's own header.
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_host/params.h"

namespace {

std::vector<uint8_t> request(uint32_t psize, uint32_t vsize) {
    std::vector<uint8_t> block(sizeof(effect_param_t) + psize);
    const effect_param_t header{0, psize, vsize};
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

TEST(ParamReplySize, IsTheHeaderThePaddedParameterAndTheValueAskedFor) {
    struct Case {
        std::vector<uint8_t> request;
        std::optional<uint32_t> size;
    };
    const Case cases[] = {
        {request(4, 40), 56},
        {request(5, 0), 20},              // the parameter padded to whole words
        {request(4, 0xFFFFFFFF), 65536},  // never more than a parameter may be
        {tesk::host::param_request(201, 256), 272},
        {std::vector<uint8_t>(11), std::nullopt},  // no whole header
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.size());
        EXPECT_EQ(tesk::host::param_reply_size(c.request), c.size);
    }
}

}  // namespace
