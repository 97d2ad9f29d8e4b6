// What subnormal values cost after loud audio: eight blocks of full-scale noise, then silence,
// and the time of silent block k (48 kHz, 1200 frames), each iteration on a fresh instance.
// Through the whole effect (float, process) up to the block at which it mutes, and through the
// chain (bands, offset, RMS pair, peak limiter) up to its subnormal limit cycle; next to a
// normal block of quiet music. Two gain sets: the benchmarks' ten bands, and bands 7 to 9 alone
// at +6 dB, whose memory turns subnormal within two silent blocks. Counters: the share of the
// block's output samples that are subnormal (and, for the chain, of the active bands' memory).
// One channel playing, the other silent (both loud first, then the music at its normal level
// on the left and silence on the right): the effect never mutes, and the silent channel's bands
// decay into subnormal values that it keeps putting out; through the effect, also on the
// baseline cascade, next to the same music on both channels, the counter over the silent
// channel alone.
// Each case is timed five times over; the "_min" row is the least of the five means.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "eq/stereo_eq.h"
#include "run_benchmarks.h"
#if defined(TESK_EQ_X86_DISPATCH)
#include "simd/dispatch.h"
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 1200;
constexpr int kLoudBlocks = 8;

struct GainSet {
    const char *name;
    bench::Gains gains;
};
const GainSet kSets[] = {{"ten-bands", bench::kGains},
                         {"bands-7-to-9", {0, 0, 0, 0, 0, 0, 0, 6.0f, 6.0f, 6.0f}}};

// The dynamics of a chain whose bands run alone, given back before it is released.
limiter_t *detached_limiter = nullptr;
rms_limiter_t *detached_pair = nullptr;

bool subnormal(float x) {
    return x != 0.0f && std::fabs(x) < std::numeric_limits<float>::min();
}
double subnormal_share(const float *x, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += subnormal(x[i]);
    return static_cast<double>(count) / static_cast<double>(n);
}

// Interleaved block b of the sequence: noise for the first kLoudBlocks, then silence (tail) or
// music on the left and silence on the right (one_side); or music throughout, quiet or at its
// normal level.
enum class Input { tail, quiet, one_side, music, kCount };
std::vector<float> music_block(int b, bench::Level level) {
    const std::vector<float> music =
        bench::music(static_cast<size_t>(b + 1) * kFrames, kRate, level);
    return {music.end() - 2 * kFrames, music.end()};
}
std::vector<float> block_of(Input input, int b) {
    if (input == Input::quiet) return music_block(b, bench::Level::Quiet);
    if (input == Input::music) return music_block(b, bench::Level::Loud);
    std::vector<float> x(2 * kFrames, 0.0f);
    if (b < kLoudBlocks) {
        std::mt19937 rng(static_cast<uint32_t>(b));
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (float &v : x) v = unit(rng);
    } else if (input == Input::one_side) {
        const std::vector<float> music = music_block(b, bench::Level::Loud);
        for (int k = 0; k < kFrames; ++k) x[2 * k] = music[2 * k];
    }
    return x;
}

// The sequence's blocks, made once.
const std::vector<float> &sequence_block(Input input, int b) {
    static std::vector<std::vector<float>> blocks[static_cast<int>(Input::kCount)];
    auto &made = blocks[static_cast<int>(input)];
    while (static_cast<int>(made.size()) <= b) {
        made.push_back(block_of(input, static_cast<int>(made.size())));
    }
    return made[static_cast<size_t>(b)];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Forces the baseline cascade where there is a choice, for as long as it lives.
class BaselineCascade {
public:
    explicit BaselineCascade(bool on) {
#if defined(TESK_EQ_X86_DISPATCH)
        tesk::simd::cap_dispatch_isa(on ? tesk::simd::Isa::baseline : tesk::simd::Isa::avx2_fma);
#else
        (void)on;
#endif
    }
    ~BaselineCascade() {
#if defined(TESK_EQ_X86_DISPATCH)
        tesk::simd::cap_dispatch_isa(tesk::simd::Isa::avx2_fma);
#endif
    }
    BaselineCascade(const BaselineCascade &) = delete;
    BaselineCascade &operator=(const BaselineCascade &) = delete;

    // Where `on` asks for the baseline and there is no choice, skips the case, saying why.
    static bool skipped([[maybe_unused]] benchmark::State &state, [[maybe_unused]] bool on) {
#if !defined(TESK_EQ_X86_DISPATCH)
        if (on) {
            state.SkipWithError("no baseline dispatch on this target");
            return true;
        }
#endif
        return false;
    }
};

// The subnormal share of an interleaved block's samples: both channels, or channel 1 alone.
double block_share(const std::vector<float> &out, bool right_only) {
    if (!right_only) return subnormal_share(out.data(), out.size());
    size_t count = 0;
    for (size_t k = 1; k < out.size(); k += 2) count += subnormal(out[k]);
    return static_cast<double>(count) / static_cast<double>(out.size() / 2);
}

// Block `timed` of the sequence through process, on a fresh effect per iteration.
void effect_block(benchmark::State &state, const GainSet &set, Input input, int timed,
                  bool baseline = false) {
    if (BaselineCascade::skipped(state, baseline)) return;
    const BaselineCascade cascade(baseline);
    const bool right_only = input == Input::one_side;
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    double share = 0.0;
    for (auto _ : state) {
        bench::EffectInstance effect(kRate, AUDIO_FORMAT_PCM_FLOAT, set.gains);
        for (int b = 0; b < timed; ++b) {
            in = sequence_block(input, b);
            effect.process(in.data(), out.data(), kFrames);
        }
        in = sequence_block(input, timed);
        const auto start = std::chrono::steady_clock::now();
        effect.process(in.data(), out.data(), kFrames);
        state.SetIterationTime(seconds_since(start));
        share = block_share(out, right_only);
    }
    state.counters["out_subnormal"] = share;
}

// The same through one chain instance, in place on two channel arrays: the whole chain, the
// bands and offset alone (dynamics detached: the chain skips a missing RMS pair, and a missing
// limiter leaves the in-place output as the bands wrote it), or the chain on the baseline
// cascade.
enum class Path { chain, bands, chain_baseline };
const char *path_name(Path path) {
    switch (path) {
        case Path::chain: return "chain";
        case Path::bands: return "bands";
        case Path::chain_baseline: return "chain-baseline";
    }
    return "?";
}

void chain_block(benchmark::State &state, const GainSet &set, Input input, int timed, Path path) {
    const bool baseline = path == Path::chain_baseline;
    if (BaselineCascade::skipped(state, baseline)) return;
    const BaselineCascade cascade(baseline);
    std::vector<float> left(kFrames), right(kFrames);
    const auto load = [&](int b) {
        const std::vector<float> &x = sequence_block(input, b);
        for (int k = 0; k < kFrames; ++k) {
            left[k] = x[2 * k];
            right[k] = x[2 * k + 1];
        }
    };
    double out_share = 0.0, memory_share = 0.0;
    for (auto _ : state) {
        bench::Gains gains = set.gains;
        const std::unique_ptr<void, void (*)(void *)> eq(stereo_eq_init(kRate), [](void *p) {
            stereo_eq_t *record = static_cast<stereo_eq_t *>(p);
            std::swap(record->limiter, detached_limiter);
            std::swap(record->rms_limiter, detached_pair);
            stereo_eq_deinit(record);
        });
        stereo_eq_set_gains(eq.get(), gains.data());
        if (path == Path::bands) {
            stereo_eq_t *record = static_cast<stereo_eq_t *>(eq.get());
            std::swap(record->limiter, detached_limiter);
            std::swap(record->rms_limiter, detached_pair);
        }
        for (int b = 0; b < timed; ++b) {
            load(b);
            stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(),
                              kFrames);
        }
        load(timed);
        const auto start = std::chrono::steady_clock::now();
        stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(), kFrames);
        state.SetIterationTime(seconds_since(start));
        out_share =
            0.5 * (subnormal_share(left.data(), kFrames) + subnormal_share(right.data(), kFrames));
        const auto *record = static_cast<const stereo_eq_t *>(eq.get());
        size_t memory = 0, tiny = 0;
        for (int j = 0; j < kEqBands; ++j) {
            if (!record->band_active[j]) continue;
            for (int i = 0; i < 4; ++i) {
                tiny +=
                    subnormal(record->history_left[j][i]) + subnormal(record->history_right[j][i]);
                memory += 2;
            }
        }
        memory_share = static_cast<double>(tiny) / static_cast<double>(memory);
    }
    state.counters["out_subnormal"] = out_share;
    state.counters["memory_subnormal"] = memory_share;
}

// The silent block at which the effect mutes (its processing stops there).
int muting_block(const GainSet &set) {
    bench::EffectInstance effect(kRate, AUDIO_FORMAT_PCM_FLOAT, set.gains);
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    for (int b = 0;; ++b) {
        in = sequence_block(Input::tail, b);
        effect.process(in.data(), out.data(), kFrames);
        if (b >= kLoudBlocks && effect.context().mute_state == TESK_EQ_MUTE_MUTED) return b;
    }
}

void register_all() {
    for (const GainSet &set : kSets) {
        const std::string at = std::string("denormal/") + set.name;
        const auto add = [](const std::string &name, auto run, int iterations) {
            // The least of the repetitions' means: the block's own cost, least disturbed.
            benchmark::RegisterBenchmark(name.c_str(), run)
                ->UseManualTime()
                ->Iterations(iterations)
                ->Repetitions(5)
                ->ComputeStatistics("min",
                                    [](const std::vector<double> &v) {
                                        return *std::min_element(v.begin(), v.end());
                                    })
                ->Unit(benchmark::kMicrosecond);
        };
        add(
            at + "/effect/quiet-music",
            [&set](benchmark::State &s) { effect_block(s, set, Input::quiet, 40); }, 200);
        // Silent block s is block kLoudBlocks - 1 + s of the sequence; the last one is where
        // the effect mutes.
        const int last = muting_block(set) - kLoudBlocks + 1;
        for (int silent = 1; silent <= last; ++silent) {
            const int b = kLoudBlocks - 1 + silent;
            add(
                at + "/effect/silent:" + std::to_string(silent),
                [&set, b](benchmark::State &s) { effect_block(s, set, Input::tail, b); }, 200);
        }
        for (const bool baseline : {false, true}) {
            const std::string name =
                at + (baseline ? "/one-side-silent-baseline" : "/one-side-silent");
            const int iterations = baseline ? 20 : 200;
            add(
                name + "/music",
                [&set, baseline](benchmark::State &s) {
                    effect_block(s, set, Input::music, 40, baseline);
                },
                iterations);
            for (const int silent : {1, 5, 20, 40, 60, 120}) {
                const int b = kLoudBlocks - 1 + silent;
                add(
                    name + "/silent:" + std::to_string(silent),
                    [&set, b, baseline](benchmark::State &s) {
                        effect_block(s, set, Input::one_side, b, baseline);
                    },
                    iterations);
            }
        }
        for (const Path path : {Path::chain, Path::bands, Path::chain_baseline}) {
            const std::string name = at + "/" + path_name(path);
            const int iterations = path == Path::chain_baseline ? 20 : 200;
            add(
                name + "/quiet-music",
                [&set, path](benchmark::State &s) { chain_block(s, set, Input::quiet, 40, path); },
                iterations);
            for (const int silent : {1, 2, 3, 4, 5, 10, 20, 60}) {
                const int b = kLoudBlocks - 1 + silent;
                add(
                    name + "/silent:" + std::to_string(silent),
                    [&set, b, path](benchmark::State &s) {
                        chain_block(s, set, Input::tail, b, path);
                    },
                    iterations);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    setenv("ANDROID_LOG_TAGS", "*:s", 1);
    register_all();
    return bench::run_benchmarks(argc, argv);
}
