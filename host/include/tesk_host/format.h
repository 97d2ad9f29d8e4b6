// The four sample formats the effect takes, the stream configuration a host sends for them, and
// a block of interleaved stereo samples in one of them with its conversion from and to float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <hardware/audio_effect.h>

namespace tesk::host {

enum class Format { Float, S16, Q8_23, S32 };
inline constexpr Format kFormats[] = {Format::Float, Format::S16, Format::Q8_23, Format::S32};

audio_format_t audio_format(Format format);
// The format of an audio_format_t, when it is one of the four.
std::optional<Format> format_of(audio_format_t format);
// "float", "s16", "q8_23", "s32".
const char *format_name(Format format);
std::optional<Format> parse_format(std::string_view name);
std::size_t sample_size(Format format);

inline constexpr std::size_t kChannels = 2;

struct StreamConfig {
    uint32_t sample_rate = 48000;
    Format format = Format::Float;
    bool accumulate = false;    // the output is added to, not replaced
    uint32_t block_frames = 0;  // the buffers' frameCount, 0 when the host does not say
};

// Stereo in and out, every field given (mask EFFECT_CONFIG_ALL), input read, output written or
// accumulated.
effect_config_t effect_config(const StreamConfig &stream);
// The same with the raw format and output access mode, which a test may want outside the enums.
effect_config_t effect_config(uint32_t sample_rate, audio_format_t format, uint8_t output_access,
                              uint32_t block_frames = 0);

// Interleaved stereo samples in one of the formats. Floats go in scaled by 2^15, 2^31 or 2^23
// (Q8.23), rounded half away from zero and saturated (NaN becomes 0); float samples are copied
// or narrowed. They come out exactly, by the inverse scale.
class SampleBuffer {
public:
    SampleBuffer(Format format, std::size_t frames);

    Format format() const { return format_; }
    std::size_t frames() const { return frames_; }
    std::size_t samples() const { return frames_ * kChannels; }
    void *data() { return bytes_.data(); }
    const void *data() const { return bytes_.data(); }
    std::size_t size_bytes() const { return bytes_.size(); }
    audio_buffer_t audio_buffer();

    // The first in.size() samples (at most samples()) from `in`, the rest silent.
    void load(std::span<const float> in);
    void load(std::span<const double> in);
    // The first out.size() samples (at most samples()) into `out`.
    void store(std::span<float> out) const;
    void store(std::span<double> out) const;
    void clear();

private:
    Format format_;
    std::size_t frames_;
    std::vector<std::byte> bytes_;
};

}  // namespace tesk::host
