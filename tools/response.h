// The equaliser's small-signal magnitude response for a gain set, taken from the library itself:
// its device rule (update_gains) and a stereo equaliser instance designed by stereo_eq_set_gains,
// whose active biquads and loudness offset gain are then evaluated on the unit circle. The
// level-dependent dynamics that follow the bands are not part of it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cli.h"
#include "effect_host.h"

namespace tesk_tool {

struct ResponsePoint {
    double frequency_hz;
    double total_db;  // bands and loudness offset
    double bands_db;  // bands alone
};

struct Response {
    uint32_t sample_rate = 0;
    uint32_t device = 0;
    Gains requested{};  // as the user gave them
    Gains applied{};    // after the device rule
    bool active = false;
    double offset_gain = 1.0;
    std::array<bool, kBands> band_active{};
    std::vector<ResponsePoint> curve;    // 20 Hz to Nyquist, log-spaced, band centres included
    std::vector<ResponsePoint> centres;  // one per band centre below Nyquist, in band order
};

Response compute_response(const Library &library, const Gains &gains, uint32_t sample_rate,
                          uint32_t device, int points);

}  // namespace tesk_tool
