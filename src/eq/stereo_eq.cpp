// Creation, release and redesign of a stereo equaliser instance.
#include "eq/stereo_eq.h"

#include <log/log.h>

#include <cstdlib>
#include <cstring>

#include "eq/band_design.h"
#include "eq/log_tag.h"

namespace {

// Manages a stereo equaliser instance outside the audio path: it allocates the record, resets it,
// redesigns it for new gains and frees it. A redesign leaves coefficients, band flags, the offset
// gain and the active flag in the record, where the processing chain reads them without a lock, so
// it must run between blocks.
stereo_eq_t *as_stereo_eq(void *handle) {
    return static_cast<stereo_eq_t *>(handle);
}

void clear_filter_memory(stereo_eq_t &eq) {
    std::memset(eq.history_left, 0, sizeof eq.history_left);
    std::memset(eq.history_right, 0, sizeof eq.history_right);
}

}  // namespace

void *stereo_eq_init(int sample_rate) {
    // Zeroed memory matters: active and every band flag start at 0, so the instance writes no
    // audio until gains are set.
    auto *eq = static_cast<stereo_eq_t *>(std::calloc(1, sizeof(stereo_eq_t)));
    if (eq == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kEqLogTag, "%s: malloc mem for EQ failed",
                            "stereo_eq_init");
        return nullptr;
    }
    eq->sample_rate = sample_rate;
    // A missing limiter or RMS pair is kept as null; the chain then skips that stage.
    eq->limiter = static_cast<limiter_t *>(limiter_init(sample_rate));
    eq->rms_limiter = static_cast<rms_limiter_t *>(rms_limiter_init(sample_rate));
    eq->offset_gain = 1.0f;
    for (float &gain : eq->band_gain) gain = 1.0f;
    return eq;
}

void stereo_eq_restart(stereo_eq_t *eq) {
    if (eq == nullptr) return;
    // The sample rate and the two owned pointers stay; everything else returns to its initial
    // value.
    eq->active = 0;
    eq->offset_gain = 1.0f;
    for (float &gain : eq->band_gain) gain = 1.0f;
    std::memset(eq->band_active, 0, sizeof eq->band_active);
    std::memset(eq->coef, 0, sizeof eq->coef);
    clear_filter_memory(*eq);
    limiter_restart(eq->limiter);
    rms_limiter_restart(eq->rms_limiter);
}

void stereo_eq_deinit(void *handle) {
    stereo_eq_t *eq = as_stereo_eq(handle);
    if (eq == nullptr) return;
    limiter_deinit(eq->limiter);
    rms_limiter_deinit(eq->rms_limiter);
    std::free(eq);
}

void stereo_eq_set_gains(void *handle, float *gains) {
    stereo_eq_t *eq = as_stereo_eq(handle);
    if (eq == nullptr) return;

    for (int band = 0; band < kEqBands; ++band) {
        const tesk::eq::BandDesign design =
            tesk::eq::design_band(band, gains[band], eq->sample_rate);
        // The chain runs bands whose flag is exactly 1: with only band 3 designed active, its
        // cascade holds one band.
        eq->band_active[band] = design.active ? 1 : 0;
        if (design.unrunnable) {
            __android_log_print(ANDROID_LOG_WARN, kEqLogTag,
                                "%s: band %d gain %.1f dB cannot run at %d Hz, band off",
                                "stereo_eq_set_gains", band, static_cast<double>(gains[band]),
                                eq->sample_rate);
        }
        // A band that does not run keeps its last design; it is never read while off.
        if (!design.active) continue;
        eq->band_gain[band] = design.band_gain;
        for (int i = 0; i < 5; ++i) eq->coef[band][i] = design.coef[i];
    }
    // The old samples belong to the previous coefficients, so the filters start from rest. The
    // limiter's delay lines are left for the wrapper, which replaces or clears them when fading
    // between instances.
    clear_filter_memory(*eq);

    const tesk::eq::LoudnessOffset offset = tesk::eq::loudness_offset(gains);
    if (!offset.active) {
        // The stale offset gain is harmless, since processing returns before reading it.
        eq->active = 0;
        return;
    }
    eq->offset_gain = offset.offset_gain;
    eq->active = 1;
    __android_log_print(ANDROID_LOG_DEBUG, kEqLogTag, "%s: total_offset %.1f, offset %.2fdB",
                        "stereo_eq_set_gains", static_cast<double>(offset.total_offset),
                        static_cast<double>(offset.offset_db));
}
