// The library's look-ahead limiter against the literal model, bit for bit: outputs, gain, step,
// write position and all four arrays after each block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dynamics/limiter.h"
#include "model/dynamics_model.h"
#include "support/bits.h"
#include "support/dynamics_records.h"
#include "test_signals.h"

namespace {

using support::same_bits;

// Empty when equal, else what differs first.
std::string state_difference(const limiter_t &lib, const model::Limiter &mod) {
    // Sizes come first because the loops below index both sides with the library's length. A
    // mismatch there would read past the end.
    if (lib.buffer_length != mod.buffer_length || lib.attack_samples != mod.attack_samples ||
        lib.release_samples != mod.release_samples || lib.sample_rate != mod.sample_rate) {
        return "sizes";
    }
    if (lib.write_index != mod.write_index) {
        return "write_index " + std::to_string(lib.write_index) + " vs " +
               std::to_string(mod.write_index);
    }
    // Compared as bits, so 0.0 and -0.0 count as different and two NaNs with the same bits as
    // equal. std::to_string prints six decimals, so a last-bit difference can show two numbers
    // that look the same.
    if (!same_bits(lib.gain, mod.gain)) {
        return "gain " + std::to_string(lib.gain) + " vs " + std::to_string(mod.gain);
    }
    if (!same_bits(lib.gain_step, mod.gain_step)) {
        return "gain_step " + std::to_string(lib.gain_step) + " vs " +
               std::to_string(mod.gain_step);
    }
    if (!same_bits(lib.threshold, mod.threshold)) {
        return "threshold";
    }
    const size_t n = static_cast<size_t>(lib.buffer_length);
    // Pairs each raw array with the model's vector by reference, so nothing is copied. The order
    // here decides which array is reported first.
    const struct {
        const char *name;
        const float *lib;
        const std::vector<float> &mod;
    } arrays[] = {{"delay_left", lib.delay_left, mod.delay_left},
                  {"delay_right", lib.delay_right, mod.delay_right},
                  {"step_history", lib.step_history, mod.step_history},
                  {"target_history", lib.target_history, mod.target_history}};
    for (const auto &a : arrays) {
        // The model's vectors carry their own length, which has to be checked before they are
        // indexed up to n.
        if (a.mod.size() != n) {
            return std::string(a.name) + " size";
        }
        for (size_t i = 0; i < n; ++i) {
            if (!same_bits(a.lib[i], a.mod[i])) {
                return std::string(a.name) + "[" + std::to_string(i) + "] " +
                       std::to_string(a.lib[i]) + " vs " + std::to_string(a.mod[i]);
            }
        }
    }
    return {};
}

struct Stereo {
    std::vector<float> left, right;
};

// Left and right from different seeds; the right is sometimes a copy of the left, sometimes
// silent, so the louder channel changes sides.
Stereo material(size_t n, unsigned seed) {
    const std::vector<float> levels = {0.57f, 0.577f, 0.5777f, 0.6f};  // peaks near 1.0
    Stereo s{test_signals::segmented(n, seed, levels, 1e6f),
             test_signals::segmented(n, seed + 1, levels, 1e6f)};
    std::mt19937 rng(seed + 2);
    for (size_t start = 0; start < n; start += 5000) {
        // One kind is drawn per stretch of 5000 frames. Kinds 3 to 5 leave both channels as
        // generated, which is about half of the stretches.
        const unsigned kind = rng() % 6;
        for (size_t i = start; i < std::min(n, start + 5000); ++i) {
            if (kind == 0) {
                s.right[i] = s.left[i];
            } else if (kind == 1) {
                s.right[i] = 0.0f;
            } else if (kind == 2) {
                // Peaks a hair above and below the threshold.
                const float edge[] = {1.0f, 1.0000001f, 0.99999994f, -1.0f, 2.0f, 0.0f};
                // 1.0000001f and 0.99999994f are the floats next to 1.0 on either side, so a wrong
                // comparison (>= for >) or a rounded peak changes the outcome. The right channel
                // stays as generated and may still be the louder one.
                s.left[i] = edge[rng() % 6];
            }
        }
    }
    return s;
}

// The model runs on model_in when given (the library's view of the same input), else on in.
void compare_runs(int rate, const Stereo &in, const std::vector<int> &sizes, bool in_place,
                  size_t reset_every, const Stereo *model_in = nullptr) {
    const Stereo &mod_in = model_in != nullptr ? *model_in : in;
    const support::OwnedLimiter handle = support::make_limiter(rate);
    ASSERT_NE(handle, nullptr);
    limiter_t &lib = *handle;
    model::Limiter mod(rate);
    ASSERT_EQ(state_difference(lib, mod), "") << "after creation";

    // Starts as a copy of the input because the in-place mode reads each block from here before
    // overwriting it. The other mode merely writes over it.
    Stereo lib_out = in;
    Stereo mod_out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    size_t pos = 0;
    for (size_t block = 0; block < sizes.size(); ++block) {
        const int n = sizes[block];
        float *out_left = lib_out.left.data() + pos;
        float *out_right = lib_out.right.data() + pos;
        if (in_place) {
            limiter_process(&lib, out_left, out_right, out_left, out_right, n);
        } else {
            // Separate vectors of exactly n samples, so input and output cannot overlap and
            // nothing valid lies beyond the block.
            std::vector<float> left(in.left.begin() + pos, in.left.begin() + pos + n);
            std::vector<float> right(in.right.begin() + pos, in.right.begin() + pos + n);
            limiter_process(&lib, left.data(), right.data(), out_left, out_right, n);
        }
        // The model runs out of place in both modes, so its input is never altered by its output.
        mod.process(mod_in.left.data() + pos, mod_in.right.data() + pos, mod_out.left.data() + pos,
                    mod_out.right.data() + pos, n);
        const std::string where = "rate " + std::to_string(rate) + " block " +
                                  std::to_string(block) + " at frame " + std::to_string(pos) +
                                  " n " + std::to_string(n);
        // Checked before the samples: a state difference says more about the cause than the first
        // wrong output does.
        ASSERT_EQ(state_difference(lib, mod), "") << where;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(same_bits(out_left[i], mod_out.left[pos + i]) &&
                        same_bits(out_right[i], mod_out.right[pos + i]))
                << where << " frame " << i << ": library " << out_left[i] << ", " << out_right[i]
                << " model " << mod_out.left[pos + i] << ", " << mod_out.right[pos + i];
        }
        pos += static_cast<size_t>(n);
        // With reset_every at 97 this fires after blocks 96, 193 and so on. Zero means no resets,
        // and it has to be tested first because it would otherwise be the divisor.
        if (reset_every != 0 && block % reset_every == reset_every - 1) {
            limiter_reset(&lib);
            mod.reset();
            ASSERT_EQ(state_difference(lib, mod), "") << where << " after reset";
        }
    }
}

// About 34 seconds of audio at 44100 and under 16 at 96000.
constexpr size_t kFrames = 1'500'000;
constexpr int kRates[] = {44100, 48000, 96000};

TEST(LimiterVsModel, OutOfPlace) {
    for (int rate : kRates) {
        // The remainder gives each rate its own material: seeds 562, 582 and 567. They are more
        // than two apart because material also uses seed + 1 and seed + 2.
        const Stereo in = material(kFrames, 500 + static_cast<unsigned>(rate % 97));
        compare_runs(rate, in, test_signals::block_sizes(kFrames, 600, 5000), false, 0);
        // Without this the loop would go on to the next rate after a failure and bury the first
        // message.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(LimiterVsModel, InPlaceWithResets) {
    for (int rate : kRates) {
        const size_t frames = kFrames / 3;
        const Stereo in = material(frames, 700 + static_cast<unsigned>(rate % 89));
        // The block count between resets is unrelated to the ring length, so resets find the write
        // index in varying places.
        compare_runs(rate, in, test_signals::block_sizes(frames, 800, 3000), true, 97);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Infinities and NaNs mixed into loud material enter the library's limiter as silence: it must
// then give exactly what the model gives for the same input with those samples set to 0.
TEST(LimiterVsModel, NonFiniteInputEntersAsSilence) {
    // The largest float is finite and must not be silenced: it stays in both inputs and drives the
    // gain almost to zero. Only the infinities and the NaN are replaced for the model.
    const float specials[] = {
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(), 0.0f};
    for (int rate : kRates) {
        const size_t frames = 200'000;
        Stereo in = material(frames, 900);
        std::mt19937 rng(901);
        for (size_t i = 0; i < frames; ++i) {
            // The channels are drawn independently, so usually just one side of a frame is
            // replaced and the other must still be limited as normal.
            if (rng() % 53 == 0) {
                in.left[i] = specials[rng() % 5];
            }
            if (rng() % 61 == 0) {
                in.right[i] = specials[rng() % 5];
            }
        }
        Stereo as_silence = in;
        for (auto *channel : {&as_silence.left, &as_silence.right}) {
            for (float &x : *channel) {
                if (!std::isfinite(x)) x = 0.0f;
            }
        }
        // The library gets the raw input, the model the cleaned one. Since the delay lines are
        // compared too, the library has to store 0 for such a sample, not merely output 0.
        compare_runs(rate, in, test_signals::block_sizes(frames, 902, 3000), false, 0, &as_silence);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The equaliser's two limiters at a gain change and a reset: now and then one takes the other's
// delayed audio (their write positions differ) or starts over as created, between blocks of
// every length; both sides must agree after each step and on every block after it.
TEST(LimiterVsModel, TakenDelayLinesAndRestarts) {
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const support::OwnedLimiter handles[2] = {support::make_limiter(rate),
                                                  support::make_limiter(rate)};
        limiter_t *lib[2] = {handles[0].get(), handles[1].get()};
        model::Limiter mod[2] = {model::Limiter(rate), model::Limiter(rate)};
        const size_t frames = 120'000;
        const Stereo in = material(frames, 1100 + static_cast<unsigned>(rate % 83));
        const std::vector<int> sizes = test_signals::block_sizes(frames, 1101, 700);
        std::mt19937 rng(1102);
        size_t pos = 0;
        for (size_t block = 0; block < sizes.size(); ++block) {
            const int n = sizes[block];
            // The limiters take alternate blocks of one signal, so each sees different audio and
            // their write positions drift apart.
            const int which = static_cast<int>(block % 2);
            std::vector<float> left(in.left.begin() + pos, in.left.begin() + pos + n);
            std::vector<float> right(in.right.begin() + pos, in.right.begin() + pos + n);
            // Both sides work in place, so each needs its own copy of the block.
            std::vector<float> mod_left = left, mod_right = right;
            limiter_process(lib[which], left.data(), right.data(), left.data(), right.data(), n);
            mod[which].process(mod_left.data(), mod_right.data(), mod_left.data(), mod_right.data(),
                               n);
            const std::string where = "block " + std::to_string(block);
            ASSERT_TRUE(same_bits(left, mod_left)) << where;
            ASSERT_TRUE(same_bits(right, mod_right)) << where;
            pos += static_cast<size_t>(n);

            // Drawn once per block: one time in eight the delay lines are taken, one in eight a
            // limiter restarts, and otherwise nothing happens.
            const unsigned event = rng() % 8;
            if (event == 0) {
                // The idle limiter takes from the one that has just run. It is also the one that
                // gets the next block, so the taken audio comes out straight away and a wrong
                // rotation shows in the samples.
                limiter_take_delay_lines(lib[1 - which], lib[which]);
                mod[1 - which].take_delay_lines(mod[which]);
            } else if (event == 1) {
                // Restarts the limiter that has just run, whose histories are in use, and leaves
                // the other one alone.
                limiter_restart(lib[which]);
                mod[which].clear();
            }
            // Both pairs are checked although one block runs just one of them: the giver must come
            // through a take unchanged, and the idle limiter must not be touched by the other's
            // block or restart.
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(state_difference(*lib[k], mod[k]), "") << where << ", limiter " << k;
            }
        }
    }
}

}  // namespace
