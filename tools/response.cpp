/*
 * Evaluates the filters that the library designed for a gain set over a range of frequencies.
 * compute_response obtains the design first, builds a sorted frequency list and calls point for
 * each entry; point turns the linear product from magnitude into decibels and adds the offset
 * gain.
 */
#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "eq/band_design.h"

namespace tesk_tool {

namespace {

constexpr double kLowestHz = 20.0;

// Multiplies the gains of the active biquads at one frequency; an inactive band counts as 1. At
// half the sample rate w is pi, so z1 is -1.
double magnitude(const LibraryDesign &design, double frequency_hz) {
    const double w = 2.0 * std::numbers::pi * frequency_hz / design.sample_rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double product = 1.0;
    for (std::size_t band = 0; band < kEqBands; ++band) {
        if (!design.band_active[band]) continue;
        const auto &c = design.coef[band];  // b0, b1, b2, a1, a2
        product *= std::abs((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
    }
    return product;
}

ResponsePoint point(const LibraryDesign &design, double frequency_hz) {
    if (!design.active) return {frequency_hz, 0.0, 0.0};
    // A magnitude of 2 with an offset gain of 0.5 gives bands_db of 6.02 and a total of 0.
    const double bands_db = 20.0 * std::log10(magnitude(design, frequency_hz));
    return {frequency_hz, bands_db + 20.0 * std::log10(design.offset_gain), bands_db};
}

}  // namespace

Response compute_response(const Library &library, const Gains &gains, uint32_t sample_rate,
                          uint32_t device, int points) {
    Response response;
    response.design = design_with_library(library, gains, sample_rate, device);
    const LibraryDesign &design = response.design;

    const double nyquist = sample_rate / 2.0;
    std::vector<double> frequencies;
    // Equal ratios between neighbours: three points up to 24000 Hz would be 20, 692.8 and 24000.
    // It takes at least two points, as one would divide zero by zero.
    for (int i = 0; i < points; ++i)
        frequencies.push_back(kLowestHz * std::pow(nyquist / kLowestHz, i / (points - 1.0)));
    for (const int centre : tesk::eq::kBandCentreHz)
        if (centre < nyquist) {
            frequencies.push_back(centre);
            response.centres.push_back(point(design, centre));
        }
    std::sort(frequencies.begin(), frequencies.end());
    frequencies.erase(std::unique(frequencies.begin(), frequencies.end()), frequencies.end());
    for (const double frequency : frequencies) {
        const ResponsePoint p = point(design, frequency);
        // This also covers the entries of centres, because each of their frequencies is in this
        // list too. The total can fail alone: an offset gain of 0 gives minus infinity.
        if (!std::isfinite(p.total_db) || !std::isfinite(p.bands_db)) {
            char where[64];
            std::snprintf(where, sizeof where, " Hz has no finite response at %.6g Hz", frequency);
            throw Failure("the library's design of these gains at " + std::to_string(sample_rate) +
                          where);
        }
        response.curve.push_back(p);
    }
    return response;
}

}  // namespace tesk_tool
