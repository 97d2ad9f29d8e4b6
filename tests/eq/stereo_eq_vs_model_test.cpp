// A stereo equaliser instance against the literal model, bit for bit: the record after each
// redesign, and the audio, filter memory and RMS states after each block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "eq/gain_sets.h"
#include "eq/stereo_eq.h"
#include "model/eq_model.h"
#include "support/bits.h"
#include "support/case_names.h"
#include "support/eq_records.h"

namespace {

using support::same_bits;

class Pair {
public:
    explicit Pair(int rate) : lib_(support::make_stereo_eq(rate)), ref_(rate) {}

    void set_gains(eq_test::Gains g) {
        stereo_eq_set_gains(lib_.get(), g.data());
        ref_.set_gains(g);
        ASSERT_EQ(lib_->active != 0, ref_.active);
        ASSERT_TRUE(same_bits(&lib_->offset_gain, &ref_.offset_gain, sizeof(float)));
        for (int band = 0; band < 10; ++band) {
            ASSERT_EQ(lib_->band_active[band] == 1, ref_.band_active[band]) << band;
            ASSERT_TRUE(same_bits(&lib_->band_gain[band], &ref_.band_gain[band], sizeof(float)))
                << band;
            // A band that is off keeps whatever design it had; both sides keep the same.
            ASSERT_TRUE(same_bits(lib_->coef[band], ref_.coef[band].data(), 5 * sizeof(float)))
                << band;
        }
    }

    void process(const std::vector<float> &left, const std::vector<float> &right) {
        const int n = static_cast<int>(left.size());
        std::vector<float> lib_l = left, lib_r = right, ref_l = left, ref_r = right;
        stereo_eq_process(lib_.get(), lib_l.data(), lib_r.data(), lib_l.data(), lib_r.data(), n);
        ref_.process(ref_l.data(), ref_r.data(), n);
        ASSERT_TRUE(same_bits(lib_l.data(), ref_l.data(), left.size() * sizeof(float)));
        ASSERT_TRUE(same_bits(lib_r.data(), ref_r.data(), right.size() * sizeof(float)));
        for (int band = 0; band < 10; ++band) {
            ASSERT_TRUE(same_bits(lib_->history_left[band], ref_.history_left[band].data(),
                                  4 * sizeof(float)));
            ASSERT_TRUE(same_bits(lib_->history_right[band], ref_.history_right[band].data(),
                                  4 * sizeof(float)));
        }
        ASSERT_TRUE(
            same_bits(lib_->rms_limiter->left, &ref_.rms_left, sizeof(zd3_dynamic_processor_t)));
        ASSERT_TRUE(
            same_bits(lib_->rms_limiter->right, &ref_.rms_right, sizeof(zd3_dynamic_processor_t)));
    }

    // The effect's reset of one instance.
    void restart() {
        stereo_eq_restart(lib_.get());
        ref_.reset_engine();
    }

private:
    support::OwnedStereoEq lib_;
    model::StereoEq ref_;
};

class StereoEqVsModel : public testing::TestWithParam<int> {};

TEST_P(StereoEqVsModel, RandomGainChangesAndBlocks) {
    const int rate = GetParam();
    std::mt19937 rng(static_cast<unsigned>(rate));
    Pair pair(rate);

    // Blocks before any design pass through both untouched.
    const std::vector<float> first = eq_test::random_signal(rng, 300);
    pair.process(first, first);

    std::vector<eq_test::Gains> sets = eq_test::special_gain_sets();
    for (int i = 0; i < 100; ++i) sets.push_back(eq_test::random_gains(rng));
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(testing::Message()
                     << "gain set " << s << ": " << testing::PrintToString(sets[s]));
        pair.set_gains(sets[s]);
        if (HasFatalFailure()) return;
        const int blocks = 1 + static_cast<int>(rng() % 6);
        for (int b = 0; b < blocks; ++b) {
            const size_t n = eq_test::pick_block_size(rng);
            SCOPED_TRACE(testing::Message() << "block " << b << " of " << n << " frames");
            pair.process(eq_test::random_signal(rng, n), eq_test::random_signal(rng, n));
            if (HasFatalFailure()) return;
        }
    }
}

// Cuts to -200 dB on any band and a boost to +200 dB on at most one (so that the signal stays
// within single precision), with restarts between some of them: the records must agree after
// each design, a band that cannot be designed keeping its previous coefficients on both sides.
TEST_P(StereoEqVsModel, ExtremeGainsAndRestarts) {
    const int rate = GetParam();
    std::mt19937 rng(7u + static_cast<unsigned>(rate));
    std::uniform_real_distribution<float> cut(-200.0f, -70.0f);
    std::uniform_real_distribution<float> boost(24.0f, 200.0f);
    Pair pair(rate);
    for (int event = 0; event < 200; ++event) {
        eq_test::Gains g = eq_test::random_gains(rng);
        for (float &x : g) {
            if (rng() % 2 == 0) x = cut(rng);
        }
        if (rng() % 2 == 0) g[rng() % 10] = boost(rng);
        SCOPED_TRACE(testing::Message() << "event " << event << ", " << testing::PrintToString(g));
        if (rng() % 8 == 0) pair.restart();
        pair.set_gains(g);
        if (HasFatalFailure()) return;
        const size_t n = eq_test::pick_block_size(rng);
        pair.process(eq_test::random_signal(rng, n), eq_test::random_signal(rng, n));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StereoEqVsModel, testing::ValuesIn(eq_test::kRates),
                         support::PrintedName());

}  // namespace
