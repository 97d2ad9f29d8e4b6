// The fit of the ten gains to a target file, for the page: the same target parsing, problem and
// fit as tesk-eq fit (tools/fit/), over the library linked into the module, with its device
// rule and its band design as stereo_eq_set_gains makes them.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "band_fit.h"
#include "effect/interface.h"
#include "eq/stereo_eq.h"
#include "fit_problem.h"
#include "target_file.h"

namespace {

void applied_gains(const tesk_fit::BandGains &gains, uint32_t device, float *applied) {
    float user[kEqBands];
    std::memcpy(user, gains.data(), sizeof user);
    update_gains(applied, user, static_cast<audio_devices_t>(device));
}

struct Instance {
    explicit Instance(int sample_rate) : handle(stereo_eq_init(sample_rate)) {
        if (!handle) throw std::runtime_error("the library gave no equaliser instance");
    }
    ~Instance() { stereo_eq_deinit(handle); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    void *handle;
};

void report(const std::string &message, char *error, int error_size) {
    if (error_size <= 0) return;
    const std::size_t n = std::min(message.size(), static_cast<std::size_t>(error_size - 1));
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

}  // namespace

extern "C" {

// The target `text` (a file's content, `length` bytes, named `name` in messages) at `count`
// frequencies. 0, or -1 with the reason in `error`.
EMSCRIPTEN_KEEPALIVE int tuner_target_curve(const char *text, int length, const char *name,
                                            int sample_rate, const double *frequencies, int count,
                                            double *db, double *range_hz, char *error,
                                            int error_size) {
    try {
        const tesk_fit::TargetCurve curve =
            tesk_fit::parse_target(std::string_view(text, static_cast<std::size_t>(length)), name);
        const std::vector<double> at =
            curve.at(std::vector<double>(frequencies, frequencies + count), sample_rate);
        std::copy(at.begin(), at.end(), db);
        range_hz[0] = curve.lowest_hz();
        range_hz[1] = curve.highest_hz();
        return 0;
    } catch (const std::exception &failure) {
        report(failure.what(), error, error_size);
        return -1;
    }
}

// Fits the ten gains to the target `text` at `sample_rate` for `device`, within -`max_cut` and
// +`max_boost` dB; with `measurement`, to the correction that brings the measurement `text` to
// `aim_text` (flat when `aim_length` is 0), as tesk-eq fit --measurement --target does.
// `gains` receives the ten gains; `figures` the RMS and largest error (dB), the frequency of
// the largest, the level and the loudness offset (dB), and the fit's span (Hz, two values). 0,
// or -1 with the reason in `error`.
EMSCRIPTEN_KEEPALIVE int tuner_fit(const char *text, int length, const char *name, int measurement,
                                   const char *aim_text, int aim_length, const char *aim_name,
                                   int sample_rate, uint32_t device, double max_boost,
                                   double max_cut, float *gains, double *figures, char *error,
                                   int error_size) {
    try {
        const tesk_fit::TargetCurve curve =
            tesk_fit::parse_target(std::string_view(text, static_cast<std::size_t>(length)), name);
        std::unique_ptr<tesk_fit::TargetCurve> aim;
        if (aim_length > 0)
            aim = std::make_unique<tesk_fit::TargetCurve>(tesk_fit::parse_target(
                std::string_view(aim_text, static_cast<std::size_t>(aim_length)), aim_name));
        tesk_fit::FitProblem problem =
            tesk_fit::problem_for(curve, aim.get(), measurement != 0, sample_rate);
        problem.highest_db = max_boost;
        problem.lowest_db = -max_cut;
        // The bands the device rule holds flat: those it zeroes out of a set with every band on.
        tesk_fit::BandGains probe{};
        probe.fill(1.0f);
        float applied[kEqBands];
        applied_gains(probe, device, applied);
        for (std::size_t band = 0; band < tesk_fit::kBands; ++band)
            problem.held[band] = applied[band] == 0.0f;

        const Instance eq(sample_rate);
        const tesk_fit::BandDesigner design = [&](const tesk_fit::BandGains &set) {
            float bands[kEqBands];
            applied_gains(set, device, bands);
            stereo_eq_set_gains(eq.handle, bands);
            const auto &record = *static_cast<const stereo_eq_t *>(eq.handle);
            tesk_fit::BandFilters filters;
            for (std::size_t band = 0; band < tesk_fit::kBands; ++band) {
                filters.active[band] = record.active != 0 && record.band_active[band] == 1;
                for (std::size_t k = 0; k < 5; ++k) filters.coef[band][k] = record.coef[band][k];
            }
            return filters;
        };
        const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, design);
        std::copy(fit.gains.begin(), fit.gains.end(), gains);
        design(fit.gains);
        const auto &record = *static_cast<const stereo_eq_t *>(eq.handle);
        figures[0] = fit.rms_error_db;
        figures[1] = fit.max_error_db;
        figures[2] = fit.max_error_hz;
        figures[3] = fit.level_db;
        figures[4] = record.active ? 20.0 * std::log10(double{record.offset_gain}) : 0.0;
        figures[5] = problem.frequencies_hz.front();
        figures[6] = problem.frequencies_hz.back();
        return 0;
    } catch (const std::exception &failure) {
        report(failure.what(), error, error_size);
        return -1;
    }
}

}  // extern "C"
