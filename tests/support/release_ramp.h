// The worked example of the dynamic processor's release ramp, which the library and its model are
// both held to: from a gain of 0.99 towards a target of 1.0 in steps of 0.004 with no hold, eight
// samples of 1.0 come out as 0.994, 0.998, 1.002 (past the target by less than a step), then 1.0.
#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace support {

inline void expect_release_ramp_from_0_99(const std::vector<float> &out) {
    ASSERT_EQ(out.size(), 8u);
    EXPECT_NEAR(out[0], 0.994f, 1e-6f);
    EXPECT_NEAR(out[1], 0.998f, 1e-6f);
    EXPECT_NEAR(out[2], 1.002f, 1e-6f);
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(out[i], 1.0f) << i;
    }
}

}  // namespace support
