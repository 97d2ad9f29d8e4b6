/*
 * Feeds an effect with stereo blocks from a sound file and carries its stereo output on to a
 * writer. Going in, a chunk is read, its non-finite samples are counted, it is mixed to stereo and
 * then resampled if the rates differ; going out, channel mapping again comes before resampling. At
 * both ends a null resampler_ means equal rates and a direct path. The sink's finish() belongs
 * after the last push(), because it flushes the resampler and settles the output length.
 */
#include "audio_path.h"

#include <algorithm>
#include <cmath>

namespace tesk_tool {

namespace {
// Frames read from the file at a time while resampling.
constexpr std::size_t kChunkFrames = 4096;
}  // namespace

EffectSource::EffectSource(AudioReader &reader, ChannelPlan plan, uint32_t effect_rate)
    : reader_(reader),
      plan_(std::move(plan)),
      file_rate_(static_cast<uint32_t>(reader.info().samplerate)),
      effect_rate_(effect_rate) {
    if (file_rate_ != effect_rate_)
        resampler_ = std::make_unique<Resampler>(file_rate_, effect_rate_, 2);
}

// Leaves the samples in stereo_block_ and reports the frame count only through the growth of
// file_frames_, so pull() takes the difference around the call.
void EffectSource::read_chunk(std::size_t frames) {
    file_block_.resize(frames * static_cast<std::size_t>(plan_.channels));
    stereo_block_.resize(frames * 2);
    const std::size_t got = reader_.read(file_block_, frames);
    file_frames_ += got;
    // Only the frames just read are checked, since after a short read the rest of the block can
    // still hold samples of an earlier chunk.
    non_finite_ += static_cast<uint64_t>(std::count_if(
        file_block_.begin(),
        file_block_.begin() +
            static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(plan_.channels)),
        [](double sample) { return !std::isfinite(sample); }));
    to_stereo(plan_, file_block_, got, stereo_block_);
}

std::size_t EffectSource::pull(std::span<double> stereo, std::size_t frames) {
    if (!resampler_) {
        const uint64_t read_before = file_frames_;
        read_chunk(frames);
        const auto got = static_cast<std::size_t>(file_frames_ - read_before);
        std::copy_n(stereo_block_.begin(), got * 2, stereo.begin());
        return got;
    }
    // One chunk may not yield enough resampled frames, so reading repeats until the request is
    // covered or the input ends. Sizes here count samples, two per frame.
    while ((pending_.size() - pending_start_) / 2 < frames && !finished_) {
        const std::size_t before = pending_.size();
        const uint64_t read_before = file_frames_;
        read_chunk(kChunkFrames);
        const auto got = static_cast<std::size_t>(file_frames_ - read_before);
        if (got > 0) {
            resampler_->push(stereo_block_, got, pending_);
        } else {
            resampler_->finish(pending_);
            finished_ = true;
        }
        produced_ += (pending_.size() - before) / 2;
        if (finished_) {
            // The length the input has at the effect's rate, to the frame.
            const uint64_t wanted = frames_at_rate(file_frames_, file_rate_, effect_rate_);
            // A surplus is cut from the tail, but never into samples already handed on; a
            // shortfall is filled with zeros. With 1003 frames produced and 1000 wanted, 6 samples
            // go.
            if (produced_ > wanted)
                pending_.resize(
                    pending_.size() -
                    std::min<std::size_t>(static_cast<std::size_t>(produced_ - wanted) * 2,
                                          pending_.size() - pending_start_));
            else
                pending_.resize(pending_.size() + static_cast<std::size_t>(wanted - produced_) * 2,
                                0.0);
        }
    }
    const std::size_t count = std::min(frames, (pending_.size() - pending_start_) / 2);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_), count * 2,
                stereo.begin());
    pending_start_ += count * 2;
    // Consumed samples stay in front until they exceed 65536 (32768 frames), which spares moving
    // the remainder down on each call.
    if (pending_start_ > (1u << 16)) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
        pending_start_ = 0;
    }
    return count;
}

EffectSink::EffectSink(AudioWriter &writer, int channels, uint32_t effect_rate,
                       uint32_t output_rate)
    : writer_(writer), channels_(channels) {
    if (effect_rate != output_rate)
        resampler_ = std::make_unique<Resampler>(effect_rate, output_rate, channels);
}

void EffectSink::write(std::span<const double> interleaved, std::size_t frames) {
    // limit_ is UINT64_MAX until finish() sets it, so this cut takes effect only at the end.
    frames = static_cast<std::size_t>(std::min<uint64_t>(frames, limit_ - written_));
    if (frames == 0) return;
    writer_.write(interleaved, frames);
    written_ += frames;
}

void EffectSink::push(std::span<const double> stereo, std::size_t frames) {
    block_.resize(frames * static_cast<std::size_t>(channels_));
    from_stereo(stereo, frames, channels_, block_);
    if (!resampler_) {
        write(block_, frames);
        return;
    }
    pending_.clear();
    resampler_->push(block_, frames, pending_);
    write(pending_, pending_.size() / static_cast<std::size_t>(channels_));
}

void EffectSink::finish(uint64_t output_frames) {
    // Set before the flush so that write() trims the resampler's tail: with 47990 frames written
    // and a limit of 48000, a tail of 25 frames adds just 10.
    limit_ = output_frames;
    if (resampler_) {
        pending_.clear();
        resampler_->finish(pending_);
        write(pending_, pending_.size() / static_cast<std::size_t>(channels_));
    }
    if (written_ < limit_) {
        // Whole blocks are offered and write() shortens the last: 5000 missing frames go out as
        // 4096 and 904.
        const std::vector<double> silence(4096 * static_cast<std::size_t>(channels_), 0.0);
        while (written_ < limit_) write(silence, 4096);
    }
}

}  // namespace tesk_tool
