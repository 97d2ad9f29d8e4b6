// What tesk-eq does with the audio around the effect: rates the effect does not run at are
// resampled there and back, mono is played on both sides and written back as mono, three to
// eight channels are mixed down, tags are copied, and a short file is warned about.

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

double rms_db(const std::vector<double> &samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += samples[i] * samples[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

struct RateCase {
    const char *name;
    int rate;  // of the input file
    std::vector<std::string> extra;
    int effect_rate;
    int output_rate;
};
void PrintTo(const RateCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqRates : public TeskEqTool, public ::testing::WithParamInterface<RateCase> {};

// With all gains 0 the effect passes the audio untouched, so what comes out is the resampler's
// work alone: the input's length at the output rate, to the frame, and a 1 kHz tone at its level
// and phase within the converter's tolerance.
TEST_P(TeskEqRates, ResamplesToTheEffectAndBackKeepingLengthAndLevel) {
    const RateCase &c = GetParam();
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 / 4;
    const std::vector<double> tone = sine(c.rate, frames, 1000.0, 0.5);
    std::vector<double> stereo;
    for (const double sample : tone) stereo.insert(stereo.end(), {sample, sample});
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, c.rate, stereo);
    std::vector<std::string> args{"process", path("in.wav"), path("out.wav"), "--library",
                                  TESK_EQ_LIBRARY_PATH};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun result = run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rate:    " + std::to_string(c.rate) +
                                      " Hz in, the effect at " + std::to_string(c.effect_rate) +
                                      " Hz, " + std::to_string(c.output_rate) + " Hz out"));
    EXPECT_THAT(result.out, HasSubstr("at " + std::to_string(c.effect_rate) + " Hz, float"));

    const Audio out = read_audio(path("out.wav"));
    ASSERT_EQ(out.info.samplerate, c.output_rate);
    const auto expected_frames =
        static_cast<sf_count_t>(std::llround(static_cast<double>(frames) * c.output_rate / c.rate));
    EXPECT_EQ(out.info.frames, expected_frames);
    std::vector<double> left;
    for (std::size_t i = 0; i < out.samples.size(); i += 2) left.push_back(out.samples[i]);
    const std::vector<double> wanted = sine(c.output_rate, left.size(), 1000.0, 0.5);
    // Away from the ends, where the converter's filter meets the edges of the signal.
    const std::size_t edge = static_cast<std::size_t>(c.output_rate) / 20;
    double error = 0.0;
    for (std::size_t i = edge; i + edge < left.size(); ++i)
        error = std::max(error, std::fabs(left[i] - wanted[i]));
    EXPECT_LT(error, 1e-3);
    EXPECT_NEAR(rms_db(left, edge, left.size() - edge), rms_db(wanted, edge, left.size() - edge),
                0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TeskEqRates,
    ::testing::Values(RateCase{"from_22050_at_48000", 22050, {}, 48000, 22050},
                      RateCase{"from_32000_at_44100", 32000, {"--rate", "44100"}, 44100, 32000},
                      RateCase{"from_192000_at_48000", 192000, {}, 48000, 192000},
                      RateCase{
                          "at_48000_out_at_44100", 48000, {"--output-rate", "44100"}, 48000, 44100},
                      RateCase{"from_44100_at_96000_out_at_16000",
                               44100,
                               {"--rate", "96000", "--output-rate", "16000"},
                               96000,
                               16000}),
    support::PrintedName());

// Mono in, both sides through the effect, mono out: the processed channel bit for bit.
TEST_F(TeskEqTool, MonoIsPlayedOnBothSidesAndWrittenBackAsMono) {
    const std::vector<double> mono = test_signal(1, 48000, 9600);
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, mono);
    std::vector<float> both;
    for (const double sample : mono)
        both.insert(both.end(), {static_cast<float>(sample), static_cast<float>(sample)});
    const std::vector<float> expected =
        library_output(both, Stream{AUDIO_FORMAT_PCM_FLOAT,
                                    48000,
                                    960,
                                    false,
                                    AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                    kLift,
                                    {}});

    for (const char *channels : {"", "2"}) {
        const std::string out = path(std::string("out") + channels + ".wav");
        std::vector<std::string> args{"process",           path("mono.wav"),  out,
                                      "--gains",           gains_text(kLift), "--library",
                                      TESK_EQ_LIBRARY_PATH};
        if (*channels) args.insert(args.end(), {"--channels", channels});
        const ToolRun result = run(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("mono, played on both sides"));
        SF_INFO info{};
        const std::vector<float> written = read_samples<float>(out, AUDIO_FORMAT_PCM_FLOAT, &info);
        EXPECT_EQ(info.frames, 9600);
        if (*channels) {
            EXPECT_EQ(info.channels, 2);
            expect_same_samples(written, expected);
        } else {
            EXPECT_EQ(info.channels, 1);
            std::vector<float> left;
            for (std::size_t i = 0; i < expected.size(); i += 2) left.push_back(expected[i]);
            expect_same_samples(written, left);
        }
    }
}

struct DownmixCase {
    const char *name;
    int container;
    std::vector<int> map;  // empty: the default layout for the count
    int channels;
    // Each channel carries a constant level; the expected left and right of the mix.
    double left;
    double right;
};
void PrintTo(const DownmixCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqDownmix : public TeskEqTool, public ::testing::WithParamInterface<DownmixCase> {};

// Channel c carries the level 0.01 * (c + 1), so each level says which channel contributed and
// with what weight. With all gains 0 the effect passes the mix untouched.
TEST_P(TeskEqDownmix, MixesWithTheStandardCoefficients) {
    const DownmixCase &c = GetParam();
    const std::size_t frames = 4800;
    std::vector<double> samples;
    for (std::size_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < c.channels; ++channel)
            samples.push_back(0.01 * (channel + 1));
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = c.channels;
    info.format = c.container | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path("many.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!c.map.empty()) {
        ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(c.map.data()),
                             static_cast<int>(c.map.size() * sizeof(int))),
                  SF_TRUE);
    }
    sf_writef_double(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);

    const ToolRun result = run({"process", path("many.wav"), path("out.wav"), "--downmix",
                                "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("mixed down to stereo"));
    const Audio out = read_audio(path("out.wav"));
    ASSERT_EQ(out.info.channels, 2);
    ASSERT_EQ(out.info.frames, static_cast<sf_count_t>(frames));
    EXPECT_NEAR(out.samples[1000], c.left, 1e-7);
    EXPECT_NEAR(out.samples[1001], c.right, 1e-7);
}

constexpr double k3 = 0.70710678118654752;  // -3 dB

INSTANTIATE_TEST_SUITE_P(
    Layouts, TeskEqDownmix,
    ::testing::Values(
        // L R C LFE BL BR: LFE (0.04) dropped, C and the surrounds at -3 dB.
        DownmixCase{"five_one_default_layout",
                    SF_FORMAT_WAV,
                    {},
                    6,
                    0.01 + k3 *(0.03 + 0.05),
                    0.02 + k3 *(0.03 + 0.06)},
        // L R C LFE BC SL SR: the back centre at -6 dB into each side.
        DownmixCase{"six_one_default_layout",
                    SF_FORMAT_WAV,
                    {},
                    7,
                    0.01 + k3 *(0.03 + 0.06) + 0.5 * 0.05,
                    0.02 + k3 *(0.03 + 0.07) + 0.5 * 0.05},
        DownmixCase{
            "three_default_layout", SF_FORMAT_WAV, {}, 3, 0.01 + k3 * 0.03, 0.02 + k3 * 0.03},
        // A file that names its channels: four that are not the default quad.
        DownmixCase{
            "named_channels",
            SF_FORMAT_WAVEX,
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE},
            4,
            0.01 + k3 * 0.03,
            0.02 + k3 * 0.03}),
    support::PrintedName());

struct TagCase {
    const char *name;
    const char *output;
    bool keeps_tags;
};
void PrintTo(const TagCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqTags : public TeskEqTool, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TeskEqTags, CopiesTheTagsOrSaysWhichAreDropped) {
    const TagCase &c = GetParam();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *in = sf_open(path("tagged.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(in, nullptr);
    const std::vector<std::pair<int, const char *>> tags{
        {SF_STR_TITLE, "Test Tone"}, {SF_STR_ARTIST, "The Suite"}, {SF_STR_ALBUM, "Fixtures"}};
    for (const auto &[id, text] : tags) sf_set_string(in, id, text);
    const std::vector<double> samples = test_signal(2, 48000, 4800);
    sf_writef_double(in, samples.data(), 4800);
    sf_close(in);

    const ToolRun result =
        run({"process", path("tagged.wav"), path(c.output), "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    SF_INFO out_info{};
    SNDFILE *out = sf_open(path(c.output).c_str(), SFM_READ, &out_info);
    ASSERT_NE(out, nullptr);
    for (const auto &[id, text] : tags) {
        const char *copied = sf_get_string(out, id);
        if (c.keeps_tags)
            EXPECT_STREQ(copied, text) << id;
        else
            EXPECT_EQ(copied, nullptr) << id;
    }
    sf_close(out);
    if (!c.keeps_tags) {
        EXPECT_THAT(result.err, HasSubstr("do not keep these tags of IN: title, artist, album"));
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, TeskEqTags,
                         ::testing::Values(TagCase{"wav", "out.wav", true},
                                           TagCase{"flac", "out.flac", true},
                                           TagCase{"au_drops_them", "out.au", false}),
                         support::PrintedName());

// A WAV file cut short: its header promises 9600 frames, the file holds fewer. From a file
// libsndfile shortens the length itself; from a pipe the reading comes up short.
TEST_F(TeskEqTool, WarnsAboutAFileShorterThanItsHeaderSays) {
    write_audio(path("full.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(2, 48000, 9600));
    const std::string full = read_text(path("full.wav"));
    std::ofstream(path("cut.wav"), std::ios::binary) << full.substr(0, 44 + 4 * 3000);
    for (const bool piped : {false, true}) {
        const ToolRun result =
            piped ? run({"process", "-", path("piped.wav"), "--library", TESK_EQ_LIBRARY_PATH},
                        {path("cut.wav"), false})
                  : run({"process", path("cut.wav"), path("out.wav"), "--library",
                         TESK_EQ_LIBRARY_PATH});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("premature end of file: the header promises 9600 "
                                          "frames, the file holds 3000"))
            << (piped ? "piped" : "file");
        EXPECT_THAT(result.out, HasSubstr("frames:  3000 in 4 blocks"));
        EXPECT_EQ(read_audio(path(piped ? "piped.wav" : "out.wav")).info.frames, 3000);
    }
}

}  // namespace

namespace {

// Samples that are not numbers have no level: they are counted and warned about, and no level is
// made up for them.
class TeskEqNonFinite : public TeskEqTool, public ::testing::WithParamInterface<double> {};

TEST_P(TeskEqNonFinite, AreCountedAndHaveNoLevel) {
    write_audio(path("odd.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                std::vector<double>(9600, GetParam()));
    const std::vector<std::string> args{"process",           path("odd.wav"),   path("out.wav"),
                                        "--gains",           gains_text(kLift), "--library",
                                        TESK_EQ_LIBRARY_PATH};
    const ToolRun text = run(args);
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_THAT(text.err, HasSubstr("odd.wav: 9600 samples are not numbers (NaN or infinity)"));
    EXPECT_THAT(text.out, HasSubstr("input:   no level: 9600 samples NaN or infinite"));
    std::vector<std::string> json_args = args;
    json_args.insert(json_args.end(), {"--json", "--force"});
    const ToolRun json = run(json_args);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_TRUE(report["effect"]["level_in"]["peak_dbfs"].is_null());
    EXPECT_EQ(report["effect"]["level_in"]["non_finite_samples"], 9600);
}

INSTANTIATE_TEST_SUITE_P(Values, TeskEqNonFinite,
                         ::testing::Values(std::nan(""), INFINITY, -INFINITY));

// A downmix of eight loud channels goes past full scale; the output says so, in integer PCM
// (which saturates) and in float (which keeps the level).
TEST_F(TeskEqTool, SaysWhenTheOutputClips) {
    write_audio(path("eight.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 48000,
                test_signal(8, 48000, 4800, 0.9));
    for (const auto &[type, message] : {std::pair{"s16", "samples clipped: beyond full scale"},
                                        std::pair{"float", "samples beyond full scale"}}) {
        const std::string out = path(std::string(type) + ".wav");
        const ToolRun result = run({"process", path("eight.wav"), out, "--downmix", "--sample-type",
                                    type, "--json", "--library", TESK_EQ_LIBRARY_PATH});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto report = nlohmann::json::parse(result.out);
        EXPECT_GT(report["output_clipped_samples"], 0) << type;
        EXPECT_THAT(report["warnings"].dump(), HasSubstr(message)) << type;
    }
}

}  // namespace

namespace {

// A file cut in half, in every container whose header gives its length: processed as far as it
// can be read or decoded, with a warning, and written.
struct CutCase {
    const char *name;
    int format;
    const char *warning;
};
void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqCutFiles : public TeskEqTool, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TeskEqCutFiles, AreProcessedAsFarAsTheyGoWithAWarning) {
    const CutCase &c = GetParam();
    const std::string name = std::string("full.") + c.name;
    write_audio(path(name), c.format, 2, 48000, test_signal(2, 48000, 48000));
    const std::string full = read_text(path(name));
    std::ofstream(path("cut"), std::ios::binary) << full.substr(0, full.size() / 2);
    const ToolRun result = run({"process", path("cut"), path("out.wav"), "--container", "wav",
                                "--json", "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    const auto frames = report["input"]["frames"].get<uint64_t>();
    EXPECT_GT(frames, 10000u);
    EXPECT_LT(frames, 48000u);
    EXPECT_EQ(report["output"]["frames"], frames);
    EXPECT_THAT(report["warnings"].dump(), HasSubstr(c.warning));
    EXPECT_THAT(report["warnings"].dump(), HasSubstr("the header promises 48000 frames"));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TeskEqCutFiles,
    ::testing::Values(CutCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "premature end of file"},
                      CutCase{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "premature end of file"},
                      CutCase{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "premature end of file"},
                      CutCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "premature end of file"},
                      CutCase{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "premature end of file"},
                      CutCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "cannot decode past"}),
    support::PrintedName());

}  // namespace
