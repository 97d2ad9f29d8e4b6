// The equaliser design the library makes for a gain set, read from the library itself: its
// device rule (update_gains), then a stereo equaliser instance made by stereo_eq_init and
// designed by stereo_eq_set_gains, whose record says which bands run, with which coefficients,
// and the loudness offset gain. Nothing of the design is computed here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "effect_host.h"

namespace tesk_tool {

// The range the band design is made and tested for.
inline constexpr float kTestedGainDb = 24.0f;

struct LibraryDesign {
    uint32_t sample_rate = 0;
    uint32_t device = 0;
    Gains requested{};  // as the user gave them
    Gains applied{};    // after the device rule
    bool active = false;
    double offset_gain = 1.0;
    std::array<bool, kEqBands> band_active{};
    std::array<std::array<double, 5>, kEqBands> coef{};  // b0, b1, b2, a1, a2
};

LibraryDesign design_with_library(const Library &library, const Gains &gains, uint32_t sample_rate,
                                  uint32_t device);

// Bands given a non-zero gain (after the device rule) that the library left switched off.
std::vector<int> switched_off_bands(const LibraryDesign &design);
// Bands that run with coefficients that are not finite or a filter that is not stable.
std::vector<int> unsound_bands(const LibraryDesign &design);

// Warns, naming the gain set as `what` ("--gains"), about gains outside the tested range, bands
// the library switched off and bands it runs unsound.
void warn_about_design(const LibraryDesign &design, const std::string &what);

}  // namespace tesk_tool
