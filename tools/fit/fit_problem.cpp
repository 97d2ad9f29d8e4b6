/*
 * Intersects the fit's range with the span of the curves and half the sampling rate, then samples
 * the target on a logarithmic grid. Both curves are evaluated at the same frequencies, so the
 * measurement can be subtracted point by point.
 */
#include "fit_problem.h"

#include <algorithm>
#include <cmath>

namespace tesk_fit {

FitProblem problem_for(const TargetCurve &curve, const TargetCurve *aim, bool measurement,
                       double sample_rate) {
    double low = std::max(kFitLowestHz, curve.lowest_hz());
    double high = std::min({kFitHighestHz, curve.highest_hz(), sample_rate / 2.0});
    if (aim) {
        low = std::max(low, aim->lowest_hz());
        high = std::min(high, aim->highest_hz());
    }
    if (!(high > low))
        throw TargetError(curve.name + ": the curve leaves nothing of 20 Hz to 16 kHz to fit");
    // Intervals rounded up, plus one for the closing end: 20 Hz to 16 kHz is 9.64 octaves, times
    // 32 is 308.6, so 309 intervals and 310 points. A narrow span still gets 16.
    const int points =
        std::max(16, static_cast<int>(std::ceil(std::log2(high / low) * kFitPointsPerOctave)) + 1);

    FitProblem problem;
    problem.sample_rate = sample_rate;
    problem.frequencies_hz = log_spaced(low, high, points);
    problem.target_db = curve.at(problem.frequencies_hz, sample_rate);
    if (measurement) {
        // The correction is what takes the measurement to the aim: aim minus measurement.
        const std::vector<double> aim_db =
            aim ? aim->at(problem.frequencies_hz, sample_rate)
                : std::vector<double>(problem.frequencies_hz.size(), 0.0);
        for (std::size_t i = 0; i < aim_db.size(); ++i)
            problem.target_db[i] = aim_db[i] - problem.target_db[i];
    }
    return problem;
}

}  // namespace tesk_fit
