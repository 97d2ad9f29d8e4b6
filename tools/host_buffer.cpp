/*
 * Holds one block of interleaved stereo in the sample format an effect expects and converts it
 * from and to doubles, with 1.0 as full scale. load fills the bytes, audio_buffer lends the effect
 * a pointer to them, and store reads the result back. The pointer refers to this object's own
 * storage, so the HostBuffer must outlive its use.
 */
#include "host_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tesk_tool {

namespace {

constexpr std::size_t kChannels = 2;

// Float shares the 4-byte case with the two 32-bit integer formats.
std::size_t bytes_per_sample(HostFormat format) {
    return format == HostFormat::S16 ? sizeof(int16_t) : sizeof(int32_t);
}

// Full-scale factor of the host format: the integer that stands for 1.0.
double full_scale(HostFormat format) {
    switch (format) {
        case HostFormat::S16: return 32768.0;
        case HostFormat::Q8_23: return 8388608.0;
        case HostFormat::S32: return 2147483648.0;
        case HostFormat::Float: break;
    }
    return 1.0;
}

template <typename Integer>
Integer to_integer(double sample, double scale) {
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<Integer>::max());
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(sample)) return 0;
    // In S16, 1.0 scales to 32768 and is clamped to 32767, while -1.0 reaches -32768 exactly.
    // Q8_23 is clamped only at the 32-bit limits, so 2.0 survives as 16777216.
    return static_cast<Integer>(std::clamp(std::round(sample * scale), lowest, highest));
}

template <typename Sample>
void load_as(std::byte *bytes, std::span<const double> in, std::size_t count, double scale) {
    for (std::size_t i = 0; i < count; ++i) {
        Sample value{};
        // Floats are stored unscaled and unclamped, so peaks above 1.0 reach the effect.
        if constexpr (std::is_floating_point_v<Sample>)
            value = static_cast<Sample>(in[i]);
        else
            value = to_integer<Sample>(in[i], scale);
        std::memcpy(bytes + i * sizeof(Sample), &value, sizeof value);
    }
}

template <typename Sample>
void store_as(const std::byte *bytes, std::span<double> out, std::size_t count, double scale) {
    for (std::size_t i = 0; i < count; ++i) {
        Sample value{};
        std::memcpy(&value, bytes + i * sizeof(Sample), sizeof value);
        out[i] = static_cast<double>(value) / scale;
    }
}

}  // namespace

HostBuffer::HostBuffer(HostFormat format, std::size_t frames)
    : format_(format), frames_(frames), bytes_(frames * kChannels * bytes_per_sample(format)) {}

audio_buffer_t HostBuffer::audio_buffer() {
    audio_buffer_t buffer{};
    buffer.frameCount = frames_;
    buffer.raw = bytes_.data();
    return buffer;
}

void HostBuffer::clear() {
    std::fill(bytes_.begin(), bytes_.end(), std::byte{0});
}

// samples counts single values, not frames. A short last block leaves the rest of the buffer
// silent thanks to the clear, and values beyond the buffer's capacity are ignored.
void HostBuffer::load(std::span<const double> interleaved, std::size_t samples) {
    clear();
    const std::size_t count = std::min(samples, frames_ * kChannels);
    const double scale = full_scale(format_);
    switch (format_) {
        case HostFormat::Float: load_as<float>(bytes_.data(), interleaved, count, scale); break;
        case HostFormat::S16: load_as<int16_t>(bytes_.data(), interleaved, count, scale); break;
        case HostFormat::Q8_23:
        case HostFormat::S32: load_as<int32_t>(bytes_.data(), interleaved, count, scale); break;
    }
}

// Writes at most the buffer's capacity and leaves the rest of the destination as it was.
void HostBuffer::store(std::span<double> interleaved, std::size_t samples) const {
    const std::size_t count = std::min(samples, frames_ * kChannels);
    const double scale = full_scale(format_);
    switch (format_) {
        case HostFormat::Float: store_as<float>(bytes_.data(), interleaved, count, scale); break;
        case HostFormat::S16: store_as<int16_t>(bytes_.data(), interleaved, count, scale); break;
        case HostFormat::Q8_23:
        case HostFormat::S32: store_as<int32_t>(bytes_.data(), interleaved, count, scale); break;
    }
}

}  // namespace tesk_tool
