/*
 * Turns one filter specification into biquad coefficients, and evaluates such a set's gain in dB
 * at a frequency. The two share the order b0, b1, b2, a1, a2, with the leading denominator term
 * already divided out.
 */
#include "cookbook.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace tesk_fit {

std::array<double, 5> cookbook_coefficients(const FilterSpec &filter, double sample_rate) {
    // The square root of the linear gain, since the peak's centre and the shelves' plateaus reach
    // a * a: +6 dB gives a = 1.413 and a gain of 1.995. At 0 dB a is 1, and each kind's numerator
    // equals its denominator, a flat response.
    const double a = std::pow(10.0, filter.gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * filter.frequency_hz / sample_rate;
    const double cos_w0 = std::cos(w0);
    // `q` must not be zero; a larger one narrows the peak.
    const double alpha = std::sin(w0) / (2.0 * filter.q);
    const double root = 2.0 * std::sqrt(a) * alpha;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (filter.kind) {
        case FilterKind::Peak:
            b0 = 1.0 + alpha * a;
            b1 = -2.0 * cos_w0;
            b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a;
            a1 = -2.0 * cos_w0;
            a2 = 1.0 - alpha / a;
            break;
        case FilterKind::LowShelf:
            b0 = a * ((a + 1.0) - (a - 1.0) * cos_w0 + root);
            b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cos_w0);
            b2 = a * ((a + 1.0) - (a - 1.0) * cos_w0 - root);
            a0 = (a + 1.0) + (a - 1.0) * cos_w0 + root;
            a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cos_w0);
            a2 = (a + 1.0) + (a - 1.0) * cos_w0 - root;
            break;
        case FilterKind::HighShelf:
            b0 = a * ((a + 1.0) + (a - 1.0) * cos_w0 + root);
            b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cos_w0);
            b2 = a * ((a + 1.0) + (a - 1.0) * cos_w0 - root);
            a0 = (a + 1.0) - (a - 1.0) * cos_w0 + root;
            a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cos_w0);
            a2 = (a + 1.0) - (a - 1.0) * cos_w0 - root;
            break;
    }
    // Dividing by a0 makes the denominator start at 1, which biquad_db takes for granted.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double biquad_db(const std::array<double, 5> &c, double frequency_hz, double sample_rate) {
    const std::complex<double> z1 =
        std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / sample_rate);
    const std::complex<double> z2 = z1 * z1;
    // A response of exactly zero gives minus infinity.
    return 20.0 *
           std::log10(std::abs((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2)));
}

}  // namespace tesk_fit
