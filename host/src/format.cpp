/*
 * Converts between float samples and the four wire formats, and builds the stream configuration
 * that announces such a format to an effect. The format decides two things, the stored integer or
 * float type and the scale that stands for 1.0, and small switches pick both before a templated
 * loop runs over the samples. SampleBuffer owns raw bytes sized for its format. Its load methods
 * silence the buffer and then convert in, its store methods convert out, and audio_buffer lends
 * the same bytes to a process call.
 */
#include "tesk_host/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tesk::host {

namespace {

// The integer that stands for 1.0.
double full_scale(Format format) {
    // Float leaves the switch and gets 1.0, so callers can ask for a scale without treating it
    // apart.
    switch (format) {
        case Format::S16: return 32768.0;
        case Format::Q8_23: return 8388608.0;
        case Format::S32: return 2147483648.0;
        case Format::Float: break;
    }
    return 1.0;
}

// Writes in.size() samples from the start of `bytes`; the caller has already cut `in` to what the
// buffer holds.
template <typename Sample, typename Value>
void load_as(std::byte *bytes, std::span<const Value> in, double scale) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        Sample sample{};
        if constexpr (std::is_floating_point_v<Sample>) {
            sample = static_cast<Sample>(in[i]);
        } else {
            // Both limits of int16_t and int32_t are exact in a double, so the clamp cannot round
            // past the range and the cast is always defined. For S16, 1.0 scales to 32768 and is
            // held at 32767, while -1.0 gives -32768 unclamped. Q8_23 is held only at the int32_t
            // limits, so 1.0 is stored as 8388608 and values up to nearly 256 survive.
            constexpr double lowest = static_cast<double>(std::numeric_limits<Sample>::min());
            constexpr double highest = static_cast<double>(std::numeric_limits<Sample>::max());
            const double value = static_cast<double>(in[i]);
            // A NaN would pass through the clamp and make the integer cast undefined, so it keeps
            // the zero set above.
            if (!std::isnan(value))
                sample =
                    static_cast<Sample>(std::clamp(std::round(value * scale), lowest, highest));
        }
        // The storage is plain bytes, so samples go through memcpy rather than a cast pointer,
        // which avoids alignment and aliasing trouble.
        std::memcpy(bytes + i * sizeof sample, &sample, sizeof sample);
    }
}

template <typename Sample, typename Value>
void store_as(const std::byte *bytes, std::span<Value> out, double scale) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        Sample sample{};
        std::memcpy(&sample, bytes + i * sizeof sample, sizeof sample);
        // Only float to float takes the direct copy. Otherwise the division runs in double, where
        // a power of two loses nothing, and any rounding left is the narrowing to Value: S16 16384
        // / 32768 gives 0.5.
        if constexpr (std::is_same_v<Sample, Value>)
            out[i] = sample;
        else
            out[i] = static_cast<Value>(static_cast<double>(sample) / scale);
    }
}

template <typename Value>
void load_samples(Format format, std::byte *bytes, std::span<const Value> in) {
    const double scale = full_scale(format);
    switch (format) {
        case Format::Float: load_as<float>(bytes, in, scale); break;
        case Format::S16: load_as<int16_t>(bytes, in, scale); break;
        // Q8_23 and S32 share the int32_t container and differ only in the scale: 0.5 is 4194304
        // in one and 1073741824 in the other.
        case Format::Q8_23:
        case Format::S32: load_as<int32_t>(bytes, in, scale); break;
    }
}

template <typename Value>
void store_samples(Format format, const std::byte *bytes, std::span<Value> out) {
    const double scale = full_scale(format);
    switch (format) {
        case Format::Float: store_as<float>(bytes, out, scale); break;
        case Format::S16: store_as<int16_t>(bytes, out, scale); break;
        case Format::Q8_23:
        case Format::S32: store_as<int32_t>(bytes, out, scale); break;
    }
}

}  // namespace

audio_format_t audio_format(Format format) {
    switch (format) {
        case Format::S16: return AUDIO_FORMAT_PCM_16_BIT;
        case Format::Q8_23: return AUDIO_FORMAT_PCM_8_24_BIT;
        case Format::S32: return AUDIO_FORMAT_PCM_32_BIT;
        case Format::Float: break;
    }
    return AUDIO_FORMAT_PCM_FLOAT;
}

std::optional<Format> format_of(audio_format_t format) {
    // Searches by way of audio_format, so the two directions cannot disagree; a format added to
    // the enum must also join kFormats to be found.
    for (const Format candidate : kFormats)
        if (audio_format(candidate) == format) return candidate;
    return std::nullopt;
}

const char *format_name(Format format) {
    switch (format) {
        case Format::S16: return "s16";
        case Format::Q8_23: return "q8_23";
        case Format::S32: return "s32";
        case Format::Float: break;
    }
    return "float";
}

std::optional<Format> parse_format(std::string_view name) {
    for (const Format format : kFormats)
        if (name == format_name(format)) return format;
    return std::nullopt;
}

std::size_t sample_size(Format format) {
    // Float falls on the int32_t side because both take four bytes.
    return format == Format::S16 ? sizeof(int16_t) : sizeof(int32_t);
}

effect_config_t effect_config(uint32_t sample_rate, audio_format_t format, uint8_t output_access,
                              uint32_t block_frames) {
    // Zeroed first, so what is not set below, such as the buffer pointers, stays null. Input and
    // output get the same rate, channels and format; only the access mode differs.
    effect_config_t config{};
    for (buffer_config_t *side : {&config.inputCfg, &config.outputCfg}) {
        side->buffer.frameCount = block_frames;
        side->samplingRate = sample_rate;
        side->channels = AUDIO_CHANNEL_OUT_STEREO;
        side->format = static_cast<uint8_t>(format);
        side->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.outputCfg.accessMode = output_access;
    return config;
}

effect_config_t effect_config(const StreamConfig &stream) {
    return effect_config(
        stream.sample_rate, audio_format(stream.format),
        stream.accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE,
        stream.block_frames);
}

// The vector zeroes its bytes, so a new buffer is silent. 48 frames of S16 take 48 * 2 * 2 = 192
// bytes.
SampleBuffer::SampleBuffer(Format format, std::size_t frames)
    : format_(format), frames_(frames), bytes_(frames * kChannels * sample_size(format)) {}

// The result borrows the bytes and must not outlive this object. Its count is in frames, not
// samples.
audio_buffer_t SampleBuffer::audio_buffer() {
    audio_buffer_t buffer{};
    buffer.frameCount = frames_;
    buffer.raw = bytes_.data();
    return buffer;
}

void SampleBuffer::clear() {
    // All-zero bytes mean silence in each of the four formats, float included.
    std::fill(bytes_.begin(), bytes_.end(), std::byte{0});
}

void SampleBuffer::load(std::span<const float> in) {
    // Clearing first is what silences the samples past a short input; a longer input is cut at
    // samples().
    clear();
    load_samples(format_, bytes_.data(), in.first(std::min(in.size(), samples())));
}

void SampleBuffer::load(std::span<const double> in) {
    clear();
    load_samples(format_, bytes_.data(), in.first(std::min(in.size(), samples())));
}

void SampleBuffer::store(std::span<float> out) const {
    // Elements of `out` beyond samples() are left as they were.
    store_samples(format_, bytes_.data(), out.first(std::min(out.size(), samples())));
}

void SampleBuffer::store(std::span<double> out) const {
    store_samples(format_, bytes_.data(), out.first(std::min(out.size(), samples())));
}

}  // namespace tesk::host
