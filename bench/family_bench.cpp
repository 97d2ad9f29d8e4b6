// Each family on its own, next to its literal reference on the same input in the same run: the
// peak limiter, the RMS processor and the ramps against tests/model, the band cascade and the
// conversions against plain loops (bench_support.h and below). Every rig checks its first blocks
// bit for bit before anything is timed.
#include <benchmark/benchmark.h>

#include <audio_utils/format.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_table.h"
#include "dynamics/dynamic_processor.h"
#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "eq/stereo_eq.h"
#include "frame/convert.h"
#include "frame/ramps.h"
#include "model/dynamics_model.h"

namespace {

using bench::Level;

constexpr int kRate = 48000;
constexpr int kFrames = 1200;

// Both channels of an interleaved signal as two arrays.
struct Channels {
    std::vector<float> left, right;
};

Channels split(const std::vector<float> &interleaved) {
    Channels c;
    for (size_t k = 0; k + 1 < interleaved.size(); k += 2) {
        c.left.push_back(interleaved[k]);
        c.right.push_back(interleaved[k + 1]);
    }
    return c;
}

// A family's rig: one iteration of each side, and how many frames an iteration handles.
struct Rig {
    std::function<void()> library;
    std::function<void()> model;
    size_t frames = kFrames;
};

// Blocks of a long signal in turn, as two channel arrays per side (each side works in place on
// its own copy of the block).
class BlockCycle {
public:
    explicit BlockCycle(Channels signal) : signal_(std::move(signal)) {
        blocks_ = signal_.left.size() / kFrames;
    }
    // Copies block `b` into left/right.
    void load(size_t b, std::vector<float> &left, std::vector<float> &right) const {
        const size_t at = (b % blocks_) * kFrames;
        left.assign(signal_.left.begin() + at, signal_.left.begin() + at + kFrames);
        right.assign(signal_.right.begin() + at, signal_.right.begin() + at + kFrames);
    }

private:
    Channels signal_;
    size_t blocks_ = 1;
};

std::vector<float> scaled(std::vector<float> x, float gain) {
    for (float &v : x) v *= gain;
    return x;
}

// The limiter in place, as the chain runs it. Loud: music 3.5 dB above full scale, so that the
// gain is steered most of the time; quiet: at rest throughout.
std::unique_ptr<Rig> limiter_rig(Level level) {
    struct State {
        explicit State(Level level)
            : cycle(split(level == Level::Loud
                              ? scaled(bench::music(8 * kRate, kRate, Level::Loud), 1.5f)
                              : bench::music(8 * kRate, kRate, Level::Quiet))),
              library(limiter_init(kRate)),
              model(kRate) {}
        ~State() { limiter_deinit(library); }
        BlockCycle cycle;
        void *library;
        model::Limiter model;
        std::vector<float> l_left, l_right, m_left, m_right;
        size_t l_block = 0, m_block = 0;
        void run_library() {
            cycle.load(l_block++, l_left, l_right);
            limiter_process(library, l_left.data(), l_right.data(), l_left.data(), l_right.data(),
                            kFrames);
        }
        void run_model() {
            cycle.load(m_block++, m_left, m_right);
            model.process(m_left.data(), m_right.data(), m_left.data(), m_right.data(), kFrames);
        }
    };
    auto state = std::make_shared<State>(level);
    for (int b = 0; b < 40; ++b) {
        state->run_library();
        state->run_model();
        bench::require_same_bits(state->l_left.data(), state->m_left.data(), kFrames * 4,
                                 "limiter left");
        bench::require_same_bits(state->l_right.data(), state->m_right.data(), kFrames * 4,
                                 "limiter right");
    }
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// Both RMS processors of the pair on their channels, in place. Loud music, five seconds of
// warm-up so that the detectors have risen into the knee and the gain is reduced.
std::unique_ptr<Rig> rms_rig() {
    struct State {
        State()
            : cycle(split(bench::music(8 * kRate, kRate, Level::Loud))),
              library(static_cast<rms_limiter_t *>(rms_limiter_init(kRate))),
              model_left(model::rms_limiter_state()),
              model_right(model::rms_limiter_state()) {}
        ~State() { rms_limiter_deinit(library); }
        BlockCycle cycle;
        rms_limiter_t *library;
        zd3_dynamic_processor_t model_left, model_right;
        std::vector<float> l_left, l_right, m_left, m_right;
        size_t l_block = 0, m_block = 0;
        void run_library() {
            cycle.load(l_block++, l_left, l_right);
            zd3_dynamic_processor_process_f(library->left, l_left.data(), l_left.data(), kFrames);
            zd3_dynamic_processor_process_f(library->right, l_right.data(), l_right.data(),
                                            kFrames);
        }
        void run_model() {
            cycle.load(m_block++, m_left, m_right);
            model::dynamic_processor_process(model_left, m_left.data(), m_left.data(), kFrames);
            model::dynamic_processor_process(model_right, m_right.data(), m_right.data(), kFrames);
        }
    };
    auto state = std::make_shared<State>();
    for (int b = 0; b < 5 * kRate / kFrames; ++b) {
        state->run_library();
        state->run_model();
        bench::require_same_bits(state->l_left.data(), state->m_left.data(), kFrames * 4,
                                 "rms left");
        bench::require_same_bits(state->l_right.data(), state->m_right.data(), kFrames * 4,
                                 "rms right");
    }
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// The ten bands and the offset gain of one instance: the library's chain with its dynamics
// detached (the chain skips a missing RMS pair, and a missing limiter writes nothing, which in
// place leaves the bands' output), against the plain band-at-a-time loop.
std::unique_ptr<Rig> bands_rig() {
    struct State {
        State()
            : cycle(split(bench::music(8 * kRate, kRate, Level::Loud))),
              library(static_cast<stereo_eq_t *>(stereo_eq_init(kRate))),
              model(kRate) {
            bench::Gains gains = bench::kGains;
            stereo_eq_set_gains(library, gains.data());
            limiter = library->limiter;
            pair = library->rms_limiter;
            library->limiter = nullptr;
            library->rms_limiter = nullptr;
        }
        ~State() {
            library->limiter = limiter;
            library->rms_limiter = pair;
            stereo_eq_deinit(library);
        }
        BlockCycle cycle;
        stereo_eq_t *library;
        limiter_t *limiter = nullptr;
        rms_limiter_t *pair = nullptr;
        bench::LiteralCascade model;
        std::vector<float> l_left, l_right, m_left, m_right;
        size_t l_block = 0, m_block = 0;
        void run_library() {
            cycle.load(l_block++, l_left, l_right);
            stereo_eq_process(library, l_left.data(), l_right.data(), l_left.data(), l_right.data(),
                              kFrames);
        }
        void run_model() {
            cycle.load(m_block++, m_left, m_right);
            model.process(m_left.data(), m_right.data(), kFrames);
        }
    };
    auto state = std::make_shared<State>();
    for (int b = 0; b < 40; ++b) {
        state->run_library();
        state->run_model();
        bench::require_same_bits(state->l_left.data(), state->m_left.data(), kFrames * 4,
                                 "bands left");
        bench::require_same_bits(state->l_right.data(), state->m_right.data(), kFrames * 4,
                                 "bands right");
    }
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// One instance's whole chain (bands, offset gain, RMS pair, peak limiter) in place, as the EQ
// wrapper runs it. Quiet: the quiet music, every value in the normal range. Subnormal tail:
// eight blocks of full-scale noise, then silence; after sixty silent blocks the bands' memory
// has settled into a limit cycle of subnormal values, and each timed block is one more silent
// block in it. (Through process the effect stops after 5000 silent frames, long before.)
std::unique_ptr<Rig> chain_rig(bool subnormal_tail) {
    struct State {
        explicit State(bool tail)
            : tail_kind(tail),
              cycle(split(bench::music(8 * kRate, kRate, Level::Quiet))),
              library(stereo_eq_init(kRate)),
              model(kRate) {
            bench::Gains gains = bench::kGains;
            stereo_eq_set_gains(library, gains.data());
            model.set_gains(bench::kGains);
        }
        ~State() { stereo_eq_deinit(library); }
        bool tail_kind;
        BlockCycle cycle;
        void *library;
        model::StereoEq model;
        std::vector<float> l_left, l_right, m_left, m_right;
        size_t l_block = 0, m_block = 0;
        void load(size_t b, std::vector<float> &left, std::vector<float> &right) const {
            if (!tail_kind) {
                cycle.load(b, left, right);
                return;
            }
            left.assign(kFrames, 0.0f);
            right.assign(kFrames, 0.0f);
            if (b < 8) {
                std::mt19937 rng(static_cast<uint32_t>(b));
                std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
                for (int k = 0; k < kFrames; ++k) {
                    left[k] = unit(rng);
                    right[k] = unit(rng);
                }
            }
        }
        void run_library() {
            load(l_block++, l_left, l_right);
            stereo_eq_process(library, l_left.data(), l_right.data(), l_left.data(), l_right.data(),
                              kFrames);
        }
        void run_model() {
            load(m_block++, m_left, m_right);
            model.process(m_left.data(), m_right.data(), kFrames);
        }
    };
    auto state = std::make_shared<State>(subnormal_tail);
    for (int b = 0; b < 8 + 60; ++b) {
        state->run_library();
        state->run_model();
        bench::require_same_bits(state->l_left.data(), state->m_left.data(), kFrames * 4,
                                 "chain left");
        bench::require_same_bits(state->l_right.data(), state->m_right.data(), kFrames * 4,
                                 "chain right");
    }
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// One block of 16-bit samples to the float work buffer.
std::unique_ptr<Rig> s16_to_float_rig() {
    struct State {
        std::vector<int16_t> in = bench::to_s16(bench::music(kFrames, kRate, Level::Loud));
        std::vector<float> library = std::vector<float>(2 * kFrames);
        std::vector<float> model = std::vector<float>(2 * kFrames);
        void run_library() {
            memcpy_by_audio_format(library.data(), AUDIO_FORMAT_PCM_FLOAT, in.data(),
                                   AUDIO_FORMAT_PCM_16_BIT, in.size());
            benchmark::DoNotOptimize(library.data());
        }
        void run_model() {
            for (size_t i = 0; i < in.size(); ++i) {
                model[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
            }
            benchmark::DoNotOptimize(model.data());
        }
    };
    auto state = std::make_shared<State>();
    state->run_library();
    state->run_model();
    bench::require_same_bits(state->library.data(), state->model.data(), 8 * kFrames,
                             "s16 to float");
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// One block of the float work buffer to 16-bit output, replacing.
std::unique_ptr<Rig> float_to_s16_rig() {
    struct State {
        std::vector<float> work = scaled(bench::music(kFrames, kRate, Level::Loud), 1.2f);
        std::vector<int16_t> library = std::vector<int16_t>(2 * kFrames);
        std::vector<int16_t> model = std::vector<int16_t>(2 * kFrames);
        void run_library() {
            write_output(library.data(), work.data(), work.size(), AUDIO_FORMAT_PCM_16_BIT, false);
            benchmark::DoNotOptimize(library.data());
        }
        void run_model() {
            for (size_t i = 0; i < work.size(); ++i) {
                model[i] = bench::ModelEffect::s16_from_float(work[i]);
            }
            benchmark::DoNotOptimize(model.data());
        }
    };
    auto state = std::make_shared<State>();
    state->run_library();
    state->run_model();
    bench::require_same_bits(state->library.data(), state->model.data(), 4 * kFrames,
                             "float to s16");
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

// A fade over one block of the work buffer; each iteration fades a fresh copy of the block.
std::unique_ptr<Rig> ramp_rig(bool down) {
    struct State {
        explicit State(bool fade_down) : down(fade_down) {}
        bool down;
        std::vector<float> in = bench::music(kFrames, kRate, Level::Loud);
        std::vector<float> library, model;
        void run_library() {
            library = in;
            if (down) {
                rampdown_stereo_float(library.data(), kFrames);
            } else {
                rampup_stereo_float(library.data(), kFrames);
            }
            benchmark::DoNotOptimize(library.data());
        }
        void run_model() {
            model = in;
            if (down) {
                model::rampdown_stereo(model.data(), kFrames);
            } else {
                model::rampup_stereo(model.data(), kFrames);
            }
            benchmark::DoNotOptimize(model.data());
        }
    };
    auto state = std::make_shared<State>(down);
    state->run_library();
    state->run_model();
    bench::require_same_bits(state->library.data(), state->model.data(), 8 * kFrames,
                             down ? "ramp down" : "ramp up");
    auto rig = std::make_unique<Rig>();
    rig->library = [state] { state->run_library(); };
    rig->model = [state] { state->run_model(); };
    return rig;
}

Rig &rig(const std::string &name, const std::function<std::unique_ptr<Rig>()> &make) {
    static std::map<std::string, std::unique_ptr<Rig>> rigs;
    std::unique_ptr<Rig> &slot = rigs[name];
    if (!slot) {
        slot = make();
    }
    return *slot;
}

void register_family(const std::string &name, std::function<std::unique_ptr<Rig>()> make) {
    benchmark::RegisterBenchmark((name + "/library").c_str(), [name, make](benchmark::State &s) {
        Rig &r = rig(name, make);
        for (auto _ : s) {
            r.library();
        }
        bench::set_counters(s, r.frames, kRate);
    });
    benchmark::RegisterBenchmark((name + "/model").c_str(), [name, make](benchmark::State &s) {
        Rig &r = rig(name, make);
        for (auto _ : s) {
            r.model();
        }
        bench::set_counters(s, r.frames, kRate);
    });
}

const bool registered = [] {
    std::string at = "/";
    at += std::to_string(kRate);
    at += "/";
    at += std::to_string(kFrames);
    register_family("bands" + at, bands_rig);
    register_family("chain" + at + "/quiet", [] { return chain_rig(false); });
    register_family("chain" + at + "/subnormal-tail", [] { return chain_rig(true); });
    register_family("limiter" + at + "/loud", [] { return limiter_rig(Level::Loud); });
    register_family("limiter" + at + "/quiet", [] { return limiter_rig(Level::Quiet); });
    register_family("rms-pair" + at + "/loud", rms_rig);
    register_family("convert" + at + "/s16-to-float", s16_to_float_rig);
    register_family("convert" + at + "/float-to-s16", float_to_s16_rig);
    register_family("ramp" + at + "/down", [] { return ramp_rig(true); });
    register_family("ramp" + at + "/up", [] { return ramp_rig(false); });
    return true;
}();

}  // namespace
