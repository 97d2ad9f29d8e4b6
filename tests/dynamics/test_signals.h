// Reproducible test material for the dynamics comparisons: long signals made of segments of
// different character, and block-size sequences.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace test_signals {

// Segment kinds, cycled at random: noise of a random loudness (with `levels` as the preferred
// RMS values, e.g. the knee edges), silence, isolated bursts in silence, sines, and rare extremes.
inline std::vector<float> segmented(size_t n, unsigned seed, const std::vector<float> &levels,
                                    float extreme) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<size_t> length(50, 20000);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<float> x;
    x.reserve(n);
    while (x.size() < n) {
        const size_t len = std::min(length(rng), n - x.size());
        const int k = kind(rng);
        if (k <= 2) {
            // Uniform noise has RMS amplitude / sqrt(3).
            const float rms = levels.empty() || k == 0
                                  ? std::exp2(-16.0f * std::fabs(unit(rng)))
                                  : levels[rng() % levels.size()] * (1.0f + 0.02f * unit(rng));
            const float amplitude = rms * std::sqrt(3.0f);
            for (size_t i = 0; i < len; ++i) {
                x.push_back(amplitude * unit(rng));
            }
        } else if (k == 3) {
            x.insert(x.end(), len, 0.0f);
        } else if (k <= 5) {
            const float peak = 0.5f + 3.5f * std::fabs(unit(rng));
            for (size_t i = 0; i < len; ++i) {
                x.push_back(rng() % 97 == 0 ? peak * unit(rng) : 0.0f);
            }
        } else if (k <= 8) {
            const float amplitude = 1.2f * std::fabs(unit(rng));
            const float w = 0.001f + 0.3f * std::fabs(unit(rng));
            for (size_t i = 0; i < len; ++i) {
                x.push_back(amplitude * std::sin(w * static_cast<float>(i)));
            }
        } else {
            for (size_t i = 0; i < len; ++i) {
                x.push_back(rng() % 5 == 0 ? extreme * unit(rng) : 0.1f * unit(rng));
            }
        }
    }
    return x;
}

// Runs of equal block sizes (a fixed size or a random one from 0 to max_random, repeated 1 to
// 300 times) until `total` samples are covered; the fixed sizes come first, in turn.
inline std::vector<int> block_sizes(size_t total, unsigned seed, int max_random) {
    static constexpr int kFixed[] = {1, 3, 4, 7, 1200, 4096};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, max_random);
    std::uniform_int_distribution<int> repeats(1, 300);
    std::vector<int> sizes;
    size_t covered = 0;
    for (size_t run = 0; covered < total; ++run) {
        const int size = run < 6 ? kFixed[run] : (rng() % 2 == 0 ? kFixed[rng() % 6] : any(rng));
        const int count = run < 6 ? 100 : repeats(rng);
        for (int k = 0; k < count && covered < total; ++k) {
            const size_t left = total - covered;
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(size), left));
            sizes.push_back(n);
            covered += static_cast<size_t>(n);
        }
    }
    return sizes;
}

}  // namespace test_signals
