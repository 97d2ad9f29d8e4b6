/*
 * Obtains an equaliser design by calling the library's own functions through looked-up symbols and
 * copying the result out of the instance they fill in. design_with_library passes the gains
 * through the device rule, makes an instance for the sample rate, sets the gains and reads the
 * record back before the instance is released. The resulting LibraryDesign owns plain copies, so
 * the checks that follow need neither the library nor the instance. warn_about_design runs those
 * checks and turns the bands they return into warnings.
 */
#include "library_design.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "eq/stereo_eq.h"

namespace tesk_tool {

namespace {

using StereoEqInit = void *(*)(int);
using StereoEqSetGains = void (*)(void *, float *);
using StereoEqDeinit = void (*)(void *);
using UpdateGains = void (*)(float *, float *, audio_devices_t);

// %+g always writes the sign and drops trailing zeros: 3 becomes "+3 dB", -4.5 becomes "-4.5 dB".
std::string gain_text(float db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+g dB", static_cast<double>(db));
    return text;
}

// The band numbers index `gains` directly, so they must be below kEqBands. Callers choose which
// gains to show, the requested or the applied ones.
std::string band_list(const std::vector<int> &bands, const Gains &gains) {
    std::string text;
    for (const int band : bands)
        text += (text.empty() ? "" : ", ") + band_label(band) + " Hz at " +
                gain_text(gains[static_cast<std::size_t>(band)]);
    return text;
}

}  // namespace

LibraryDesign design_with_library(const Library &library, const Gains &gains, uint32_t sample_rate,
                                  uint32_t device) {
    // The names are C++ mangled and encode the parameter types: the final "i" here is the int
    // argument. The casts are not checked by the compiler, so each pointer type above must match
    // its function exactly, and a changed signature in the library also changes the name to look
    // up.
    const auto init = reinterpret_cast<StereoEqInit>(library.symbol("_Z14stereo_eq_initi"));
    const auto set_gains =
        reinterpret_cast<StereoEqSetGains>(library.symbol("_Z19stereo_eq_set_gainsPvPf"));
    const auto deinit = reinterpret_cast<StereoEqDeinit>(library.symbol("_Z16stereo_eq_deinitPv"));
    const auto update_gains =
        reinterpret_cast<UpdateGains>(library.symbol("_Z12update_gainsPfS_15audio_devices_t"));

    LibraryDesign design;
    design.sample_rate = sample_rate;
    design.device = device;
    design.requested = gains;
    // The library functions take non-const float pointers, so they are given copies; the gains
    // recorded in `design` cannot be altered through them.
    Gains user = gains;
    update_gains(design.applied.data(), user.data(), static_cast<audio_devices_t>(device));

    const auto release = [deinit](void *handle) { deinit(handle); };
    // Releases the instance on each way out, exceptions included. unique_ptr does not call its
    // deleter for null, so a failed init is not followed by a deinit.
    std::unique_ptr<void, decltype(release)> instance(init(static_cast<int>(sample_rate)), release);
    if (!instance) throw Failure(library.path() + ": stereo_eq_init returned no instance");
    Gains applied = design.applied;
    set_gains(instance.get(), applied.data());

    // Reads the instance through the struct in eq/stereo_eq.h, so that header must describe the
    // same layout the loaded library was built with.
    const auto *eq = static_cast<const stereo_eq_t *>(instance.get());
    design.active = eq->active != 0;
    design.offset_gain = eq->offset_gain;
    for (std::size_t band = 0; band < kEqBands; ++band) {
        design.band_active[band] = eq->band_active[band] == 1;
        for (std::size_t k = 0; k < 5; ++k) design.coef[band][k] = eq->coef[band][k];
    }
    return design;
}

// Judged by the applied gains: a band the device rule set to 0 is rightly off and is not listed.
std::vector<int> switched_off_bands(const LibraryDesign &design) {
    std::vector<int> bands;
    for (std::size_t band = 0; band < kEqBands; ++band)
        if (design.applied[band] != 0.0f && !design.band_active[band])
            bands.push_back(static_cast<int>(band));
    return bands;
}

std::vector<int> unsound_bands(const LibraryDesign &design) {
    std::vector<int> bands;
    for (std::size_t band = 0; band < kEqBands; ++band) {
        if (!design.band_active[band]) continue;
        const auto &c = design.coef[band];
        // Checked separately because the stability test looks only at a1 and a2; an infinite or
        // NaN b0, b1 or b2 would pass it. With a2 = 0.95, a1 = -1.9 is stable (1.9 < 1.95) and a1
        // = -1.96 is not.
        bool finite = true;
        for (const double value : c) finite = finite && std::isfinite(value);
        // The poles of 1 + a1 z^-1 + a2 z^-2 lie inside the unit circle exactly then.
        const bool stable = finite && std::fabs(c[4]) < 1.0 && std::fabs(c[3]) < 1.0 + c[4];
        if (!stable) bands.push_back(static_cast<int>(band));
    }
    return bands;
}

// Only warns; the caller goes on with the design. The range check uses the gains as requested and
// excludes exactly ±24 dB, the other two use the applied gains. A band cannot be in both of the
// later lists, since one needs it off and the other running.
void warn_about_design(const LibraryDesign &design, const std::string &what) {
    std::vector<int> untested;
    for (std::size_t band = 0; band < kEqBands; ++band)
        if (std::fabs(design.requested[band]) > kTestedGainDb)
            untested.push_back(static_cast<int>(band));
    if (!untested.empty())
        warn(what + ": " + band_list(untested, design.requested) +
             (untested.size() == 1 ? " is" : " are") +
             " outside ±24 dB, the range the band design is made and tested for");
    if (const auto off = switched_off_bands(design); !off.empty())
        warn(what + ": the library cannot design " + band_list(off, design.applied) +
             " and switched " + (off.size() == 1 ? "that band" : "those bands") +
             " off (the gain still counts in the loudness offset)");
    if (const auto unsound = unsound_bands(design); !unsound.empty())
        warn(what + ": the library runs " + band_list(unsound, design.applied) + " with " +
             (unsound.size() == 1 ? "a filter that is" : "filters that are") +
             " not stable; the output will not be audio");
}

}  // namespace tesk_tool
