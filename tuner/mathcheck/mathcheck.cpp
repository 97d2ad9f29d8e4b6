// Compares the maths functions the library calls between two C libraries: built natively it uses
// glibc's, built with Emscripten the WebAssembly build's own. The inputs, numbered by their
// float's bits (tan, sincos.sin, sincos.cos: 10 x (rate - 44100) + band):
// - log10f, exp2f, expf: every float that is not a NaN (the dynamics' levels and gains);
// - exp2: dB x 0.05 (in float) x log2(10) for every float dB within +-48 (the band design);
// - tan, sincos (sin and cos apart): half the centre and half the width of every band in radians,
// at every integer
//   rate from 44100 to 96000 Hz (the band design).
// Modes:
//   mathcheck hashes                             per chunk of inputs, a hash of the results
//   mathcheck write FUNCTION FIRST COUNT FILE    the results of COUNT inputs from FIRST, raw
//   mathcheck compare FUNCTION FIRST COUNT FILE  each input whose result differs from FILE's
// tuner/mathcheck/run.sh runs the native build's write and the WebAssembly build's compare.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "eq/band_design.h"

namespace {

constexpr int kFirstRate = 44100;
constexpr int kLastRate = 96000;
constexpr double kTwoPi = 6.283185307179586;  // as the design spells them
constexpr double kLog2Of10 = 3.321928094887362;

template <typename T>
uint64_t bits_of(T value) {
    if constexpr (sizeof(T) == 4) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    } else {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
}

float float_of(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The result of input number `index` of a function, as bits; nullopt-like `false` for an input
// outside the function's set.
bool result_of(std::string_view function, uint64_t index, uint64_t &result) {
    if (function == "tan" || function == "sincos.sin" || function == "sincos.cos") {
        const int fs = kFirstRate + static_cast<int>(index / kEqBands);
        const int band = static_cast<int>(index % kEqBands);
        if (fs > kLastRate) return false;
        if (function == "tan") {
            result = bits_of(std::tan((tesk::eq::kBandCentreHz[band] * kTwoPi) / fs / 2.0));
        } else {
            double s = 0.0;
            double c = 0.0;
            ::sincos((tesk::eq::kBandWidthHz[band] * kTwoPi) / fs / 2.0, &s, &c);
            result = bits_of(function == "sincos.sin" ? s : c);
        }
        return true;
    }
    const float x = float_of(static_cast<uint32_t>(index));
    if (std::isnan(x)) return false;
    if (function == "log10f") {
        result = bits_of(log10f(x));
    } else if (function == "exp2f") {
        result = bits_of(exp2f(x));
    } else if (function == "expf") {
        result = bits_of(expf(x));
    } else if (function == "exp2") {
        if (!(std::fabs(x) <= 48.0f)) return false;
        const float p = x * 0.05f;
        result = bits_of(std::exp2(static_cast<double>(p) * kLog2Of10));
    } else {
        return false;
    }
    return true;
}

struct Function {
    const char *name;
    uint64_t inputs;
};

constexpr uint64_t kBandInputs = (kLastRate - kFirstRate + 1) * kEqBands;
constexpr Function kFunctions[] = {
    {"log10f", 1ULL << 32},      {"exp2f", 1ULL << 32}, {"expf", 1ULL << 32},
    {"exp2", 1ULL << 32},        {"tan", kBandInputs},  {"sincos.sin", kBandInputs},
    {"sincos.cos", kBandInputs},
};
constexpr uint64_t kChunk = 1ULL << 24;

// Distance in units in the last place between two float results, or between two doubles.
uint64_t ulps(std::string_view function, uint64_t a, uint64_t b) {
    const bool single = function == "log10f" || function == "exp2f" || function == "expf";
    const auto ordered = [single](uint64_t bits) -> int64_t {
        const uint64_t sign = single ? 0x80000000ULL : 0x8000000000000000ULL;
        const int64_t magnitude = static_cast<int64_t>(bits & (sign - 1));
        return (bits & sign) ? -magnitude : magnitude;
    };
    const int64_t d = ordered(a) - ordered(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc == 2 && mode == "hashes") {
        for (const Function &function : kFunctions) {
            for (uint64_t first = 0; first < function.inputs; first += kChunk) {
                uint64_t hash = 0xcbf29ce484222325ULL;
                for (uint64_t index = first; index < first + kChunk && index < function.inputs;
                     ++index) {
                    uint64_t result = 0;
                    if (!result_of(function.name, index, result)) continue;
                    for (int i = 0; i < 8; ++i)
                        hash = (hash ^ ((result >> (8 * i)) & 0xff)) * 0x100000001b3ULL;
                }
                std::printf("%s %" PRIu64 " %016" PRIx64 "\n", function.name, first / kChunk, hash);
            }
        }
        return 0;
    }
    if (argc == 6 && (mode == "write" || mode == "compare")) {
        const std::string_view function = argv[2];
        const uint64_t first = std::strtoull(argv[3], nullptr, 0);
        const uint64_t count = std::strtoull(argv[4], nullptr, 0);
        std::vector<uint64_t> results(count, 0);
        std::FILE *file = std::fopen(argv[5], mode == "write" ? "wb" : "rb");
        if (!file) return 1;
        if (mode == "compare" && std::fread(results.data(), sizeof(uint64_t), count, file) != count)
            return 1;
        uint64_t checked = 0;
        uint64_t differing = 0;
        uint64_t worst = 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t result = 0;
            if (!result_of(function, first + i, result)) continue;
            ++checked;
            if (mode == "write") {
                results[i] = result;
            } else if (results[i] != result) {
                ++differing;
                const uint64_t distance = ulps(function, results[i], result);
                worst = distance > worst ? distance : worst;
                std::printf("%.*s %016" PRIx64 " glibc %016" PRIx64 " wasm %016" PRIx64
                            " ulps %" PRIu64 "\n",
                            static_cast<int>(function.size()), function.data(), first + i,
                            results[i], result, distance);
            }
        }
        if (mode == "write" && std::fwrite(results.data(), sizeof(uint64_t), count, file) != count)
            return 1;
        std::fclose(file);
        if (mode == "compare")
            std::printf(
                "summary %.*s checked %" PRIu64 " differing %" PRIu64 " worst %" PRIu64 " ulps\n",
                static_cast<int>(function.size()), function.data(), checked, differing, worst);
        return 0;
    }
    std::fputs("usage: mathcheck hashes | mathcheck write|compare FUNCTION FIRST COUNT FILE\n",
               stderr);
    return 2;
}
