// The equaliser's small-signal magnitude response, from the library's own design as tesk-eq
// response computes it: the device rule (update_gains), a stereo equaliser instance designed by
// stereo_eq_set_gains, and that instance's active biquads and loudness offset gain evaluated on
// the unit circle in double precision. The dynamics after the bands depend on the level and are
// not part of it.
#include <emscripten/emscripten.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "effect/interface.h"
#include "eq/stereo_eq.h"

namespace {

double bands_magnitude(const stereo_eq_t &eq, double frequency_hz) {
    const double w = 2.0 * std::numbers::pi * frequency_hz / eq.sample_rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double product = 1.0;
    for (int band = 0; band < kEqBands; ++band) {
        if (eq.band_active[band] != 1) continue;
        const float *c = eq.coef[band];  // b0, b1, b2, a1, a2
        product *= std::abs((double{c[0]} + double{c[1]} * z1 + double{c[2]} * z2) /
                            (1.0 + double{c[3]} * z1 + double{c[4]} * z2));
    }
    return product;
}

}  // namespace

extern "C" {

// For `count` frequencies: the response with the loudness offset (total_db) and the bands alone
// (bands_db). `design` receives the applied gains after the device rule (10 values), each band's
// active flag (10), the instance's active flag and the offset gain in dB. 0, or -1 when the
// library gave no instance.
EMSCRIPTEN_KEEPALIVE int tuner_response(const float *gains, uint32_t device, int sample_rate,
                                        const double *frequencies, int count, double *total_db,
                                        double *bands_db, double *design) {
    float user[kEqBands];
    float applied[kEqBands];
    std::memcpy(user, gains, sizeof user);
    update_gains(applied, user, static_cast<audio_devices_t>(device));

    void *handle = stereo_eq_init(sample_rate);
    if (!handle) return -1;
    stereo_eq_set_gains(handle, applied);
    const auto &eq = *static_cast<const stereo_eq_t *>(handle);
    const double offset_db = eq.active ? 20.0 * std::log10(double{eq.offset_gain}) : 0.0;
    for (int i = 0; i < count; ++i) {
        const double bands =
            eq.active ? 20.0 * std::log10(bands_magnitude(eq, frequencies[i])) : 0.0;
        bands_db[i] = bands;
        total_db[i] = bands + offset_db;
    }
    for (int band = 0; band < kEqBands; ++band) {
        design[band] = applied[band];
        design[kEqBands + band] = eq.band_active[band] == 1 ? 1.0 : 0.0;
    }
    design[2 * kEqBands] = eq.active ? 1.0 : 0.0;
    design[2 * kEqBands + 1] = offset_db;
    stereo_eq_deinit(handle);
    return 0;
}

// The design of `count` gain sets (ten gains each) at one rate: for each, the ten bands' five
// coefficients as stored (zeros for a band that is off) and the offset gain, 51 floats.
EMSCRIPTEN_KEEPALIVE int tuner_designs(const float *gains, int count, int sample_rate, float *out) {
    void *handle = stereo_eq_init(sample_rate);
    if (!handle) return -1;
    for (int set = 0; set < count; ++set) {
        float applied[kEqBands];
        std::memcpy(applied, gains + set * kEqBands, sizeof applied);
        stereo_eq_set_gains(handle, applied);
        const auto &eq = *static_cast<const stereo_eq_t *>(handle);
        float *design = out + set * (5 * kEqBands + 1);
        for (int band = 0; band < kEqBands; ++band)
            for (int k = 0; k < 5; ++k)
                design[5 * band + k] = eq.band_active[band] == 1 ? eq.coef[band][k] : 0.0f;
        design[5 * kEqBands] = eq.offset_gain;
    }
    stereo_eq_deinit(handle);
    return 0;
}

}  // extern "C"
