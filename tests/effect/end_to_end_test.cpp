// The effect driven end to end as the framework drives it: configure, enable, set gains and run
// blocks through process, then change rate and format while playing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/effect_host.h"

namespace {

// A quiet tone, -30 dBFS: far below the RMS limiter's knee and the peak limiter's threshold, so
// that the dynamics leave the level alone and only the bands and the loudness offset act.
constexpr float kToneAmplitude = 0.031622777f;

// The loudness offset in dB by its rule: the weighted sum of each band's gain plus a quarter of
// its neighbours' (bands 0 to 8, band 9 never enters), scaled and clamped to -14.5..+5 dB.
double loudness_offset_db(const host::Gains &g) {
    constexpr double kWeights[9] = {4, 18, 20, 22, 22, 20, 18, 12, 4};
    double total = 0;
    for (int i = 0; i < 9; ++i) {
        const double below = i > 0 ? g[i - 1] : 0.0;
        const double above = i < 8 ? g[i + 1] : 0.0;
        total += kWeights[i] * (g[i] + 0.25 * (below + above));
    }
    return std::clamp(total * -0.015931373, -14.5, 5.0);
}

double energy(const std::vector<float> &x) {
    double sum = 0;
    for (float v : x) sum += double(v) * double(v);
    return sum;
}

// Host buffers in each supported format, filled from and read back to float at nominal full
// scale with the platform's scale factors.
struct HostBlock {
    audio_format_t format;
    std::vector<uint8_t> bytes;

    HostBlock(audio_format_t f, size_t samples) : format(f), bytes(samples * sample_size(f), 0) {}

    static size_t sample_size(audio_format_t f) { return f == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4; }

    void encode(const std::vector<float> &x) {
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            switch (format) {
                case AUDIO_FORMAT_PCM_16_BIT: {
                    const auto s = static_cast<int16_t>(
                        std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0)));
                    std::memcpy(&bytes[2 * i], &s, 2);
                    break;
                }
                case AUDIO_FORMAT_PCM_8_24_BIT: {
                    const auto s = static_cast<int32_t>(std::lround(v * 8388608.0));
                    std::memcpy(&bytes[4 * i], &s, 4);
                    break;
                }
                case AUDIO_FORMAT_PCM_32_BIT: {
                    const auto s = static_cast<int32_t>(
                        std::llround(std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0)));
                    std::memcpy(&bytes[4 * i], &s, 4);
                    break;
                }
                default: {
                    const float s = x[i];
                    std::memcpy(&bytes[4 * i], &s, 4);
                    break;
                }
            }
        }
    }

    std::vector<float> decode() const {
        const size_t n = bytes.size() / sample_size(format);
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) {
            switch (format) {
                case AUDIO_FORMAT_PCM_16_BIT: {
                    int16_t s;
                    std::memcpy(&s, &bytes[2 * i], 2);
                    x[i] = float(s / 32768.0);
                    break;
                }
                case AUDIO_FORMAT_PCM_8_24_BIT: {
                    int32_t s;
                    std::memcpy(&s, &bytes[4 * i], 4);
                    x[i] = float(s / 8388608.0);
                    break;
                }
                case AUDIO_FORMAT_PCM_32_BIT: {
                    int32_t s;
                    std::memcpy(&s, &bytes[4 * i], 4);
                    x[i] = float(s / 2147483648.0);
                    break;
                }
                default: std::memcpy(&x[i], &bytes[4 * i], 4); break;
            }
        }
        return x;
    }
};

struct PlayResult {
    double gain_db;     // output over input energy in the measured blocks
    bool all_accepted;  // every process call returned 0
    float largest;      // largest output magnitude
    bool finite;
};

// Plays `blocks` blocks of 10 ms of a tone (a whole number of periods each) and measures the
// level change over the last `measured` of them. The peak limiter delays by A - 1 frames; with a
// steady tone and whole periods that does not change the measured energy.
PlayResult play(const host::Effect &effect, uint32_t rate, audio_format_t format, double frequency,
                int blocks, int measured) {
    const size_t frames = rate / 100;
    const std::vector<float> tone = host::sine(frames, frequency, rate, kToneAmplitude);
    HostBlock in(format, tone.size());
    in.encode(tone);
    const std::vector<float> sent = in.decode();
    PlayResult result{0, true, 0, true};
    double in_energy = 0;
    double out_energy = 0;
    for (int b = 0; b < blocks; ++b) {
        HostBlock out(format, tone.size());
        HostBlock in_copy = in;
        if (effect.process(in_copy.bytes.data(), out.bytes.data(), frames) != 0) {
            result.all_accepted = false;
        }
        const std::vector<float> received = out.decode();
        for (float v : received) {
            result.finite = result.finite && std::isfinite(v);
            result.largest = std::max(result.largest, std::fabs(v));
        }
        if (b >= blocks - measured) {
            in_energy += energy(sent);
            out_energy += energy(received);
        }
    }
    result.gain_db = 10.0 * std::log10(out_energy / in_energy);
    return result;
}

host::Gains one_band(int band, float db) {
    host::Gains g{};
    g[band] = db;
    return g;
}

// A boost of one band raises a tone at its centre by the boost plus the loudness offset.
TEST(EndToEnd, BandBoostRaisesItsCentreByTheGainPlusTheLoudnessOffset) {
    struct Case {
        const char *name;
        int band;
        double frequency;
    };
    const Case cases[] = {
        {"+6 dB at 1 kHz", 5, 1000},
        {"+6 dB at 500 Hz", 4, 500},
        {"+6 dB at 16 kHz, no offset", 9, 16000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto effect = host::Effect::configured(48000);
        const host::Gains gains = one_band(c.band, 6.0f);
        ASSERT_EQ(effect->set_gains(gains), 0);
        // The first block fades the equaliser in; measure well after it.
        const PlayResult r = play(*effect, 48000, AUDIO_FORMAT_PCM_FLOAT, c.frequency, 60, 40);
        EXPECT_TRUE(r.all_accepted);
        EXPECT_TRUE(r.finite);
        const double expected = 6.0 + loudness_offset_db(gains);
        EXPECT_NEAR(r.gain_db, expected, 0.01) << "offset " << loudness_offset_db(gains);
    }
    // The worked value for band 5 at +6 dB: total 180, about -2.87 dB.
    EXPECT_NEAR(loudness_offset_db(one_band(5, 6.0f)), -2.87, 0.01);
}

// Rate and format changes while playing: every block is accepted, the output stays sane, and
// after each change the tone comes out with the same boost (a new rate rebuilds the equaliser,
// which fades in again from the user's gains).
TEST(EndToEnd, RateAndFormatChangesDuringPlayback) {
    auto effect = host::Effect::configured(48000);
    const host::Gains gains = one_band(5, 6.0f);
    ASSERT_EQ(effect->set_gains(gains), 0);
    const double expected = 6.0 + loudness_offset_db(gains);

    struct Stage {
        uint32_t rate;
        audio_format_t format;
        uint8_t output_access;
    };
    const Stage stages[] = {
        {48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE},
        {44100, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {44100, AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {96000, AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {96000, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
        {48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
    };
    for (const Stage &s : stages) {
        SCOPED_TRACE(testing::Message() << s.rate << " Hz, format " << s.format << ", access "
                                        << int(s.output_access));
        ASSERT_EQ(effect->set_config(host::stream_config(s.rate, s.format, s.output_access)), 0);
        ASSERT_EQ(effect->last_reply(), 0);
        EXPECT_EQ(effect->context()->processing, 1);
        // Output buffers start zero-filled, so accumulating equals writing here.
        const PlayResult r = play(*effect, s.rate, s.format, 1000, 40, 20);
        EXPECT_TRUE(r.all_accepted);
        EXPECT_TRUE(r.finite);
        EXPECT_LT(r.largest, 0.1f);
        EXPECT_NEAR(r.gain_db, expected, 0.02);
    }
}

}  // namespace
