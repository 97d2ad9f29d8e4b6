// The EQ wrapper against the literal model, bit for bit, over runs with several gain changes
// (some of them several offers between two blocks) and blocks of many lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "eq/eq_wrapper.h"
#include "eq/gain_sets.h"
#include "model/eq_model.h"
#include "support/case_names.h"
#include "support/eq_records.h"

namespace {

class Pair {
public:
    explicit Pair(int rate) : lib_(support::make_eq_wrapper(rate)), ref_(rate) {}

    void offer(eq_test::Gains g) {
        eq_wrapper_set_params(lib_.get(), g.data());
        ref_.set_params(g);
        ASSERT_EQ(lib_->state, ref_.state);
        ASSERT_EQ(std::memcmp(lib_->gains, ref_.gains.data(), sizeof lib_->gains), 0);
    }

    void process(std::vector<float> block) {
        std::vector<float> ref_block = block;
        const size_t frames = block.size() / 2;
        eq_wrapper_process(lib_.get(), block.data(), frames);
        ref_.process(ref_block.data(), frames);
        ASSERT_EQ(lib_->state, ref_.state);
        ASSERT_EQ(lib_->io_size, ref_.io_size);
        for (size_t i = 0; i < block.size(); ++i) {
            ASSERT_EQ(std::memcmp(&block[i], &ref_block[i], sizeof(float)), 0)
                << "sample " << i << " (frame " << i / 2 << "): " << block[i] << " vs "
                << ref_block[i];
        }
    }

    // The effect's reset, with the gains the device rule leaves.
    void restart(eq_test::Gains g) {
        eq_wrapper_restart(lib_.get(), g.data());
        ref_.reset_engine(g);
        ASSERT_EQ(lib_->state, ref_.state);
        ASSERT_EQ(std::memcmp(lib_->gains, ref_.gains.data(), sizeof lib_->gains), 0);
    }

    int attack_samples() const { return lib_->eq_current->limiter->attack_samples; }

private:
    support::OwnedEqWrapper lib_;
    model::EqWrapper ref_;
};

class EqWrapperVsModel : public testing::TestWithParam<int> {};

TEST_P(EqWrapperVsModel, RandomRuns) {
    const int rate = GetParam();
    std::mt19937 rng(static_cast<unsigned>(rate) * 7u);
    const std::vector<eq_test::Gains> special = eq_test::special_gain_sets();

    for (int run = 0; run < 15; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        Pair pair(rate);
        for (int event = 0; event < 60; ++event) {
            if (rng() % 3 == 0) {
                // One to three offers before the next block; some repeat the last one.
                const int offers = 1 + static_cast<int>(rng() % 3);
                for (int o = 0; o < offers; ++o) {
                    const eq_test::Gains g = (rng() % 3 == 0) ? special[rng() % special.size()]
                                                              : eq_test::random_gains(rng);
                    SCOPED_TRACE(testing::PrintToString(g));
                    pair.offer(g);
                    if (HasFatalFailure()) return;
                }
            }
            const size_t n = eq_test::pick_block_size(rng);
            SCOPED_TRACE(testing::Message() << "event " << event << ", " << n << " frames");
            pair.process(eq_test::random_signal(rng, 2 * n));
            if (HasFatalFailure()) return;
        }
    }
}

// The same fixed sequence of block lengths at every rate: a fade-in and cross-fades on the
// shortest blocks and on blocks that make the buffers grow.
TEST_P(EqWrapperVsModel, FadesOnEveryBlockSize) {
    const int rate = GetParam();
    std::mt19937 rng(5u + static_cast<unsigned>(rate));
    Pair pair(rate);
    for (size_t n : eq_test::kBlockSizes) {
        SCOPED_TRACE(testing::Message() << n << " frames");
        pair.offer(eq_test::random_gains(rng));
        if (HasFatalFailure()) return;
        pair.process(eq_test::random_signal(rng, 2 * n));
        if (HasFatalFailure()) return;
        pair.process(eq_test::random_signal(rng, 2 * n));
        if (HasFatalFailure()) return;
    }
}

// Short blocks, as low-latency outputs use, with a gain change every few blocks (flat sets
// among them) and engine resets now and then: the starting instance's limiter takes the running
// one's delayed audio, or silence after a flat set, and its first A - 1 frames are heard.
TEST_P(EqWrapperVsModel, ShortBlocksGainChangesAndResets) {
    const int rate = GetParam();
    std::mt19937 rng(11u + static_cast<unsigned>(rate));
    const std::vector<eq_test::Gains> special = eq_test::special_gain_sets();
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        Pair pair(rate);
        const size_t edge = 2 * static_cast<size_t>(pair.attack_samples() - 1);
        const size_t sizes[] = {32, 64, 64, 117, edge - 1, edge, 256};
        for (int event = 0; event < 150; ++event) {
            const unsigned what = rng() % 10;
            if (what < 4) {
                pair.offer((rng() % 3 == 0) ? special[rng() % special.size()]
                                            : eq_test::random_gains(rng));
            } else if (what == 4) {
                pair.restart((rng() % 4 == 0) ? eq_test::Gains{} : eq_test::random_gains(rng));
            }
            if (HasFatalFailure()) return;
            const size_t n = (rng() % 4 == 0) ? 1 + rng() % 300 : sizes[rng() % std::size(sizes)];
            SCOPED_TRACE(testing::Message() << "event " << event << ", " << n << " frames");
            pair.process(eq_test::random_signal(rng, 2 * n));
            if (HasFatalFailure()) return;
        }
    }
}

// Gains far outside the usual range: cuts to -200 dB on any band (the bands that cannot be
// designed are off, keeping their last design) and a boost to +200 dB on at most one band, so
// that the signal stays within single precision (the model has no non-finite mend).
TEST_P(EqWrapperVsModel, ExtremeGains) {
    const int rate = GetParam();
    std::mt19937 rng(13u + static_cast<unsigned>(rate));
    std::uniform_real_distribution<float> cut(-200.0f, 0.0f);
    std::uniform_real_distribution<float> boost(24.0f, 200.0f);
    auto extreme_gains = [&] {
        eq_test::Gains g = eq_test::random_gains(rng);
        for (float &x : g) {
            if (rng() % 2 == 0) x = (rng() % 4 == 0) ? -75.2574997f : cut(rng);
        }
        if (rng() % 2 == 0) g[rng() % 10] = boost(rng);
        return g;
    };
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        Pair pair(rate);
        for (int event = 0; event < 40; ++event) {
            if (rng() % 2 == 0) {
                const eq_test::Gains g = extreme_gains();
                SCOPED_TRACE(testing::PrintToString(g));
                pair.offer(g);
                if (HasFatalFailure()) return;
            }
            const size_t n = (rng() % 3 == 0) ? 64 : eq_test::pick_block_size(rng);
            SCOPED_TRACE(testing::Message() << "event " << event << ", " << n << " frames");
            pair.process(eq_test::random_signal(rng, 2 * n));
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EqWrapperVsModel, testing::ValuesIn(eq_test::kRates),
                         support::PrintedName());

}  // namespace
