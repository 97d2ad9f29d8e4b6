// Gain sets, signals and block sizes for the comparisons with the literal models: random sets
// that mix ordinary gains with the values where the design or the offset takes another path.
#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <vector>

#include "support/gains.h"

namespace eq_test {

using support::Gains;

inline constexpr float kTinyGains[] = {1e-7f, -1e-7f, 2.5e-7f, -2.5e-7f, 6e-7f, -3e-7f, 1e-5f};

// One gain: a zero band (either sign) about a third of the time, else an ordinary gain, a
// limit of the usual range, a whole dB or a gain too small to design.
inline float random_gain(std::mt19937 &rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> range(-24.0f, 24.0f);
    switch (kind(rng)) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return (rng() & 1) ? 0.0f : -0.0f;
        case 3: return (rng() & 1) ? 24.0f : -24.0f;
        case 4: return kTinyGains[rng() % std::size(kTinyGains)];
        case 5: return static_cast<float>(static_cast<int>(rng() % 49) - 24);
        default: return range(rng);
    }
}

inline Gains random_gains(std::mt19937 &rng) {
    Gains g{};
    for (float &x : g) x = random_gain(rng);
    return g;
}

// Whole sets with a meaning of their own, offered before the random ones.
inline std::vector<Gains> special_gain_sets() {
    return {
        Gains{},
        Gains{-0.0f, -0.0f, 0, 0, -0.0f, 0, 0, 0, -0.0f, 0},
        Gains{0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
        Gains{24, 24, 24, 24, 24, 24, 24, 24, 24, 24},
        Gains{-24, -24, -24, -24, -24, -24, -24, -24, -24, -24},
        Gains{1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f},
        Gains{6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
        Gains{-6, -6, -6, -6, -6, -6, -6, -6, -6, -6},
        Gains{24, -24, 24, -24, 24, -24, 24, -24, 24, -24},
    };
}

// Noise with occasional loud stretches, so that the RMS pair and the peak limiter have work.
inline std::vector<float> random_signal(std::mt19937 &rng, size_t samples) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> s(samples);
    float amplitude = 0.3f;
    for (size_t i = 0; i < samples; ++i) {
        if (i % 512 == 0) amplitude = (rng() % 3 == 0) ? 1.0f : 0.3f;
        s[i] = amplitude * unit(rng);
    }
    return s;
}

inline constexpr int kRates[] = {44100, 48000, 96000};
inline constexpr size_t kBlockSizes[] = {1, 3, 4, 7, 240, 1200, 4096};

// A third of the blocks any length from 1 to 5000 frames, the others one of kBlockSizes.
inline size_t pick_block_size(std::mt19937 &rng) {
    if (rng() % 3 == 0) return 1 + rng() % 5000;
    return kBlockSizes[rng() % std::size(kBlockSizes)];
}

}  // namespace eq_test
