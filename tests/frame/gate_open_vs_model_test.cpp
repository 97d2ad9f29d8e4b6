// The literal effect model against the library wherever the processing gate is wide open: in
// scripts where it never closes once enabled, the gate only mixes the processed signal with the
// unprocessed one for a moment after it opens, and changes nothing that the chain, the pause
// fade or silence muting carry from block to block. Everywhere else the output is the
// processed signal, so the model's pause fade, silence muting, gain cross-fades, RESET,
// activation and rate changes are held to the library bit for bit there, whichever way the
// library opens its gate.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frame/gate_harness.h"
#include "support/case_names.h"

namespace gate_test {
namespace {

std::vector<Scenario> open_scenarios() {
    std::vector<Scenario> open;
    for (const Scenario &s : scenarios()) {
        if (s.stays_open) open.push_back(s);
    }
    return open;
}

class ModelWhereTheGateIsOpen : public testing::TestWithParam<Scenario> {};

TEST_P(ModelWhereTheGateIsOpen, MatchesTheLibrary) {
    const Scenario &s = GetParam();
    for_each_run([&](int rate, std::size_t block) {
        const auto [a, b] = play_on_both(s, rate, block);
        ASSERT_EQ(a.out.size(), b.out.size());
        ASSERT_EQ(b.gate_mixed.size() * 2, b.out.size());
        EXPECT_EQ(a.results, b.results);
        std::size_t compared = 0;
        for (std::size_t frame = 0; frame < b.gate_mixed.size(); ++frame) {
            if (b.gate_mixed[frame] != 0) continue;
            ++compared;
            ASSERT_EQ(std::memcmp(&a.out[2 * frame], &b.out[2 * frame], 2 * sizeof(float)), 0)
                << "frame " << frame << ": " << a.out[2 * frame] << ", " << a.out[2 * frame + 1]
                << " vs model " << b.out[2 * frame] << ", " << b.out[2 * frame + 1];
        }
        // Most of every run is past the openings.
        EXPECT_GT(compared, b.gate_mixed.size() / 2);
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, ModelWhereTheGateIsOpen, testing::ValuesIn(open_scenarios()),
                         support::PrintedName());

}  // namespace
}  // namespace gate_test
