// Literal model of the block-RMS dynamic range processor and of the RMS limiter pair's settings.
// One sample at a time, single precision, each step in the order the behaviour is described.
#include <cmath>
#include <cstdint>

#include "model/dynamics_model.h"

namespace model {

namespace {

// Clamp of a measured level: below the floor, or not a number, gives the floor.
float clamp_level(float v) {
    if (!(v >= 1e-6f)) {
        return 1e-6f;
    }
    if (v > 20.0f) {
        return 20.0f;
    }
    return v;
}

// Sum of squares in four lanes (sample i into lane i % 4), lanes combined pairwise.
float block_rms(const float *in, int n) {
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
        const float square = in[i] * in[i];
        lane[i % 4] = lane[i % 4] + square;
    }
    const float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    return std::sqrt(sum / static_cast<float>(n));
}

float detector_coefficient(float time) {
    return 1.0f - std::exp(-11.512912f / time);
}

int32_t hold_samples(float hold) {
    return 4 * static_cast<int32_t>(std::trunc(hold * 12.0f));
}

}  // namespace

void dynamic_processor_init(zd3_dynamic_processor_t &state) {
    state.enable = 1;
    state.threshold_db = -15.0f;
    state.ratio = 2.0f;
    state.level_attack = 100.0f;
    state.level_release = 200.0f;
    state.level_attack_coef = 0.10874891f;
    state.level_release_coef = 0.05593908f;
    state.gain_attack_ramp = 100.0f;
    state.gain_attack_hold = 1.0f;
    state.gain_release_ramp = 100.0f;
    state.gain_release_hold = 1.0f;
    state.min_gain_db = -6.0f;
    state.max_gain_db = 6.0f;
    state.makeup_gain_db = 0.0f;
    state.knee_factor = 0.2f;
    state.knee_width_db = 6.0f;
    state.level = 0.001f;
    state.gain = 1.0f;
    state.hold_count = 0;
    state.ramp_direction = 0;
}

void dynamic_processor_set_param(zd3_dynamic_processor_t &state,
                                 const zd3_dynamic_processor_param_t &param) {
    state.enable = param.enable;
    state.threshold_db = param.threshold_db;
    state.ratio = param.ratio;
    state.level_attack = param.level_attack;
    state.level_release = param.level_release;
    state.gain_attack_ramp = param.gain_attack_ramp;
    state.gain_attack_hold = param.gain_attack_hold;
    state.gain_release_ramp = param.gain_release_ramp;
    state.gain_release_hold = param.gain_release_hold;
    state.min_gain_db = param.min_gain_db;
    state.max_gain_db = param.max_gain_db;
    state.makeup_gain_db = param.makeup_gain_db;
    state.knee_factor = param.knee_factor;

    state.level_attack_coef = detector_coefficient(state.level_attack);
    state.level_release_coef = detector_coefficient(state.level_release);
    // The knee width's product is formed in double and only then rounded to float.
    const double knee_double = static_cast<double>(std::fabs(state.threshold_db)) *
                               (2.0 * static_cast<double>(state.knee_factor));
    state.knee_width_db = static_cast<float>(knee_double);
}

void dynamic_processor_reset(zd3_dynamic_processor_t &state) {
    state.level = 0.001f;
    state.gain = 1.0f;
    state.hold_count = 0;
    state.ramp_direction = 0;
}

void dynamic_processor_process(zd3_dynamic_processor_t &state, const float *in, float *out, int n) {
    // Block level, clamped.
    float r = 1e-6f;
    if (n >= 1) {
        r = block_rms(in, n);
    }
    r = clamp_level(r);

    // Detector: attack while the block is louder than the level, release otherwise.
    if (r > state.level) {
        state.level = std::fmaf(state.level_attack_coef, r - state.level, state.level);
    } else {
        state.level = std::fmaf(state.level_release_coef, r - state.level, state.level);
    }

    // Level in dB and its distance above the threshold.
    const float L = 20.0f * std::log10(state.level);
    const float over = L - state.threshold_db;
    const float W = state.knee_width_db;

    // Static curve: ratio line above the knee, quadratic inside it, 0 dB below.
    float g = 0.0f;
    if (2.0f * over > W) {
        g = (state.threshold_db - L) + over / state.ratio;
    } else if (2.0f * over > -W) {
        // The square is one term: (1/ratio - 1) times (over + W/2)^2, then over 2W.
        const float t = over + W / 2.0f;
        const float q = t * t;
        const float slope = 1.0f / state.ratio - 1.0f;
        g = slope * q;
        g = g / (2.0f * W);
    } else {
        g = 0.0f;
    }

    // Clamp, upper bound first so that the lower one wins if they cross, then makeup.
    if (g > state.max_gain_db) {
        g = state.max_gain_db;
    }
    if (g < state.min_gain_db) {
        g = state.min_gain_db;
    }
    g = g + state.makeup_gain_db;

    // Target gain, linear.
    const float P = std::exp2(g * 0.1660964f);

    // Difference and per-sample step; a new direction reloads the hold.
    float Q = state.gain;
    const float diff = P - Q;
    float step = 0.0f;
    if (diff < 0.0f) {
        step = diff / (state.gain_attack_ramp * 48.0f);
        if (state.ramp_direction != 1) {
            state.ramp_direction = 1;
            state.hold_count = hold_samples(state.gain_attack_hold);
        }
    } else if (diff > 0.0f) {
        step = diff / (state.gain_release_ramp * 48.0f);
        if (state.ramp_direction != 2) {
            state.ramp_direction = 2;
            state.hold_count = hold_samples(state.gain_release_hold);
        }
    } else {
        step = 0.0f;
        state.ramp_direction = 0;
    }

    // Choose the gain path, first match wins.
    enum class Path { constant, ramp, hold };
    Path path;
    if (std::fabs(diff) < 0.002f) {
        Q = P;
        path = Path::constant;
    } else if (step == 0.0f) {
        path = Path::constant;
    } else if (state.hold_count >= n) {
        path = Path::constant;
    } else if (state.hold_count <= 0) {
        path = Path::ramp;
    } else {
        path = Path::hold;
    }

    // Ramp from sample `first` to the end of the block; the gain moves before it is applied.
    auto ramp = [&](int first) {
        for (int i = first; i < n; ++i) {
            if ((step > 0.0f && P > Q) || (step < 0.0f && P < Q)) {
                Q = Q + step;
            } else {
                Q = P;
            }
            out[i] = in[i] * Q;
        }
    };

    if (path == Path::constant) {
        // Constant gain over the whole block; the hold counts down.
        for (int i = 0; i < n; ++i) {
            out[i] = in[i] * Q;
        }
        const int32_t left = state.hold_count - n;
        state.hold_count = left > 0 ? left : 0;
    } else if (path == Path::ramp) {
        ramp(0);
    } else {
        // Hold for whole groups of four samples, then ramp.
        int64_t H = ((static_cast<int64_t>(state.hold_count) + 3) / 4) * 4;
        if (H > n) {
            H = n;
        }
        for (int i = 0; i < H; ++i) {
            out[i] = in[i] * Q;
        }
        ramp(static_cast<int>(H));
        state.hold_count = 0;
    }

    // Keep the gain of the last sample.
    state.gain = Q;
}

void find_current_max(const float *in, float *peak, float *rms, int n) {
    if (n < 1) {
        // No samples: floor peak, stored RMS only clamped.
        *peak = clamp_level(1e-6f);
        *rms = clamp_level(*rms);
        return;
    }
    // Peak and RMS.
    float largest = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float a = std::fabs(in[i]);
        if (a > largest) {
            largest = a;
        }
    }
    const float r = block_rms(in, n);
    // Clamp both.
    *peak = clamp_level(largest);
    *rms = clamp_level(r);
}

zd3_dynamic_processor_param_t rms_limiter_params() {
    zd3_dynamic_processor_param_t p{};
    p.enable = 1;
    p.threshold_db = -12.0f;
    p.ratio = 10.0f;
    p.level_attack = 3000.0f;
    p.level_release = 1000.0f;
    p.gain_attack_ramp = 2000.0f;
    p.gain_attack_hold = 100.0f;
    p.gain_release_ramp = 1000.0f;
    p.gain_release_hold = 100.0f;
    p.min_gain_db = -6.0f;
    p.max_gain_db = 0.0f;
    p.makeup_gain_db = 0.0f;
    p.knee_factor = 0.2f;
    return p;
}

zd3_dynamic_processor_t rms_limiter_state() {
    const zd3_dynamic_processor_param_t p = rms_limiter_params();
    zd3_dynamic_processor_t s{};
    s.enable = p.enable;
    s.threshold_db = p.threshold_db;
    s.ratio = p.ratio;
    s.level_attack = p.level_attack;
    s.level_release = p.level_release;
    s.level_attack_coef = 0.0038302541f;
    s.level_release_coef = 0.011446893f;
    s.gain_attack_ramp = p.gain_attack_ramp;
    s.gain_attack_hold = p.gain_attack_hold;
    s.gain_release_ramp = p.gain_release_ramp;
    s.gain_release_hold = p.gain_release_hold;
    s.min_gain_db = p.min_gain_db;
    s.max_gain_db = p.max_gain_db;
    s.makeup_gain_db = p.makeup_gain_db;
    s.knee_factor = p.knee_factor;
    s.knee_width_db = 4.8f;
    s.level = 0.001f;
    s.gain = 1.0f;
    s.hold_count = 0;
    s.ramp_direction = 0;
    return s;
}

}  // namespace model
