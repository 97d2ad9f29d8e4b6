// What the tesk-eq tests share: a scratch directory per test, running the binary (with files,
// pipes or signals around it), small generated audio files, and the library driven directly
// through its API for comparison.
#pragma once

#include <sys/types.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/effect_host.h"
#include "support/scoped.h"

namespace tool_test {

std::string read_text(const std::string &path);

// The parts one after the other. Appending, unlike "text" + std::string, never has GCC 12 at -O3
// warn of an overlapping copy that cannot happen (-Wrestrict).
std::string concat(std::initializer_list<std::string_view> parts);

struct ToolRun {
    int exit_code = -1;  // 128 + N when ended by signal N, as a shell reports it
    std::string out;
    std::string err;
};

// How the child's standard streams are set up.
struct Io {
    std::string stdin_path;        // empty: /dev/null
    bool stdout_to_pipe = false;   // read through a pipe (not seekable) rather than a file
    bool stdin_from_pipe = false;  // stdin_path's content fed through a pipe, not the file
};

// A scratch directory per test: `work` holds the files the tool sees, `logs` its captured output.
class TeskEqTool : public ::testing::Test {
protected:
    void SetUp() override;

    std::string path(const std::string &name) const { return work_ + "/" + name; }
    std::set<std::string> files() const;

    ToolRun run(const std::vector<std::string> &args, const Io &io = {}) const;
    // Starts the tool without waiting: stdout and stderr to the log files.
    pid_t spawn(const std::vector<std::string> &args) const;
    ToolRun finish(pid_t pid) const;

    support::TempDir root_dir_{"tesk-eq-tool"};
    std::string root_;
    std::string work_;
};

// Tones at 80 Hz, 1 kHz and 9 kHz and a little noise, different on each channel, at `level`.
std::vector<double> test_signal(int channels, int rate, std::size_t frames, double level = 0.5);
std::vector<double> sine(int rate, std::size_t frames, double frequency, double amplitude);

void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<double> &samples);

struct Audio {
    SF_INFO info{};
    std::vector<double> samples;
};
Audio read_audio(const std::string &path);

// The samples of a stereo file as the host format holds them: floats, 16-bit, Q8.23 (from 24-bit
// PCM) or 32-bit.
template <typename Sample>
std::vector<Sample> read_samples(const std::string &path, audio_format_t format,
                                 SF_INFO *info_out = nullptr) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return {};
    std::vector<Sample> samples(static_cast<std::size_t>(info.frames * info.channels));
    if constexpr (std::is_same_v<Sample, float>) {
        sf_readf_float(file, samples.data(), info.frames);
    } else if constexpr (std::is_same_v<Sample, int16_t>) {
        sf_readf_short(file, samples.data(), info.frames);
    } else {
        sf_readf_int(file, samples.data(), info.frames);
        if (format == AUDIO_FORMAT_PCM_8_24_BIT)
            for (int32_t &sample : samples) sample >>= 8;
    }
    sf_close(file);
    if (info_out) *info_out = info;
    return samples;
}

struct TimedCommand {
    double seconds;
    bool pause;
    host::Gains gains;
};

struct Stream {
    audio_format_t format;
    int rate;
    std::size_t block;
    bool accumulate;
    uint32_t device;
    host::Gains gains;
    std::vector<TimedCommand> commands;
};

// The framework's sequence, straight through the API: create, init, configure, device, mode,
// gains, enable, then one process call per block (the last padded with silence), each timed
// command sent before the first block that starts at or after its time.
template <typename Sample>
std::vector<Sample> library_output(const std::vector<Sample> &input, const Stream &stream) {
    host::Effect effect(0);
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    effect.command(EFFECT_CMD_INIT, 0, nullptr, &reply_size, &reply);
    effect.set_config(host::stream_config(
        static_cast<uint32_t>(stream.rate), stream.format,
        stream.accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE));
    EXPECT_EQ(effect.last_reply(), 0);
    effect.set_device(stream.device);
    effect.set_audio_mode(AUDIO_MODE_NORMAL);
    effect.set_gains(stream.gains);
    EXPECT_EQ(effect.enable(), 0);

    const std::size_t frames = input.size() / 2;
    std::vector<Sample> output;
    std::vector<Sample> in(stream.block * 2);
    std::vector<Sample> out(stream.block * 2);
    std::vector<bool> sent(stream.commands.size(), false);
    for (std::size_t start = 0; start < frames; start += stream.block) {
        for (std::size_t i = 0; i < stream.commands.size(); ++i) {
            const auto due =
                static_cast<std::size_t>(std::ceil(stream.commands[i].seconds * stream.rate));
            if (!sent[i] && due <= start) {
                if (stream.commands[i].pause)
                    effect.pause();
                else
                    effect.set_gains(stream.commands[i].gains);
                sent[i] = true;
            }
        }
        const std::size_t count = std::min(stream.block, frames - start);
        std::fill(in.begin(), in.end(), Sample{});
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start * 2), count * 2, in.begin());
        std::fill(out.begin(), out.end(), Sample{});
        EXPECT_EQ(effect.process(in.data(), out.data(), stream.block), 0);
        output.insert(output.end(), out.begin(),
                      out.begin() + static_cast<std::ptrdiff_t>(count * 2));
    }
    EXPECT_EQ(effect.disable(), 0);
    return output;
}

std::string gains_text(const host::Gains &gains);

template <typename Sample>
void expect_same_samples(const std::vector<Sample> &tool, const std::vector<Sample> &library) {
    ASSERT_EQ(tool.size(), library.size());
    const auto mismatch =
        std::mismatch(tool.begin(), tool.end(), library.begin(),
                      [](Sample a, Sample b) { return std::memcmp(&a, &b, sizeof a) == 0; });
    EXPECT_EQ(mismatch.first, tool.end())
        << "first difference at sample " << (mismatch.first - tool.begin()) << ": tool "
        << +*mismatch.first << ", library " << +*mismatch.second;
}

inline constexpr host::Gains kLift{6, 5, 3, 0, -1, -1, 0, 2, 4, 5};
inline constexpr host::Gains kCut{-4, -2, 0, 1, 2, 2, 1, 0, -3, -6};

}  // namespace tool_test
