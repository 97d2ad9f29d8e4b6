// How the file's channels become the effect's stereo pair, and how the effect's stereo becomes
// the output's channels. Mono is played as the platform plays it, the one channel on both sides;
// three to eight channels are mixed down with the standard coefficients: front left and right
// as they are, centre and surrounds at -3 dB into front left and right (the back centre, split
// over both surrounds, at -6 dB into each side), LFE dropped.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace tesk_tool {

class AudioReader;

inline constexpr int kMaxDownmixChannels = 8;

struct ChannelPlan {
    int channels = 2;  // in the file
    // Left and right weight of each file channel; empty for mono and stereo, which are copied.
    std::vector<std::array<double, 2>> weights;
    std::string description;  // "mono, played on both sides", "5.1 mixed down to stereo", ...
};

// Refuses three or more channels without `downmix`, and channel positions it cannot place.
ChannelPlan plan_channels(const AudioReader &reader, bool downmix);

// `frames` frames of the file's interleaved channels to interleaved stereo.
void to_stereo(const ChannelPlan &plan, std::span<const double> file, std::size_t frames,
               std::span<double> stereo);

// The effect's stereo to `channels` (1: the mean of the two sides, 2: as it is).
void from_stereo(std::span<const double> stereo, std::size_t frames, int channels,
                 std::span<double> out);

}  // namespace tesk_tool
