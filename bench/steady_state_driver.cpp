// The steady-state block many times over, for instruction counts: under
// `valgrind --tool=callgrind --collect-atstart=no` only the measured blocks are collected (the
// set-up and five seconds of warm-up are not). Prints the number of stereo frames measured.
//
//   steady_state_driver [--rate 48000] [--frames 1200] [--blocks 400]
//                       [--level loud|quiet|hot] [--format float|s16] [--gains bench|plus3]
//                       [--signal-blocks N]
//
// Levels: the music-like signal at full scale (loud), 40 dB lower (quiet) or 12 dB over full
// scale (hot: the RMS pair ramps and the peak limiter catches peaks all the time). Gains: the
// benchmarks' set or +3 dB on every band. Where collection cannot be switched around the
// measured blocks (a whole-process count under qemu), a run with --blocks 0 and one with
// --blocks N, both with --signal-blocks N, differ by the N measured blocks alone: both make the
// same input, warm-up plus N blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "bench_support.h"

namespace {

struct Options {
    int rate = 48000;
    size_t frames = 1200;
    size_t blocks = 400;
    bench::Level level = bench::Level::Loud;
    audio_format_t format = AUDIO_FORMAT_PCM_FLOAT;
    bench::Gains gains = bench::kGains;
    size_t signal_blocks = 0;  // 0: as many as --blocks
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--rate") {
            o.rate = std::atoi(value.c_str());
        } else if (key == "--frames") {
            o.frames = static_cast<size_t>(std::atol(value.c_str()));
        } else if (key == "--blocks") {
            o.blocks = static_cast<size_t>(std::atol(value.c_str()));
        } else if (key == "--level" && (value == "loud" || value == "quiet" || value == "hot")) {
            o.level = value == "quiet" ? bench::Level::Quiet
                      : value == "hot" ? bench::Level::Hot
                                       : bench::Level::Loud;
        } else if (key == "--gains" && (value == "bench" || value == "plus3")) {
            if (value == "plus3") o.gains = bench::kPlus3;
        } else if (key == "--signal-blocks") {
            o.signal_blocks = static_cast<size_t>(std::atol(value.c_str()));
        } else if (key == "--format" && (value == "float" || value == "s16")) {
            o.format = value == "float" ? AUDIO_FORMAT_PCM_FLOAT : AUDIO_FORMAT_PCM_16_BIT;
        } else {
            return false;
        }
    }
    if (o.signal_blocks == 0) o.signal_blocks = o.blocks;
    return argc % 2 == 1 && o.rate > 0 && o.frames > 0 && o.signal_blocks > 0 &&
           o.signal_blocks >= o.blocks;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--rate R] [--frames N] [--blocks B] "
                     "[--level loud|quiet|hot] [--format float|s16] [--gains bench|plus3] "
                     "[--signal-blocks N >= B]\n",
                     argv[0]);
        return 2;
    }
    setenv("ANDROID_LOG_TAGS", "*:s", 1);
    const size_t warm_blocks = static_cast<size_t>(5 * o.rate) / o.frames + 1;
    const size_t end_block = warm_blocks + o.blocks;
    const std::vector<float> input =
        bench::music((warm_blocks + o.signal_blocks) * o.frames, o.rate, o.level);
    const std::vector<int16_t> input_s16 = bench::to_s16(input);
    std::vector<float> out(2 * o.frames);
    std::vector<int16_t> out_s16(2 * o.frames);

    bench::EffectInstance effect(static_cast<uint32_t>(o.rate), o.format, o.gains);
    auto block = [&](size_t b) {
        const size_t at = b * 2 * o.frames;
        if (o.format == AUDIO_FORMAT_PCM_16_BIT) {
            effect.process(const_cast<int16_t *>(&input_s16[at]), out_s16.data(), o.frames);
        } else {
            effect.process(const_cast<float *>(&input[at]), out.data(), o.frames);
        }
    };
    for (size_t b = 0; b < warm_blocks; ++b) {
        block(b);
    }
    CALLGRIND_TOGGLE_COLLECT;
    for (size_t b = warm_blocks; b < end_block; ++b) {
        block(b);
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("frames %zu\n", o.blocks * o.frames);
    return 0;
}
