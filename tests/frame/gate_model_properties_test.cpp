// The literal effect model (a check of the checks and of the behaviour the model follows) around
// switching on and off and the chain's start, in loud playback: no click, no audio from before the
// event, no dropout, at 44.1, 48 and 96 kHz with blocks of 1 to 960 frames.
#include <tuple>

#include <gtest/gtest.h>

#include "frame/gate_properties.h"
#include "support/case_names.h"

namespace gate_test {
namespace {

class ModelGateProperties : public testing::TestWithParam<std::tuple<EventCase, Signal>> {};

TEST_P(ModelGateProperties, NoClickNoOldAudioNoDropout) {
    // Named, not bound as a pair: clang 14 cannot capture structured bindings in the lambda.
    const EventCase &event = std::get<0>(GetParam());
    const Signal signal = std::get<1>(GetParam());
    for_each_run(
        [&](int rate, std::size_t block) { check_event(Kind::Model, event, rate, block, signal); });
}

INSTANTIATE_TEST_SUITE_P(Events, ModelGateProperties,
                         testing::Combine(testing::ValuesIn(event_cases()),
                                          testing::Values(Signal::Tone, Signal::Music)),
                         support::PrintedName());

}  // namespace
}  // namespace gate_test
