// The fit of the equaliser's ten band gains to a target curve: the gains whose response, as
// the library designs the bands, is closest to the target in the RMS of the dB difference over
// the given frequencies, the overall level left free (the effect's loudness offset sets it).
// The design is given by the caller, so the same fit runs over the library loaded by the tool
// or linked into the page.
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace tesk_fit {

inline constexpr int kBands = 10;
using BandGains = std::array<float, kBands>;

// The bands a gain set runs with: which are active and their b0, b1, b2, a1, a2.
struct BandFilters {
    std::array<bool, kBands> active{};
    std::array<std::array<double, 5>, kBands> coef{};
};
using BandDesigner = std::function<BandFilters(const BandGains &)>;

// Gains are fitted in steps of this size, the step the tuning page's sliders take.
inline constexpr double kGainStepDb = 0.1;
inline constexpr double kGainLimitDb = 24.0;

struct FitProblem {
    double sample_rate = 48000.0;
    std::vector<double> frequencies_hz;
    std::vector<double> target_db;
    std::array<bool, kBands> held{};  // kept at 0 dB: the device rule holds them flat
    double lowest_db = -kGainLimitDb;
    double highest_db = kGainLimitDb;
};

struct FitResult {
    BandGains gains{};
    std::vector<double> fitted_db;  // the bands' response plus `level_db`, at each frequency
    double level_db = 0.0;          // the level that best lines the response up with the target
    double rms_error_db = 0.0;
    double max_error_db = 0.0;  // the largest |fitted - target|
    double max_error_hz = 0.0;
    int evaluations = 0;
};

// `count` frequencies spaced evenly in log frequency from `low_hz` to `high_hz`, both included.
std::vector<double> log_spaced(double low_hz, double high_hz, int count);

// The bands' response in dB at each frequency.
std::vector<double> bands_db(const BandFilters &filters, const std::vector<double> &frequencies_hz,
                             double sample_rate);

// The RMS and largest difference of `response` from `target` once the level between them is
// taken out; fills the error fields and fitted_db of `result`.
void measure_error(const std::vector<double> &response, const FitProblem &problem,
                   FitResult &result);

// Deterministic: the same problem and design give the same gains.
FitResult fit_gains(const FitProblem &problem, const BandDesigner &design);

}  // namespace tesk_fit
