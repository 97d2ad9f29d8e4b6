// The library against the literal effect model, bit for bit: every output sample and every
// block's result, over the table of scripts (switching on and off, audio mode changes, the chain
// starting from nothing, RESET, gain cross-fades, pauses, silence muting, rate changes) at
// 44.1, 48 and 96 kHz with blocks of 1 to 960 frames.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frame/gate_harness.h"
#include "support/case_names.h"

namespace gate_test {
namespace {

// Where two recordings of one script first part: a block's result or a sample; empty if nowhere.
std::string first_difference(const Recording &lib, const Recording &ref, std::size_t block) {
    if (lib.results.size() != ref.results.size() || lib.out.size() != ref.out.size()) {
        return "different lengths";
    }
    for (std::size_t b = 0; b < lib.results.size(); ++b) {
        for (std::size_t k = 0; k < block; ++k) {
            const std::size_t frame = b * block + k;
            for (int c = 0; c < 2; ++c) {
                const std::size_t i = 2 * frame + c;
                if (std::memcmp(&lib.out[i], &ref.out[i], sizeof(float)) != 0) {
                    return "block " + std::to_string(b) + ", frame " + std::to_string(frame) +
                           (c == 0 ? " left: " : " right: ") + std::to_string(lib.out[i]) +
                           " vs model " + std::to_string(ref.out[i]);
                }
            }
        }
        if (lib.results[b] != ref.results[b]) {
            return "block " + std::to_string(b) + " (frame " + std::to_string(b * block) +
                   "): result " + std::to_string(lib.results[b]) + " vs model " +
                   std::to_string(ref.results[b]);
        }
    }
    return "";
}

class GateFadeVsModel : public testing::TestWithParam<Scenario> {};

TEST_P(GateFadeVsModel, BitForBit) {
    const Scenario &s = GetParam();
    for_each_run([&](int rate, std::size_t block) {
        const BothRecordings both = play_on_both(s, rate, block);
        EXPECT_EQ(first_difference(both.library, both.model, block), "");
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, GateFadeVsModel, testing::ValuesIn(scenarios()),
                         support::PrintedName());

}  // namespace
}  // namespace gate_test
