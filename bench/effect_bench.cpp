// The whole effect through process, block after block, next to its literal model
// (tests/model/effect_model.h, inside plain conversions for 16-bit streams) on the same input in
// the same run.
//
// Each case warms the library and the model up in lockstep first (five seconds of audio, so that
// the RMS detectors and the limiter have settled), comparing every block bit for bit, and then
// times each side on its own.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_table.h"

namespace {

using bench::EffectInstance;
using bench::Level;
using bench::ModelEffect;

enum class Kind { Steady, GainChange, Tail, Reset, ExtremeGains };

// Deep cuts that some bands cannot design (those bands are then off) and one boost far beyond the
// usual range, kept to one band so that the signal stays within single precision.
constexpr bench::Gains kExtremeGains = {-200.0f, -90.0f, 0.0f,   -160.0f, 0.0f,
                                        0.0f,    0.0f,   150.0f, 0.0f,    -76.0f};

struct EffectCase {
    int rate;
    size_t frames;
    audio_format_t format;
    Level level;
    Kind kind;
};

std::string case_name(const EffectCase &c) {
    std::string name = "effect/" + std::to_string(c.rate) + "/" + std::to_string(c.frames) + "/" +
                       (c.format == AUDIO_FORMAT_PCM_16_BIT ? "s16" : "float") + "/";
    switch (c.kind) {
        case Kind::Steady:
            return name + bench::level_name(c.level) + (c.level == Level::Hot ? "/plus3" : "");
        case Kind::GainChange: return name + "gain-change";
        case Kind::Tail: return name + "decaying-tail";
        case Kind::Reset: return name + "reset";
        case Kind::ExtremeGains: return name + "extreme-gains";
    }
    return name;
}

// One iteration: one block (Steady, ExtremeGains), a new gain set and one block (GainChange),
// one loud block and its three silent ones (Tail), or an engine reset and one block (Reset).
class EffectRig {
public:
    explicit EffectRig(const EffectCase &c)
        : case_(c),
          blocks_per_iteration_(c.kind == Kind::Tail ? bench::kTailCycleBlocks : 1),
          library_(static_cast<uint32_t>(c.rate), c.format, gains_of(c)),
          model_(c.rate, gains_of(c)) {
        constexpr double kSignalSeconds = 8.0;
        const size_t cycle = c.frames * blocks_per_iteration_;
        const size_t iterations =
            std::max<size_t>(1, static_cast<size_t>(kSignalSeconds * c.rate) / cycle);
        input_ = c.kind == Kind::Tail ? bench::decaying_tail(c.frames, c.rate, iterations)
                                      : bench::music(iterations * cycle, c.rate, c.level);
        input_s16_ = bench::to_s16(input_);
        out_.resize(2 * c.frames);
        out_s16_.resize(2 * c.frames);
        total_blocks_ = input_.size() / (2 * c.frames);

        // Five seconds of audio, library and model block for block.
        const size_t warm_blocks = std::max<size_t>(
            2 * blocks_per_iteration_, static_cast<size_t>(5.0 * c.rate) / c.frames /
                                           blocks_per_iteration_ * blocks_per_iteration_);
        std::vector<float> model_out(2 * c.frames);
        std::vector<int16_t> model_out_s16(2 * c.frames);
        for (size_t b = 0; b < warm_blocks; ++b) {
            library_step();
            model_step(model_out.data(), model_out_s16.data());
            const std::string where = case_name(c) + " block " + std::to_string(b);
            if (c.format == AUDIO_FORMAT_PCM_16_BIT) {
                bench::require_same_bits(out_s16_.data(), model_out_s16.data(), out_s16_.size() * 2,
                                         where);
            } else {
                bench::require_same_bits(out_.data(), model_out.data(), out_.size() * 4, where);
            }
            advance();
        }
    }

    size_t frames_per_iteration() const { return case_.frames * blocks_per_iteration_; }

    void library_iteration() {
        for (size_t b = 0; b < blocks_per_iteration_; ++b) {
            library_step();
            advance();
        }
    }

    void model_iteration() {
        for (size_t b = 0; b < blocks_per_iteration_; ++b) {
            model_step(out_.data(), out_s16_.data());
            advance();
        }
    }

private:
    // The loud path's case, hot input, boosts every band.
    static const bench::Gains &gains_of(const EffectCase &c) {
        return c.kind == Kind::ExtremeGains ? kExtremeGains
               : c.level == Level::Hot      ? bench::kPlus3
                                            : bench::kGains;
    }

    void library_step() {
        if (case_.kind == Kind::GainChange) {
            library_.set_gains(next_gains());
        }
        if (case_.kind == Kind::Reset) {
            library_.reset();
        }
        const size_t offset = block_ * 2 * case_.frames;
        if (case_.format == AUDIO_FORMAT_PCM_16_BIT) {
            library_.process(&input_s16_[offset], out_s16_.data(), case_.frames);
        } else {
            library_.process(&input_[offset], out_.data(), case_.frames);
        }
        benchmark::DoNotOptimize(out_.data());
        benchmark::DoNotOptimize(out_s16_.data());
    }

    void model_step(float *out, int16_t *out_s16) {
        if (case_.kind == Kind::GainChange) {
            model_.set_gains(next_gains());
        }
        if (case_.kind == Kind::Reset) {
            model_.reset();
        }
        const size_t offset = block_ * 2 * case_.frames;
        if (case_.format == AUDIO_FORMAT_PCM_16_BIT) {
            model_.process(&input_s16_[offset], out_s16, case_.frames);
        } else {
            model_.process(&input_[offset], out, case_.frames);
        }
        benchmark::DoNotOptimize(out);
    }

    // Alternates the two gain sets; library and model each keep their own turn.
    const bench::Gains &next_gains() {
        const bool other = (block_ % 2) == 0;
        return other ? bench::kOtherGains : bench::kGains;
    }

    void advance() { block_ = (block_ + 1) % total_blocks_; }

    EffectCase case_;
    size_t blocks_per_iteration_;
    EffectInstance library_;
    ModelEffect model_;
    std::vector<float> input_, out_;
    std::vector<int16_t> input_s16_, out_s16_;
    size_t total_blocks_ = 1;
    size_t block_ = 0;
};

EffectRig &rig(const EffectCase &c) {
    static std::map<std::string, std::unique_ptr<EffectRig>> rigs;
    std::unique_ptr<EffectRig> &slot = rigs[case_name(c)];
    if (!slot) {
        slot = std::make_unique<EffectRig>(c);
    }
    return *slot;
}

void register_case(const EffectCase &c) {
    const std::string name = case_name(c);
    benchmark::RegisterBenchmark((name + "/library").c_str(), [c](benchmark::State &state) {
        EffectRig &r = rig(c);
        for (auto _ : state) {
            r.library_iteration();
        }
        bench::set_counters(state, r.frames_per_iteration(), c.rate);
    });
    benchmark::RegisterBenchmark((name + "/model").c_str(), [c](benchmark::State &state) {
        EffectRig &r = rig(c);
        for (auto _ : state) {
            r.model_iteration();
        }
        bench::set_counters(state, r.frames_per_iteration(), c.rate);
    });
}

const bool registered = [] {
    const EffectCase cases[] = {
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Steady},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Quiet, Kind::Steady},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Hot, Kind::Steady},
        {48000, 1200, AUDIO_FORMAT_PCM_16_BIT, Level::Loud, Kind::Steady},
        {48000, 1200, AUDIO_FORMAT_PCM_16_BIT, Level::Quiet, Kind::Steady},
        {44100, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Steady},
        {96000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Steady},
        {48000, 240, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Steady},
        {48000, 4096, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Steady},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::GainChange},
        {48000, 64, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::GainChange},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Reset},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::ExtremeGains},
        {48000, 1200, AUDIO_FORMAT_PCM_FLOAT, Level::Loud, Kind::Tail},
    };
    for (const EffectCase &c : cases) {
        register_case(c);
    }
    return true;
}();

}  // namespace
