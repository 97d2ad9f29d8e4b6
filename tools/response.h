// The equaliser's small-signal magnitude response for a gain set, taken from the library itself
// (library_design.h): the active biquads and the loudness offset gain of the instance the
// library designed are evaluated on the unit circle. The level-dependent dynamics that follow
// the bands are not part of it.
#pragma once

#include <vector>

#include "library_design.h"

namespace tesk_tool {

struct ResponsePoint {
    double frequency_hz;
    double total_db;  // bands and loudness offset
    double bands_db;  // bands alone
};

struct Response {
    LibraryDesign design;
    std::vector<ResponsePoint> curve;    // 20 Hz to Nyquist, log-spaced, band centres included
    std::vector<ResponsePoint> centres;  // one per band centre below Nyquist, in band order
};

// Fails rather than show a response that is not a number (a band the library runs with
// coefficients that are not finite).
Response compute_response(const Library &library, const Gains &gains, uint32_t sample_rate,
                          uint32_t device, int points);

}  // namespace tesk_tool
