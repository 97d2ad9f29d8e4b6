// One block of interleaved stereo samples in the sample format the effect was configured for,
// as the host hands it to `process`, and its conversion from and to the doubles of the file side.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <system/audio_effect.h>

#include "effect_host.h"

namespace tesk_tool {

class HostBuffer {
public:
    HostBuffer(HostFormat format, std::size_t frames);

    HostFormat format() const { return format_; }
    std::size_t frames() const { return frames_; }
    audio_buffer_t audio_buffer();

    // File samples to the host format: scaled by 2^15, 2^31 or 2^23 (Q8.23), rounded half away
    // from zero and saturated (NaN becomes 0); float is narrowed. Samples past `samples` become 0.
    void load(std::span<const double> interleaved, std::size_t samples);
    // Host samples to file samples, exactly (the inverse scale).
    void store(std::span<double> interleaved, std::size_t samples) const;
    void clear();

private:
    HostFormat format_;
    std::size_t frames_;
    std::vector<std::byte> bytes_;
};

}  // namespace tesk_tool
