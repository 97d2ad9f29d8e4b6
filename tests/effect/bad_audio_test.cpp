// Non-finite and extreme input, and extreme gains, must not break the stream: once the input is
// finite again, the next block's output is finite, within the chain's limits, and carries the
// signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/dynamic_processor.h"
#include "dynamics/sample_limit.h"
#include "eq/stereo_eq.h"
#include "support/case_names.h"
#include "support/effect_host.h"
#include "support/eq_records.h"

namespace {

constexpr size_t kFrames = 480;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const host::Gains kGains = {6, 4, 2, 0, -3, 0, 2, 4, 6, 8};

bool all_finite_within(const std::vector<float> &samples, float limit) {
    for (float x : samples) {
        if (!std::isfinite(x) || std::fabs(x) > limit) return false;
    }
    return true;
}

double rms(const std::vector<float> &samples) {
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return std::sqrt(sum / double(samples.size()));
}

// Stored as the host's format, from float samples at nominal full scale (extremes allowed).
std::vector<uint8_t> to_format(const std::vector<float> &in, audio_format_t format) {
    std::vector<uint8_t> out(in.size() * 4);
    for (size_t i = 0; i < in.size(); ++i) {
        const double x = std::isfinite(in[i]) ? in[i] : (in[i] > 0 ? 1e9 : -1e9);
        switch (format) {
            case AUDIO_FORMAT_PCM_16_BIT: {
                const auto v = static_cast<int16_t>(std::fmax(-32768, std::fmin(32767, x * 32768)));
                std::memcpy(out.data() + 2 * i, &v, 2);
                break;
            }
            case AUDIO_FORMAT_PCM_8_24_BIT: {
                // Q8.23 carries 8 integer bits: extremes reach 256 times full scale.
                const auto v = static_cast<int32_t>(
                    std::fmax(-2147483648.0, std::fmin(2147483647.0, x * 8388608)));
                std::memcpy(out.data() + 4 * i, &v, 4);
                break;
            }
            case AUDIO_FORMAT_PCM_32_BIT: {
                const auto v = static_cast<int32_t>(
                    std::fmax(-2147483648.0, std::fmin(2147483647.0, x * 2147483648.0)));
                std::memcpy(out.data() + 4 * i, &v, 4);
                break;
            }
            default: std::memcpy(out.data() + 4 * i, &in[i], 4);
        }
    }
    out.resize(in.size() * audio_bytes_per_sample(format));
    return out;
}

std::vector<float> to_float(const std::vector<uint8_t> &in, audio_format_t format) {
    std::vector<float> out(in.size() / audio_bytes_per_sample(format));
    for (size_t i = 0; i < out.size(); ++i) {
        switch (format) {
            case AUDIO_FORMAT_PCM_16_BIT: {
                int16_t v;
                std::memcpy(&v, in.data() + 2 * i, 2);
                out[i] = float(v) / 32768.0f;
                break;
            }
            case AUDIO_FORMAT_PCM_8_24_BIT: {
                int32_t v;
                std::memcpy(&v, in.data() + 4 * i, 4);
                out[i] = float(v) / 8388608.0f;
                break;
            }
            case AUDIO_FORMAT_PCM_32_BIT: {
                int32_t v;
                std::memcpy(&v, in.data() + 4 * i, 4);
                out[i] = float(double(v) / 2147483648.0);
                break;
            }
            default: std::memcpy(&out[i], in.data() + 4 * i, 4);
        }
    }
    return out;
}

struct BadBlock {
    const char *name;
    float value;
};

class BadAudio : public testing::TestWithParam<support::Format> {};

TEST_P(BadAudio, StreamRecoversWithinOneBlock) {
    const audio_format_t format = GetParam().value;
    const BadBlock bad_blocks[] = {
        {"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"huge", 3e38f}, {"full scale", 1.0f}};
    for (const BadBlock &bad : bad_blocks) {
        SCOPED_TRACE(bad.name);
        auto effect = host::Effect::configured(48000, format);
        ASSERT_EQ(effect->set_gains(kGains), 0);
        for (int block = 0; block < 40; ++block) {
            std::vector<float> signal = host::noise(kFrames, 0.1f, 1000 + block);
            const bool is_bad = block == 20;
            if (is_bad) {
                for (size_t i = 100; i < signal.size(); i += 37) signal[i] = bad.value;
            }
            std::vector<uint8_t> in = to_format(signal, format);
            std::vector<uint8_t> out(in.size());
            ASSERT_EQ(effect->process(in.data(), out.data(), kFrames), 0);
            if (block <= 20) continue;
            const std::vector<float> result = to_float(out, format);
            ASSERT_TRUE(all_finite_within(result, kSampleLimit)) << "block " << block;
            // The signal is still there: the chain has not been left silent.
            EXPECT_GT(rms(result), 0.01) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BadAudio,
                         testing::Values(support::Format{AUDIO_FORMAT_PCM_FLOAT},
                                         support::Format{AUDIO_FORMAT_PCM_16_BIT},
                                         support::Format{AUDIO_FORMAT_PCM_8_24_BIT},
                                         support::Format{AUDIO_FORMAT_PCM_32_BIT}),
                         support::PrintedName());

// Gains far outside the usual range never leave the stream silent: a band whose design cannot
// run (the 31 Hz band from about -75 dB down at every rate) is off, the others run, and the
// output is finite and carries the signal. (A boost so large that the signal itself overflows,
// such as +100 dB on every band, is left to the chain's non-finite mend.)
TEST(ExtremeGains, OutputStaysFiniteAndCarriesTheSignal) {
    std::vector<host::Gains> gain_sets;
    for (int band = 0; band < kEqBands; ++band) {
        for (float gain : {-200.0f, -160.0f, -100.0f, -76.0f, 100.0f, 200.0f}) {
            host::Gains g{};
            g[band] = gain;
            gain_sets.push_back(g);
        }
    }
    for (float gain : {-200.0f, -100.0f, -76.0f}) {
        host::Gains g;
        g.fill(gain);
        gain_sets.push_back(g);
    }
    gain_sets.push_back({-200, 200, -150, 150, -100, 100, -76, 76, -200, 200});

    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const host::Gains &gains : gain_sets) {
            SCOPED_TRACE(testing::Message()
                         << rate << " Hz, gains " << testing::PrintToString(gains));
            auto effect = host::Effect::configured(rate);
            host::LogCapture log;
            ASSERT_EQ(effect->set_gains(gains), 0);
            double in_sum = 0, out_sum = 0;
            for (int block = 0; block < 12; ++block) {
                std::vector<float> in = host::noise(kFrames, 0.25f, 2000 + block);
                std::vector<float> out(in.size());
                ASSERT_EQ(effect->process(in, out), 0);
                ASSERT_TRUE(all_finite_within(out, kSampleLimit)) << "block " << block;
                if (block < 2) continue;  // the fade-in
                in_sum += rms(in);
                out_sum += rms(out);
            }
            log.stop();
            // Even the quietest set here (16 kHz at +100 dB at 96 kHz, held down hard by the
            // peak limiter) keeps a few percent of the input level; the non-finite mend left
            // nothing.
            EXPECT_GT(out_sum, 0.01 * in_sum);
        }
    }
}

// The band that cannot run is named in the log, once, when the gains are designed.
TEST(ExtremeGains, BandThatCannotRunIsReportedWhenDesigned) {
    auto effect = host::Effect::configured(44100);
    ASSERT_EQ(effect->set_gains({-100, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
    std::vector<float> in = host::noise(kFrames, 0.25f, 7), out(in.size());
    host::LogCapture log;
    for (int block = 0; block < 3; ++block) ASSERT_EQ(effect->process(in, out), 0);
    const std::string text = log.stop();
    const std::string line =
        "W/ORLO_TESK: stereo_eq_set_gains: band 0 gain -100.0 dB cannot run at 44100 Hz, band "
        "off\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// The band filters restart from rest after a non-finite block; finite state is never touched.
TEST(BadAudioChain, BandMemoryRecoversAndStaysFinite) {
    const support::OwnedStereoEq eq = support::make_stereo_eq(48000);
    ASSERT_NE(eq, nullptr);
    support::Gains gains = {6, 4, 2, 0, -3, 0, 2, 4, 6, 8};
    stereo_eq_set_gains(eq.get(), gains.data());
    std::vector<float> left(kFrames, 0.1f), right(kFrames, -0.1f);
    left[7] = kNaN;
    right[9] = kInf;
    stereo_eq_process(eq.get(), left.data(), right.data(), left.data(), right.data(), kFrames);
    const stereo_eq_t &record = *eq;
    for (int band = 0; band < kEqBands; ++band) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::isfinite(record.history_left[band][i])) << band;
            EXPECT_TRUE(std::isfinite(record.history_right[band][i])) << band;
        }
    }
    std::vector<float> next_left = host::noise(kFrames / 2, 0.2f, 5), next_right = next_left;
    next_left.resize(kFrames);
    next_right.resize(kFrames);
    stereo_eq_process(eq.get(), next_left.data(), next_right.data(), next_left.data(),
                      next_right.data(), kFrames);
    EXPECT_TRUE(all_finite_within(next_left, kSampleLimit));
    EXPECT_TRUE(all_finite_within(next_right, kSampleLimit));
}

// The RMS processor's state stays finite whatever a block holds (its level clamps NaN to the
// floor and infinity to the ceiling), so the next finite block is processed normally.
TEST(BadAudioChain, RmsProcessorStateStaysFinite) {
    for (float bad : {kNaN, kInf, -kInf}) {
        zd3_dynamic_processor_t state;
        zd3_dynamic_processor_init_f(&state);
        std::vector<float> block(kFrames, 0.5f);
        block[3] = bad;
        zd3_dynamic_processor_process_f(&state, block.data(), block.data(), kFrames);
        EXPECT_TRUE(std::isfinite(state.level) && std::isfinite(state.gain)) << bad;
        std::vector<float> next(kFrames, 0.5f);
        zd3_dynamic_processor_process_f(&state, next.data(), next.data(), kFrames);
        EXPECT_TRUE(all_finite_within(next, 1.0f)) << bad;
    }
}

}  // namespace
