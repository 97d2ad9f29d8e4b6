// The fit problem a target file sets: the frequencies the fit compares (spaced evenly in log
// frequency from 20 Hz to 16 kHz, or over the part the curves cover) and the target there. The
// tool and the tuning page both set it up here, so that the same file gives the same fit.
#pragma once

#include "band_fit.h"
#include "target_file.h"

namespace tesk_fit {

inline constexpr double kFitLowestHz = 20.0;
inline constexpr double kFitHighestHz = 16000.0;
inline constexpr double kFitPointsPerOctave = 32.0;

// `curve` is the target itself, or with `measurement` a measurement whose correction is `aim`
// (flat when null) minus it. A span with nothing to fit is a TargetError.
FitProblem problem_for(const TargetCurve &curve, const TargetCurve *aim, bool measurement,
                       double sample_rate);

}  // namespace tesk_fit
