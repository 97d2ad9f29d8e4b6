#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "eq/stereo_eq.h"

namespace tesk_tool {

namespace {

using StereoEqInit = void *(*)(int);
using StereoEqSetGains = void (*)(void *, float *);
using StereoEqDeinit = void (*)(void *);
using UpdateGains = void (*)(float *, float *, audio_devices_t);

constexpr double kLowestHz = 20.0;

struct Design {
    bool active = false;
    double offset_gain = 1.0;
    std::array<bool, kBands> band_active{};
    std::array<std::array<double, 5>, kBands> coef{};
};

double magnitude(const Design &design, double frequency_hz, double sample_rate) {
    const double w = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double product = 1.0;
    for (int band = 0; band < kBands; ++band) {
        if (!design.band_active[band]) continue;
        const auto &c = design.coef[band];  // b0, b1, b2, a1, a2
        product *= std::abs((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
    }
    return product;
}

ResponsePoint point(const Design &design, double frequency_hz, double sample_rate) {
    if (!design.active) return {frequency_hz, 0.0, 0.0};
    const double bands_db = 20.0 * std::log10(magnitude(design, frequency_hz, sample_rate));
    return {frequency_hz, bands_db + 20.0 * std::log10(design.offset_gain), bands_db};
}

}  // namespace

Response compute_response(const Library &library, const Gains &gains, uint32_t sample_rate,
                          uint32_t device, int points) {
    const auto init = reinterpret_cast<StereoEqInit>(library.symbol("_Z14stereo_eq_initi"));
    const auto set_gains =
        reinterpret_cast<StereoEqSetGains>(library.symbol("_Z19stereo_eq_set_gainsPvPf"));
    const auto deinit = reinterpret_cast<StereoEqDeinit>(library.symbol("_Z16stereo_eq_deinitPv"));
    const auto update_gains =
        reinterpret_cast<UpdateGains>(library.symbol("_Z12update_gainsPfS_15audio_devices_t"));

    Response response;
    response.sample_rate = sample_rate;
    response.device = device;
    response.requested = gains;
    Gains user = gains;
    update_gains(response.applied.data(), user.data(), static_cast<audio_devices_t>(device));

    const auto release = [deinit](void *handle) { deinit(handle); };
    std::unique_ptr<void, decltype(release)> instance(init(static_cast<int>(sample_rate)), release);
    if (!instance) throw Failure(library.path() + ": stereo_eq_init returned no instance");
    Gains applied = response.applied;
    set_gains(instance.get(), applied.data());

    const auto *eq = static_cast<const stereo_eq_t *>(instance.get());
    Design design;
    design.active = eq->active != 0;
    design.offset_gain = eq->offset_gain;
    for (int band = 0; band < kBands; ++band) {
        design.band_active[band] = eq->band_active[band] == 1;
        for (int k = 0; k < 5; ++k) design.coef[band][k] = eq->coef[band][k];
    }
    response.active = design.active;
    response.offset_gain = design.offset_gain;
    response.band_active = design.band_active;

    const double nyquist = sample_rate / 2.0;
    std::vector<double> frequencies;
    for (int i = 0; i < points; ++i)
        frequencies.push_back(kLowestHz * std::pow(nyquist / kLowestHz, i / (points - 1.0)));
    for (const int centre : kBandCentresHz)
        if (centre < nyquist) {
            frequencies.push_back(centre);
            response.centres.push_back(point(design, centre, sample_rate));
        }
    std::sort(frequencies.begin(), frequencies.end());
    frequencies.erase(std::unique(frequencies.begin(), frequencies.end()), frequencies.end());
    for (const double frequency : frequencies)
        response.curve.push_back(point(design, frequency, sample_rate));
    return response;
}

}  // namespace tesk_tool
