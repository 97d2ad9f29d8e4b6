// The two ends of a process run around the effect. The source reads the file and hands the
// effect stereo frames at its rate: the file's channels mapped to stereo, resampled when the
// effect runs at another rate. The sink takes the effect's stereo, maps it to the output's
// channels, resamples it to the output's rate and writes it. Without resampling, frames pass
// exactly as read and as processed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "channel_mix.h"
#include "resampler.h"
#include "sound_file.h"

namespace tesk_tool {

class EffectSource {
public:
    EffectSource(AudioReader &reader, ChannelPlan plan, uint32_t effect_rate);

    // Fills `stereo` with up to `frames` frames at the effect's rate; fewer only at the end.
    std::size_t pull(std::span<double> stereo, std::size_t frames);
    uint64_t file_frames_read() const { return file_frames_; }
    // Samples of the file that were NaN or infinite.
    uint64_t non_finite_read() const { return non_finite_; }

private:
    void read_chunk(std::size_t frames);

    AudioReader &reader_;
    ChannelPlan plan_;
    uint32_t file_rate_;
    uint32_t effect_rate_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<double> file_block_;
    std::vector<double> stereo_block_;
    std::vector<double> pending_;  // resampled stereo not yet handed on
    std::size_t pending_start_ = 0;
    uint64_t file_frames_ = 0;
    uint64_t non_finite_ = 0;
    uint64_t produced_ = 0;
    bool finished_ = false;
};

class EffectSink {
public:
    EffectSink(AudioWriter &writer, int channels, uint32_t effect_rate, uint32_t output_rate);

    void push(std::span<const double> stereo, std::size_t frames);
    // Ends the output at exactly `output_frames` frames (the input's length at the output rate).
    void finish(uint64_t output_frames);
    uint64_t frames_written() const { return written_; }

private:
    void write(std::span<const double> interleaved, std::size_t frames);

    AudioWriter &writer_;
    int channels_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<double> block_;
    std::vector<double> pending_;
    uint64_t written_ = 0;
    uint64_t limit_ = UINT64_MAX;
};

}  // namespace tesk_tool
