// What a listener checks around switching the effect on and off and starting its chain, in loud
// playback, on either target (the library, or the literal model as a check of the checks):
// - no click: the largest step between neighbouring output samples from the frame before the
//   event on is at most the largest of the input's own steps and of the processed signal's
//   (a twin that was enabled from the start with the final gains and device and never switched
//   off; where the event restarts the engine while it plays, that twin up to the event and a
//   twin created at the event from there on, since the processed signal itself starts over),
//   plus 0.05;
// - no audio from before the event: where the chain starts over, the output from the event on
//   equals a twin created then; where it resumes, the output holds the input over the
//   look-ahead, so the delay line's old audio is never played; after a DISABLE the input
//   passes once the fade is over, and the host hears 0 until the fade is done;
// - no dropout: no output frame is exact silence (the input never is).
#pragma once

#include <ostream>
#include <vector>

#include "frame/gate_harness.h"

namespace gate_test {

struct EventCase {
    enum Check {
        PassesAfterFade,  // DISABLE: the fade, then the input itself, and -61 only after it
        LikeFreshTwin,    // the output from the check point equals a twin created there
        HoldsInput,       // the look-ahead's frames from the check point are the input
        LikeSteadyTwin,   // once the gate has reopened, the output equals the steady twin
    };
    const char *name;
    Gains gains;                 // the steady twin's gains
    uint32_t device;             // the steady twin's device
    std::vector<Step> lead;      // from creation, ending in loud playback
    std::vector<Step> at_event;  // commands at the event
    double gap_ms;               // 0, or playback before the second commands
    std::vector<Step> at_second;
    Check check;  // at the second commands when there are any, else at the event
    bool restarts_while_playing = false;
};
const std::vector<EventCase> &event_cases();

inline void PrintTo(const EventCase &c, std::ostream *os) {
    *os << c.name;
}

void check_event(Kind kind, const EventCase &c, int rate, std::size_t block, Signal signal);

}  // namespace gate_test
