// What every benchmark program shares: fixed-seed input signals, an effect instance driven
// through AELI exactly as the framework drives it (the host library's session over the record,
// linked statically, so that the benchmark sees the library's own code), the effect's literal
// model in the same frame, and the literal references for the parts that tests/model has no
// separate entry for (the 16-bit conversions, the band cascade alone).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <hardware/audio_effect.h>

#include "effect/context.h"
#include "model/effect_model.h"
#include "model/eq_model.h"
#include "tesk_host/session.h"

// The library record, linked in statically.
extern "C" const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;

namespace bench {

using tesk::host::Gains;

// All ten bands active at non-zero gains: a loudness curve that boosts the ends.
inline constexpr Gains kGains = {6.0f, 4.5f, 3.0f, 1.5f, -1.0f, -2.0f, 1.0f, 2.5f, 4.0f, 5.5f};
// +3 dB on every band, the set of the loud path's case.
inline constexpr Gains kPlus3 = {3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f};
// The other set of a gain change.
inline constexpr Gains kOtherGains = {-3.0f, -1.5f, 2.0f,  3.5f, 1.0f,
                                      1.0f,  -2.5f, -1.0f, 2.0f, 3.0f};

// Level of the input, as the benchmark names show it.
enum class Level {
    Loud,   // full-scale music-like signal: the RMS pair reduces, the peak limiter works
    Quiet,  // the same at -40 dB: both dynamics stages stay at rest
    Hot,    // the same 12 dB over full scale: the RMS pair ramps and the limiter works throughout
};

inline const char *level_name(Level level) {
    return level == Level::Loud ? "loud" : level == Level::Quiet ? "quiet" : "hot";
}

// Interleaved stereo, `frames` frames: a few partials per channel that drift in level, over
// pseudo-random noise, with a fixed seed. Loud peaks sit near full scale, so that after the
// equaliser's boosts the RMS pair and the peak limiter both act; quiet is the same at -40 dB,
// hot at +12 dB.
inline std::vector<float> music(size_t frames, int rate, Level level, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const double partials[2][4] = {{55.0, 220.0, 1250.0, 5100.0}, {82.5, 330.0, 1870.0, 7300.0}};
    const double weights[4] = {0.35, 0.25, 0.12, 0.05};
    const float scale = level == Level::Loud ? 1.0f : level == Level::Quiet ? 0.01f : 3.98107171f;
    std::vector<float> x(2 * frames);
    const double two_pi = 6.283185307179586;
    for (size_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double swell = 0.75 + 0.25 * std::sin(two_pi * 0.7 * t);
        for (int c = 0; c < 2; ++c) {
            double v = 0.0;
            for (int j = 0; j < 4; ++j) {
                v += weights[j] * std::sin(two_pi * partials[c][j] * t + j);
            }
            v = swell * v + 0.18 * unit(rng);
            x[2 * k + c] = scale * static_cast<float>(v);
        }
    }
    return x;
}

// Loud music for one block, then silence for three (3600 frames at 1200: processing goes on
// unfaded, as the effect starts its silence fade-out only one block before 5000 silent frames):
// the filters' memories decay towards zero.
inline constexpr size_t kTailCycleBlocks = 4;
inline std::vector<float> decaying_tail(size_t block_frames, int rate, size_t cycles) {
    const std::vector<float> loud = music(block_frames * cycles, rate, Level::Loud);
    std::vector<float> x(2 * block_frames * kTailCycleBlocks * cycles, 0.0f);
    for (size_t c = 0; c < cycles; ++c) {
        std::memcpy(&x[2 * block_frames * kTailCycleBlocks * c], &loud[2 * block_frames * c],
                    2 * block_frames * sizeof(float));
    }
    return x;
}

// s16 from float as a host would hand it (round to nearest, saturated).
inline std::vector<int16_t> to_s16(const std::vector<float> &x) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = std::fmin(std::fmax(x[i] * 32768.0f, -32768.0f), 32767.0f);
        s[i] = static_cast<int16_t>(std::lround(v));
    }
    return s;
}

// Stops the program when the library and its reference disagree: a benchmark of two different
// computations would be meaningless.
inline void require_same_bits(const void *a, const void *b, size_t bytes, const std::string &what) {
    if (std::memcmp(a, b, bytes) != 0) {
        std::fprintf(stderr, "bench: library and reference differ: %s\n", what.c_str());
        std::exit(2);
    }
}

// One effect instance, created, configured (headphones, normal mode), given kGains and enabled.
class EffectInstance {
public:
    EffectInstance(uint32_t rate, audio_format_t format, const Gains &gains = kGains)
        : session_(AUDIO_EFFECT_LIBRARY_INFO_SYM, 1) {
        tesk::host::Setup setup;
        setup.stream.sample_rate = rate;
        setup.stream.format = tesk::host::format_of(format).value_or(tesk::host::Format::Float);
        setup.gains = gains;
        if (!session_.ok() || !session_.start(setup).ok()) {
            std::fprintf(stderr, "bench: the effect did not start\n");
            std::exit(2);
        }
    }

    void set_gains(const Gains &gains) { session_.set_gains(gains); }

    // EFFECT_CMD_RESET: the engine starts over with the same gains.
    void reset() { session_.reset(); }

    int32_t process(void *in, void *out, size_t frames) const {
        return session_.process(in, out, frames);
    }

    const tesk_eq_context_t &context() const {
        return *reinterpret_cast<const tesk_eq_context_t *>(session_.handle());
    }

private:
    tesk::host::Session session_;
};

// The effect's literal model (tests/model/effect_model.h) driven as EffectInstance drives the
// library, in a frame for 16-bit streams: the input converted to float (s x 2^-15), the output
// converted back (limits applied before rounding half away from zero).
class ModelEffect {
public:
    ModelEffect(int rate, const Gains &gains = kGains) {
        effect_.set_config(static_cast<uint32_t>(rate));
        effect_.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
        effect_.set_gains(gains);
        effect_.enable();
    }
    void set_gains(const Gains &gains) { effect_.set_gains(gains); }
    void reset() { effect_.reset(); }

    void process(const float *in, float *out, size_t frames) { effect_.process(in, out, frames); }
    void process(const int16_t *in, int16_t *out, size_t frames) {
        work_.resize(2 * frames);
        for (size_t i = 0; i < 2 * frames; ++i) {
            work_[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
        }
        effect_.process(work_.data(), work_.data(), frames);
        for (size_t i = 0; i < 2 * frames; ++i) {
            out[i] = s16_from_float(work_[i]);
        }
    }

    static int16_t s16_from_float(float w) {
        float p = w * 32768.0f;
        if (p > 32767.0f) p = 32767.0f;
        if (p < -32768.0f) p = -32768.0f;
        return static_cast<int16_t>(std::round(p));
    }

private:
    model::Effect effect_;
    std::vector<float> work_;
};

// The band cascade as plainly as it is stated: each active band over the whole block, left then
// right sample of every frame, then the offset gain. Coefficients from the model's design.
struct LiteralCascade {
    explicit LiteralCascade(int rate, const Gains &gains = kGains) : eq(rate) {
        eq.set_gains(gains);
    }
    static float filter(const model::Coefficients &c, std::array<float, 4> &h, float x) {
        float forward = c[0] * x;
        forward = std::fmaf(c[1], h[0], forward);
        forward = std::fmaf(c[2], h[1], forward);
        float feedback = c[3] * h[2];
        feedback = std::fmaf(c[4], h[3], feedback);
        const float y = forward - feedback;
        h = {x, h[0], y, h[2]};
        return y;
    }
    void process(float *left, float *right, int frames) {
        for (int b = 0; b < model::kBands; ++b) {
            if (!eq.band_active[b]) continue;
            for (int k = 0; k < frames; ++k) {
                left[k] = filter(eq.coef[b], eq.history_left[b], left[k]);
                right[k] = filter(eq.coef[b], eq.history_right[b], right[k]);
            }
        }
        for (int k = 0; k < frames; ++k) {
            left[k] = left[k] * eq.offset_gain;
            right[k] = right[k] * eq.offset_gain;
        }
    }
    model::StereoEq eq;
};

}  // namespace bench
