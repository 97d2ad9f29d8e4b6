// PCM dumps and the processing-time report through process. The dump switch is the environment
// variable audio_tesk_eq_dump, read at configuration; the dump directory is TESK_EQ_DUMP_DIR.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_host.h"
#include "frame/ramps.h"
#include "support/case_names.h"
#include "support/scoped.h"

namespace {

namespace fs = std::filesystem;
using frame_test::address;
using frame_test::run_block;
using host::Effect;
using support::ScopedEnv;
using support::TempDir;

constexpr size_t kFrames = 1200;
constexpr uintmax_t kBlockBytes = kFrames * 8;

std::vector<float> quiet(uint32_t seed) {
    return host::noise(kFrames, 9e-7f, seed);
}
std::vector<float> sound(uint32_t seed) {
    return host::noise(kFrames, 0.5f, seed);
}

fs::path dump_file(const fs::path &dir, const Effect &effect, const char *point) {
    return dir / ("tesk_eq_" + address(effect.context()) + "_17_48000_" + point + ".pcm");
}

std::vector<float> read_floats(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

std::vector<float> slice(const std::vector<float> &all, size_t block) {
    const size_t n = 2 * kFrames;
    if (all.size() < (block + 1) * n) return {};
    return {all.begin() + static_cast<ptrdiff_t>(block * n),
            all.begin() + static_cast<ptrdiff_t>((block + 1) * n)};
}

class ProcessDumps : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    TempDir dir_{"frametest"};
    ScopedEnv dump_dir_{"TESK_EQ_DUMP_DIR", dir_.path().string()};
};

// Off, nothing is written; the switch is read at configuration, so turning it on takes effect
// with the next configuration.
TEST_F(ProcessDumps, OffWritesNothingUntilTheNextConfiguration) {
    ScopedEnv off("audio_tesk_eq_dump", std::nullopt);
    auto effect = Effect::configured();
    for (uint32_t i = 0; i < 3; ++i) run_block(*effect, sound(i));
    EXPECT_TRUE(fs::is_empty(dir_.path()));

    ScopedEnv on("audio_tesk_eq_dump", "1");
    run_block(*effect, sound(3));
    EXPECT_TRUE(fs::is_empty(dir_.path()));

    ASSERT_EQ(effect->set_config(host::stream_config(48000)), 0);
    run_block(*effect, sound(4));
    EXPECT_EQ(fs::file_size(dump_file(dir_.path(), *effect, "in")), kBlockBytes);
    EXPECT_EQ(fs::file_size(dump_file(dir_.path(), *effect, "out")), kBlockBytes);
}

// On, every processed block adds its frames to both files: the input file holds the converted
// input, the output file the block before the silence fade-in; muted blocks are in neither.
TEST_F(ProcessDumps, OnAppendsEveryProcessedBlock) {
    ScopedEnv on("audio_tesk_eq_dump", "1");
    auto effect = Effect::configured(48000, AUDIO_FORMAT_PCM_16_BIT);
    const fs::path in_file = dump_file(dir_.path(), *effect, "in");
    const fs::path out_file = dump_file(dir_.path(), *effect, "out");

    std::vector<int16_t> first(2 * kFrames);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<int16_t>(i * 37 - 20000);
    std::vector<int16_t> first_out(first.size());
    ASSERT_EQ(effect->process(first.data(), first_out.data(), kFrames), 0);
    EXPECT_EQ(fs::file_size(in_file), kBlockBytes);
    EXPECT_EQ(fs::file_size(out_file), kBlockBytes);
    std::vector<float> converted(first.size());
    for (size_t i = 0; i < first.size(); ++i) converted[i] = first[i] / 32768.0f;
    EXPECT_EQ(read_floats(in_file), converted);
    EXPECT_EQ(read_floats(out_file), converted);

    // Back to float for exact sample values of the fades.
    ASSERT_EQ(effect->set_config(host::stream_config(48000)), 0);
    const std::vector<float> silent_blocks[] = {quiet(1), quiet(2), quiet(3),
                                                quiet(4), quiet(5), quiet(6)};
    for (const auto &block : silent_blocks) run_block(*effect, block);  // 4 processed, 2 muted
    auto back = sound(7);
    auto faded = run_block(*effect, back);

    EXPECT_EQ(fs::file_size(in_file), 6 * kBlockBytes);
    EXPECT_EQ(fs::file_size(out_file), 6 * kBlockBytes);
    const auto ins = read_floats(in_file);
    const auto outs = read_floats(out_file);
    EXPECT_EQ(slice(ins, 4), silent_blocks[3]);
    auto silence_faded = silent_blocks[3];
    rampdown_stereo_float(silence_faded.data(), static_cast<int>(kFrames));
    EXPECT_EQ(slice(outs, 4), silence_faded);
    EXPECT_EQ(slice(ins, 5), back);
    EXPECT_EQ(slice(outs, 5), back);
    EXPECT_NE(faded.out, back);
}

// A directory that cannot be opened is skipped without a word, and never created.
TEST_F(ProcessDumps, MissingDirectoryIsSkippedSilently) {
    const fs::path missing = dir_.path() / "missing";
    ScopedEnv dir("TESK_EQ_DUMP_DIR", missing.string());
    ScopedEnv on("audio_tesk_eq_dump", "1");
    auto effect = Effect::configured();
    for (uint32_t i = 0; i < 2; ++i) {
        auto in = sound(i);
        auto block = run_block(*effect, in);
        EXPECT_EQ(block.result, 0);
        EXPECT_EQ(block.out, in);
        EXPECT_EQ(block.lines.size(), i == 0 ? 1u : 0u);  // only the first call's numFrames line
    }
    EXPECT_FALSE(fs::exists(missing));
}

struct ReportCase {
    uint32_t rate;
    size_t frames;
    int report_block;
};

void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << c.rate << " Hz, blocks of " << c.frames << " frames";
}

class ProcessTimingReport : public testing::TestWithParam<ReportCase> {};

// The window of 5 seconds closes on the first block that reaches it, logs the two lines and
// starts afresh; the durations vary, the counts do not.
TEST_P(ProcessTimingReport, ReportsOncePerWindow) {
    const ReportCase c = GetParam();
    auto effect = Effect::configured(c.rate);
    const std::regex usage("tesk_eq_process CPU usage: " + std::to_string(c.report_block) +
                           " loops take \\d+ msecs, max \\d+\\.\\d{6} msecs");
    const std::regex mean("tesk_eq_process mean: \\d+\\.\\d{6} msec & " + std::to_string(c.frames) +
                          " frames for each loop; sid: 17");
    auto in = host::noise(c.frames, 0.5f, 5);
    std::vector<float> out(in.size());
    for (int window = 0; window < 2; ++window) {
        host::LogCapture capture;
        for (int i = 1; i < c.report_block; ++i) effect->process(in, out);
        const std::string log = capture.stop();
        EXPECT_EQ(log.find("tesk_eq_process"), std::string::npos) << "window " << window;
        auto closing = run_block(*effect, in);
        ASSERT_EQ(closing.lines.size(), 2u) << "window " << window;
        EXPECT_TRUE(std::regex_match(closing.lines[0], usage)) << closing.lines[0];
        EXPECT_TRUE(std::regex_match(closing.lines[1], mean)) << closing.lines[1];
        EXPECT_EQ(effect->context()->stat_loops, 0);
        EXPECT_EQ(effect->context()->stat_frames, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessTimingReport,
                         testing::Values(ReportCase{48000, 1200, 200},
                                         ReportCase{44100, 1000, 221}),
                         support::PrintedName());

}  // namespace
