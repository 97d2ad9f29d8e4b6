// tesk-eq fit: the ten band gains that bring the effect's response closest to a target curve,
// as the library designs the bands at the given rate for the given device. The options are
// plain data so that any command-line front end can fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk_tool {

struct FitOptions {
    std::string target;        // the curve to fit, or with `measurement` what to correct
    bool measurement = false;  // `target` is a measurement: fit `target_curve` minus it
    std::string target_curve;  // what the measurement is brought to; empty: flat
    uint32_t rate = 48000;
    uint32_t device = 0x8;  // headphone
    std::optional<double> max_boost_db;
    std::optional<double> max_cut_db;  // a positive number of dB
    std::string output;                // the gains file to write (-o); empty: none
    std::string plot;                  // .png or .svg to draw; empty: none
    bool json = false;
    bool force = false;
    bool verbose = false;
    std::string library;
};

int run_fit(const FitOptions &options);

}  // namespace tesk_tool
