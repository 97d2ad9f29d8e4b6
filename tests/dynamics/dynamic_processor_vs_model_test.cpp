// The library's block-RMS processor against the literal model, bit for bit: outputs and every
// state field after each block, over long mixed signals cut into blocks of many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/dynamic_processor.h"
#include "dynamics/rms_limiter.h"
#include "model/dynamics_model.h"
#include "support/bits.h"
#include "support/dynamics_records.h"
#include "test_signals.h"

namespace {

// Drives two copies of the processor state in lockstep, one through the library's calls and one
// through the model's, and fails on the first bit that differs. Most tests build a matching pair
// of states, a generated signal and a list of block sizes, then hand them to compare_runs, which
// carries both states from block to block. The reset and peak/RMS tests call those functions
// directly instead. Seeds are fixed numbers, so a failing block can be reproduced by running the
// test again.
constexpr size_t kSamples = 3'000'000;

using support::same_bits;

std::string describe(const zd3_dynamic_processor_t &lib, const zd3_dynamic_processor_t &mod) {
    constexpr const char *kNames[] = {"enable",
                                      "threshold_db",
                                      "ratio",
                                      "level_attack",
                                      "level_release",
                                      "level_attack_coef",
                                      "level_release_coef",
                                      "gain_attack_ramp",
                                      "gain_attack_hold",
                                      "gain_release_ramp",
                                      "gain_release_hold",
                                      "min_gain_db",
                                      "max_gain_db",
                                      "makeup_gain_db",
                                      "knee_factor",
                                      "knee_width_db",
                                      "level",
                                      "gain",
                                      "hold_count",
                                      "ramp_direction"};
    // Twenty names of 4 bytes each must cover the struct's 80 bytes, so adding a field stops the
    // build until it is named here. Reordered fields are not caught: the names must follow
    // declaration order.
    static_assert(std::size(kNames) * 4 == sizeof(zd3_dynamic_processor_t));
    const auto *a = reinterpret_cast<const uint32_t *>(&lib);
    const auto *b = reinterpret_cast<const uint32_t *>(&mod);
    std::ostringstream out;
    // Nine significant digits are enough to tell any two different floats apart.
    out.precision(9);
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        float fa = 0.0f;
        float fb = 0.0f;
        std::memcpy(&fa, &a[i], 4);
        std::memcpy(&fb, &b[i], 4);
        // The struct mixes floats and integers, so each word is printed as float, hex and signed
        // int, and the reader picks the form that fits. std::hex stays in force until std::dec,
        // which must come before the int values.
        out << kNames[i] << ": library " << fa << " (0x" << std::hex << a[i] << ") model " << fb
            << " (0x" << b[i] << std::dec << ", int " << static_cast<int32_t>(a[i]) << " vs "
            << static_cast<int32_t>(b[i]) << "); ";
    }
    return out.str();
}

// Runs both from the same state over the same blocks; stops at the first difference.
void compare_runs(zd3_dynamic_processor_t lib, zd3_dynamic_processor_t mod,
                  const std::vector<float> &signal, const std::vector<int> &sizes) {
    // The starting states must already agree, otherwise a difference in setup would be reported as
    // one in processing.
    ASSERT_TRUE(same_bits(&lib, &mod, sizeof lib)) << describe(lib, mod);
    std::vector<float> out_lib(5000);
    std::vector<float> out_mod(5000);
    size_t pos = 0;
    for (size_t block = 0; block < sizes.size(); ++block) {
        const int n = sizes[block];
        // The buffers grow for a block above 5000 samples and do not shrink. A negative count is
        // taken as 0 here, since converting it to size_t would give a huge size.
        out_lib.resize(std::max<size_t>(out_lib.size(), static_cast<size_t>(std::max(n, 0))));
        out_mod.resize(out_lib.size());
        // Kept for the failure message, because the call below may overwrite the gain.
        const float gain_before = lib.gain;
        zd3_dynamic_processor_process_f(&lib, signal.data() + pos, out_lib.data(), n);
        model::dynamic_processor_process(mod, signal.data() + pos, out_mod.data(), n);
        // State is checked before the samples, so a block that differs in both is reported by its
        // state fields.
        ASSERT_TRUE(same_bits(&lib, &mod, sizeof lib)) << "block " << block << " at sample " << pos
                                                       << " n " << n << ": " << describe(lib, mod);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(same_bits(&out_lib[i], &out_mod[i], 4))
                << "block " << block << " at sample " << pos << " n " << n << " sample " << i
                << ": library " << out_lib[i] << " model " << out_mod[i] << " gain before "
                << gain_before;
        }
        // A negative count moves the position by nothing, so the positive sizes alone must add up
        // to no more than the signal's length.
        pos += static_cast<size_t>(std::max(n, 0));
    }
}

// The struct is passed in uninitialised, so a word that init left unwritten would hold stray data
// and could fail the first check in compare_runs.
zd3_dynamic_processor_t library_defaults() {
    zd3_dynamic_processor_t s;
    zd3_dynamic_processor_init_f(&s);
    return s;
}

// Zeroed first, so a field the model's init does not set compares as 0.
zd3_dynamic_processor_t model_defaults() {
    zd3_dynamic_processor_t s;
    std::memset(&s, 0, sizeof s);
    model::dynamic_processor_init(s);
    return s;
}

// Decibels to linear amplitude: -20 dB gives 0.1, and -18 dB gives about 0.126.
float db(float v) {
    return std::pow(10.0f, v / 20.0f);
}

TEST(DynamicProcessorVsModel, Defaults) {
    // Knee edges of the defaults: -15 dB -+ 3 dB, and the threshold itself.
    const std::vector<float> levels = {db(-18.0f), db(-15.0f), db(-12.0f), db(-3.0f)};
    const std::vector<float> signal = test_signals::segmented(kSamples, 101, levels, 60.0f);
    compare_runs(library_defaults(), model_defaults(), signal,
                 test_signals::block_sizes(kSamples, 102, 5000));
}

TEST(DynamicProcessorVsModel, RmsLimiterSettings) {
    const support::OwnedRmsLimiter pair = support::make_rms_limiter(48000);
    ASSERT_NE(pair, nullptr);
    // Copied by value, so the run does not change the limiter that owns the original. Only the
    // left channel's processor is compared.
    const zd3_dynamic_processor_t lib = *pair->left;
    const zd3_dynamic_processor_param_t lib_params = *pair->left_params;
    const zd3_dynamic_processor_param_t mod_params = model::rms_limiter_params();
    EXPECT_TRUE(same_bits(&lib_params, &mod_params, sizeof lib_params));

    // Knee edges: -12 dB -+ 2.4 dB.
    const std::vector<float> levels = {db(-14.4f), db(-12.0f), db(-9.6f), db(-2.0f)};
    const std::vector<float> signal = test_signals::segmented(kSamples, 201, levels, 60.0f);
    compare_runs(lib, model::rms_limiter_state(), signal,
                 test_signals::block_sizes(kSamples, 202, 5000));
}

TEST(DynamicProcessorVsModel, RandomParameters) {
    // The sets share one generator, so each depends on the draws before it: adding, removing or
    // reordering a draw changes the values that follow.
    std::mt19937 rng(301);
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    for (int set = 0; set < 6; ++set) {
        zd3_dynamic_processor_param_t p;
        p.enable = set % 2;
        // Sets 0 to 3 each pin one value to an edge: a 0 dB threshold, no attack hold, a maximum
        // gain of -25 dB that lies below any minimum drawn, and a knee factor of 0.
        p.threshold_db = set == 0 ? 0.0f : uniform(-40.0f, 0.0f);
        p.ratio = uniform(1.0f, 20.0f);
        p.level_attack = uniform(1.0f, 500.0f);
        p.level_release = uniform(1.0f, 500.0f);
        p.gain_attack_ramp = uniform(0.05f, 300.0f);
        p.gain_attack_hold = set == 1 ? 0.0f : uniform(0.0f, 30.0f);
        p.gain_release_ramp = uniform(0.05f, 300.0f);
        p.gain_release_hold = uniform(0.0f, 30.0f);
        p.min_gain_db = uniform(-20.0f, 0.0f);
        p.max_gain_db = set == 2 ? -25.0f : uniform(0.0f, 12.0f);
        p.makeup_gain_db = uniform(-3.0f, 3.0f);
        p.knee_factor = set == 3 ? 0.0f : uniform(0.0f, 1.0f);

        zd3_dynamic_processor_t lib = library_defaults();
        zd3_dynamic_processor_t mod = model_defaults();
        zd3_dynamic_processor_set_param_f(&lib, &p);
        model::dynamic_processor_set_param(mod, p);
        zd3_dynamic_processor_param_t back;
        zd3_dynamic_processor_get_param_f(&lib, &back);
        // The parameters must come back exactly as given, even in set 2, where the maximum gain is
        // below the minimum.
        EXPECT_TRUE(same_bits(&back, &p, sizeof p)) << set;

        const float t = p.threshold_db;
        // Levels 3 dB either side of the threshold; with set 0's 0 dB they are about 0.708, 1.0
        // and 1.413.
        const std::vector<float> levels = {db(t - 3.0f), db(t), db(t + 3.0f)};
        const size_t n = kSamples / 3;
        const std::vector<float> signal = test_signals::segmented(n, 310 + set, levels, 40.0f);
        SCOPED_TRACE("parameter set " + std::to_string(set));
        compare_runs(lib, mod, signal, test_signals::block_sizes(n, 320 + set, 3000));
        // A failed ASSERT in compare_runs returns from that function only, so the loop has to stop
        // itself.
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Infinities and NaNs in the blocks, and negative counts (treated like an empty block).
TEST(DynamicProcessorVsModel, NonFiniteSamplesAndNegativeCounts) {
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 0.0f};
    std::vector<float> signal = test_signals::segmented(kSamples / 10, 501, {}, 60.0f);
    std::mt19937 rng(502);
    for (float &x : signal) {
        // About one sample in 20011 is replaced, some 15 of the 300,000.
        if (rng() % 20011 == 0) {
            x = specials[rng() % 4];
        }
    }
    std::vector<int> sizes = test_signals::block_sizes(signal.size(), 503, 3000);
    // Extra counts from 0 down to -49 go in at positions 0, 37, 74 and so on, so the run opens
    // with an empty block on fresh state. They consume no samples, so the original sizes still fit
    // the signal.
    for (size_t i = 0; i < sizes.size(); i += 37) {
        sizes.insert(sizes.begin() + static_cast<std::ptrdiff_t>(i), -static_cast<int>(rng() % 50));
    }
    compare_runs(library_defaults(), model_defaults(), signal, sizes);
}

TEST(DynamicProcessorVsModel, ResetAndEnd) {
    zd3_dynamic_processor_t lib = library_defaults();
    lib.level = 3.0f;
    lib.gain = 0.2f;
    lib.hold_count = 9;
    lib.ramp_direction = 2;
    // Copied after the four fields are set, so both resets start from the same altered state.
    zd3_dynamic_processor_t mod = lib;
    zd3_dynamic_processor_reset_f(&lib);
    model::dynamic_processor_reset(mod);
    EXPECT_TRUE(same_bits(&lib, &mod, sizeof lib)) << describe(lib, mod);
    // Disturbs the level again: end must bring the library back to the state the model's reset
    // left.
    lib.level = 3.0f;
    zd3_dynamic_processor_end_f(&lib);
    EXPECT_TRUE(same_bits(&lib, &mod, sizeof lib)) << describe(lib, mod);
}

TEST(DynamicProcessorVsModel, FindCurrentMax) {
    const std::vector<float> signal = test_signals::segmented(kSamples / 3, 401, {}, 60.0f);
    const std::vector<int> sizes = test_signals::block_sizes(signal.size(), 402, 5000);
    // The library works on its own copy, so a write to the samples could not reach the model's
    // input.
    std::vector<float> copy = signal;
    std::mt19937 rng(403);
    std::uniform_real_distribution<float> start(-1.0f, 30.0f);
    size_t pos = 0;
    for (size_t block = 0; block < sizes.size(); ++block) {
        const float rms_in = start(rng);
        // The peaks start at different values, so they can only agree if the functions write them.
        // The RMS starts equal on both sides, so a result that depends on the incoming value still
        // matches.
        float peak_lib = -1.0f;
        float rms_lib = rms_in;
        float peak_mod = -2.0f;
        float rms_mod = rms_in;
        zd3_dynamic_processor_find_current_max_f(copy.data() + pos, &peak_lib, &rms_lib,
                                                 sizes[block]);
        model::find_current_max(signal.data() + pos, &peak_mod, &rms_mod, sizes[block]);
        ASSERT_TRUE(same_bits(&peak_lib, &peak_mod, 4) && same_bits(&rms_lib, &rms_mod, 4))
            << "block " << block << " n " << sizes[block] << ": peak " << peak_lib << " vs "
            << peak_mod << ", rms " << rms_lib << " vs " << rms_mod;
        pos += static_cast<size_t>(sizes[block]);
    }
}

// Eight samples whose block RMS comes out one bit lower when a lane's second square is fused
// with its addition (a * b + c rounded once), as a compiler does with the vector sum of squares
// unless told not to (-ffp-contract=off): the library must give the model's separately rounded
// sum.
TEST(DynamicProcessorVsModel, SquaresAreAddedUnfused) {
    const float x[8] = {0x1.75871ep-1f, 0x1.6eef84p-1f, 0x1.b825ap-1f,  0x1.6b33acp-1f,
                        0x1.69b9d4p-1f, 0x1.fc792p-1f,  0x1.e80b5cp-1f, 0x1.cb2768p-1f};
    float fused[4];
    // Lane k pairs x[k] with x[k + 4]. The first square is rounded on its own, while the second
    // goes into the sum unrounded.
    for (int k = 0; k < 4; ++k) fused[k] = std::fmaf(x[k + 4], x[k + 4], x[k] * x[k]);
    // The lanes must be added in this pairwise order, since another order could change the last
    // bit by itself.
    const float fused_rms = std::sqrt(((fused[0] + fused[1]) + (fused[2] + fused[3])) / 8.0f);

    float peak_mod = 0.0f, rms_mod = 0.0f;
    model::find_current_max(x, &peak_mod, &rms_mod, 8);
    // If the two sums agreed, these samples could not reveal a fused library and the check below
    // would prove nothing.
    ASSERT_NE(fused_rms, rms_mod) << "fused and unfused sums agree here (or the model fused them)";

    std::vector<float> copy(std::begin(x), std::end(x));
    float peak_lib = 0.0f, rms_lib = 0.0f;
    zd3_dynamic_processor_find_current_max_f(copy.data(), &peak_lib, &rms_lib, 8);
    EXPECT_TRUE(same_bits(&rms_lib, &rms_mod, 4))
        << std::hexfloat << "library " << rms_lib << ", model " << rms_mod << ", fused "
        << fused_rms;
}

}  // namespace
