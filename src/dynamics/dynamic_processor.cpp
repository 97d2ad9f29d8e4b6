/*
 * Runs a block-based compressor: each process call measures the block's RMS, smooths it into a
 * level, maps that level through a static dB curve to a target gain, and moves the applied gain
 * toward the target after a hold. The state struct holds parameters, coefficients derived from
 * them, and run-time values that carry over between blocks. Initialise it before the first process
 * call; setting parameters refreshes the coefficients and leaves the run-time values alone. The
 * peak/RMS probe at the end uses no state.
 */
#include "dynamics/dynamic_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dynamics/block_measure.h"
#include "dynamics/gain_ramp.h"

namespace {

using tesk::dynamics::apply_constant;
using tesk::dynamics::apply_ramp;

// -11.512912 is ln(1e-5): after `time` detector updates a step in the block RMS has been followed
// to within 1e-5 of its size.
constexpr float kSettleLog = -11.512912f;
// Ties ramp and hold times to 48 kHz; no sample rate is passed in.
constexpr float kSamplesPerMs = 48.0f;
// A hold is a whole number of four-sample groups, twelve groups to the millisecond.
constexpr float kHoldGroupsPerMs = 12.0f;
constexpr int32_t kHoldGroup = 4;
// log2(10) / 20: dB to a power of two.
constexpr float kDbToLog2 = 0.1660964f;
// Below this difference the gain jumps to the target instead of ramping.
constexpr float kJumpThreshold = 0.002f;
constexpr float kStartLevel = 0.001f;

enum RampDirection : int32_t { kRampNone = 0, kRampFalling = 1, kRampRising = 2 };

// A time of 100 gives 1 - exp(-0.115) = 0.1087. One update happens per process call, so larger
// blocks make the same time last longer.
float detector_coef(float time) {
    return 1.0f - std::exp(kSettleLog / time);
}

float knee_width(float threshold_db, float knee_factor) {
    return static_cast<float>(static_cast<double>(std::fabs(threshold_db)) *
                              (2.0 * static_cast<double>(knee_factor)));
}

// The cast drops a partial group: 1 ms gives 48 samples, 0.1 ms gives 1.2 groups and so 4 samples.
int32_t hold_samples(float hold_ms) {
    return kHoldGroup * static_cast<int32_t>(hold_ms * kHoldGroupsPerMs);
}

void reset_run_time(zd3_dynamic_processor_t &s) {
    s.level = kStartLevel;
    s.gain = 1.0f;
    s.hold_count = 0;
    s.ramp_direction = kRampNone;
}

// The static curve: the ratio line above the knee, the quadratic knee around the threshold and
// 0 dB below it, then the clamps (upper first, so the lower bound wins if they cross) and makeup.
float static_gain_db(const zd3_dynamic_processor_t &s, float level_db) {
    const float over = level_db - s.threshold_db;
    const float w = s.knee_width_db;
    float g = 0.0f;
    // With threshold -15, ratio 2 and width 6, a level of -5 dB gives -10 + 5 = -5 dB. A zero
    // width never reaches the division below, since no level passes the second test after failing
    // the first.
    if (2.0f * over > w) {
        g = (s.threshold_db - level_db) + over / s.ratio;
    } else if (2.0f * over > -w) {
        // The square is one term: (over + W/2)^2 is formed before it is scaled.
        const float t = over + w / 2.0f;
        // At the threshold itself, t = 3 and q = 9 give -0.5 * 9 / 12 = -0.375 dB. At the upper
        // edge both branches give -1.5 dB, so the curve has no step.
        const float q = t * t;
        g = (1.0f / s.ratio - 1.0f) * q;
        g = g / (2.0f * w);
    }
    g = std::min(g, s.max_gain_db);
    g = std::max(g, s.min_gain_db);
    return g + s.makeup_gain_db;
}

// Segment of a pending hold that a block covers: whole groups of four, never past the block.
int32_t hold_segment(int32_t hold_count, int32_t n) {
    // Rounds up in 64 bits, so a count near the int32_t limit cannot overflow: 50 becomes 52.
    const int64_t rounded =
        (static_cast<int64_t>(hold_count) + (kHoldGroup - 1)) / kHoldGroup * kHoldGroup;
    return static_cast<int32_t>(std::min<int64_t>(rounded, n));
}

int32_t count_down(int32_t hold_count, int32_t n) {
    const int64_t left = static_cast<int64_t>(hold_count) - n;
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

extern "C" {

void zd3_dynamic_processor_init_f(zd3_dynamic_processor_t *state) {
    zd3_dynamic_processor_t &s = *state;
    s.enable = 1;
    s.threshold_db = -15.0f;
    s.ratio = 2.0f;
    s.level_attack = 100.0f;
    s.level_release = 200.0f;
    // These two and knee_width_db are the derived values for the defaults above (times 100 and
    // 200, |-15| * 2 * 0.2 = 6). Change them together with their sources.
    s.level_attack_coef = 0.10874891f;
    s.level_release_coef = 0.05593908f;
    s.gain_attack_ramp = 100.0f;
    s.gain_attack_hold = 1.0f;
    s.gain_release_ramp = 100.0f;
    s.gain_release_hold = 1.0f;
    s.min_gain_db = -6.0f;
    s.max_gain_db = 6.0f;
    s.makeup_gain_db = 0.0f;
    s.knee_factor = 0.2f;
    s.knee_width_db = 6.0f;
    reset_run_time(s);
}

void zd3_dynamic_processor_set_param_f(zd3_dynamic_processor_t *state,
                                       const zd3_dynamic_processor_param_t *param) {
    zd3_dynamic_processor_t &s = *state;
    const zd3_dynamic_processor_param_t &p = *param;
    s.enable = p.enable;
    s.threshold_db = p.threshold_db;
    s.ratio = p.ratio;
    s.level_attack = p.level_attack;
    s.level_release = p.level_release;
    s.gain_attack_ramp = p.gain_attack_ramp;
    s.gain_attack_hold = p.gain_attack_hold;
    s.gain_release_ramp = p.gain_release_ramp;
    s.gain_release_hold = p.gain_release_hold;
    s.min_gain_db = p.min_gain_db;
    s.max_gain_db = p.max_gain_db;
    s.makeup_gain_db = p.makeup_gain_db;
    s.knee_factor = p.knee_factor;
    // process reads the derived values, not the times or knee factor, so they must be recomputed
    // with every parameter change.
    s.level_attack_coef = detector_coef(p.level_attack);
    s.level_release_coef = detector_coef(p.level_release);
    s.knee_width_db = knee_width(p.threshold_db, p.knee_factor);
}

void zd3_dynamic_processor_get_param_f(const zd3_dynamic_processor_t *state,
                                       zd3_dynamic_processor_param_t *param) {
    const zd3_dynamic_processor_t &s = *state;
    zd3_dynamic_processor_param_t &p = *param;
    p.enable = s.enable;
    p.threshold_db = s.threshold_db;
    p.ratio = s.ratio;
    p.level_attack = s.level_attack;
    p.level_release = s.level_release;
    p.gain_attack_ramp = s.gain_attack_ramp;
    p.gain_attack_hold = s.gain_attack_hold;
    p.gain_release_ramp = s.gain_release_ramp;
    p.gain_release_hold = s.gain_release_hold;
    p.min_gain_db = s.min_gain_db;
    p.max_gain_db = s.max_gain_db;
    p.makeup_gain_db = s.makeup_gain_db;
    p.knee_factor = s.knee_factor;
}

void zd3_dynamic_processor_reset_f(zd3_dynamic_processor_t *state) {
    reset_run_time(*state);
}

void zd3_dynamic_processor_end_f(zd3_dynamic_processor_t *state) {
    reset_run_time(*state);
}

void zd3_dynamic_processor_process_f(zd3_dynamic_processor_t *state, const float *in, float *out,
                                     int32_t n) {
    zd3_dynamic_processor_t &s = *state;

    // block_rms divides by n, so an empty block counts as the floor and lets the level fall. The
    // floor also keeps the logarithm below away from zero.
    const float r = n < 1 ? tesk::dynamics::kMeasureFloor
                          : tesk::dynamics::clamp_measure(tesk::dynamics::block_rms(in, n));
    const float coef = r > s.level ? s.level_attack_coef : s.level_release_coef;
    s.level = std::fmaf(coef, r - s.level, s.level);

    const float level_db = 20.0f * std::log10(s.level);
    const float target = std::exp2(static_gain_db(s, level_db) * kDbToLog2);

    float gain = s.gain;
    const float diff = target - gain;
    float step = 0.0f;
    if (diff < 0.0f) {
        // Per-sample step over what is left of the distance, recomputed each block: from 1.0 to
        // 0.5 with a ramp of 100 it starts at -0.5 / 4800. The gain therefore slows as it nears
        // the target.
        step = diff / (s.gain_attack_ramp * kSamplesPerMs);
        // The hold is armed only when the direction changes; rearming it on each block would keep
        // postponing the ramp.
        if (s.ramp_direction != kRampFalling) {
            s.ramp_direction = kRampFalling;
            s.hold_count = hold_samples(s.gain_attack_hold);
        }
    } else if (diff > 0.0f) {
        step = diff / (s.gain_release_ramp * kSamplesPerMs);
        if (s.ramp_direction != kRampRising) {
            s.ramp_direction = kRampRising;
            s.hold_count = hold_samples(s.gain_release_hold);
        }
    } else {
        // A NaN difference also lands here; step stays 0, so the old gain is kept.
        s.ramp_direction = kRampNone;
    }

    const bool jump = std::fabs(diff) < kJumpThreshold;
    if (jump) {
        gain = target;
    }
    // A jump applies at once, even during a hold. Otherwise a hold of 48 with blocks of 32 keeps
    // the first block constant and leaves 16 for the next.
    if (jump || step == 0.0f || s.hold_count >= n) {
        apply_constant(in, out, n, gain);
        s.hold_count = count_down(s.hold_count, n);
    } else if (s.hold_count <= 0) {
        gain = apply_ramp(in, out, 0, n, gain, target, step);
    } else {
        const int32_t held = hold_segment(s.hold_count, n);
        apply_constant(in, out, held, gain);
        gain = apply_ramp(in, out, held, n, gain, target, step);
        s.hold_count = 0;
    }
    s.gain = gain;
}

}  // extern "C"

void zd3_dynamic_processor_find_current_max_f(float *in, float *peak, float *rms, int n) {
    using namespace tesk::dynamics;
    // With no samples, rms is an input as well: its present value is clamped and kept, so the
    // caller must have set it.
    if (n < 1) {
        *peak = kMeasureFloor;
        *rms = clamp_measure(*rms);
        return;
    }
    *peak = clamp_measure(block_peak(in, n));
    *rms = clamp_measure(block_rms(in, n));
}
