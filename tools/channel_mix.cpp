/*
 * Decides how a file's channels are folded into stereo and carries out that mapping, along with
 * the reverse step to mono or stereo output. plan_channels() runs once per file: it settles the
 * layout, looks up a left and right weight for each channel and throws Failure where it cannot.
 * to_stereo() then applies the finished plan to block after block without further checks of the
 * layout. Mono and stereo plans carry no weights and take separate copying paths.
 */
#include "channel_mix.h"

#include <sndfile.h>

#include <algorithm>

#include "cli.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

// A centre at this gain on both sides keeps its total power, as 0.7071 squared is one half. The -6
// dB gain is this one applied twice.
constexpr double kMinus3Db = 0.70710678118654752;  // sqrt(1/2)
constexpr double kMinus6Db = 0.5;

// The layouts a file without a channel map is taken to have, as WAV's default speaker masks
// order them.
std::vector<int> default_layout(int channels) {
    constexpr int FL = SF_CHANNEL_MAP_LEFT, FR = SF_CHANNEL_MAP_RIGHT, FC = SF_CHANNEL_MAP_CENTER,
                  LFE = SF_CHANNEL_MAP_LFE, BL = SF_CHANNEL_MAP_REAR_LEFT,
                  BR = SF_CHANNEL_MAP_REAR_RIGHT, BC = SF_CHANNEL_MAP_REAR_CENTER,
                  SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
    // The order matters, because entry i describes interleaved channel i of the file. Seven
    // channels are not six plus one: the back centre takes the fifth place and the sides follow
    // it, with no back pair.
    switch (channels) {
        case 3: return {FL, FR, FC};
        case 4: return {FL, FR, BL, BR};
        case 5: return {FL, FR, FC, BL, BR};
        case 6: return {FL, FR, FC, LFE, BL, BR};
        case 7: return {FL, FR, FC, LFE, BC, SL, SR};
        case 8: return {FL, FR, FC, LFE, BL, BR, SL, SR};
        default: break;
    }
    return {};
}

struct Placement {
    const char *name;
    std::array<double, 2> weights;
    bool known;
};

// Maps a libsndfile channel position to its weights. The plain and the "front" constants for left,
// right and centre are treated alike. The known flag is needed because zero weights are a valid
// answer: the LFE is recognised and dropped, while an unrecognised position makes plan_channels()
// refuse the file.
Placement place(int position) {
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT: return {"front left", {1.0, 0.0}, true};
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT: return {"front right", {0.0, 1.0}, true};
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER: return {"centre", {kMinus3Db, kMinus3Db}, true};
        case SF_CHANNEL_MAP_LFE: return {"LFE", {0.0, 0.0}, true};
        case SF_CHANNEL_MAP_REAR_LEFT: return {"back left", {kMinus3Db, 0.0}, true};
        case SF_CHANNEL_MAP_REAR_RIGHT: return {"back right", {0.0, kMinus3Db}, true};
        case SF_CHANNEL_MAP_SIDE_LEFT: return {"side left", {kMinus3Db, 0.0}, true};
        case SF_CHANNEL_MAP_SIDE_RIGHT: return {"side right", {0.0, kMinus3Db}, true};
        case SF_CHANNEL_MAP_REAR_CENTER: return {"back centre", {kMinus6Db, kMinus6Db}, true};
        default: break;
    }
    return {"", {0.0, 0.0}, false};
}

std::string layout_name(int channels, bool has_lfe) {
    // The LFE is counted apart, so 6 channels read "5.1" and 8 read "7.1". Smaller layouts, or
    // those without an LFE, are given as a plain count.
    if (has_lfe && channels >= 6) return std::to_string(channels - 1) + ".1";
    return std::to_string(channels) + " channels";
}

}  // namespace

ChannelPlan plan_channels(const AudioReader &reader, bool downmix) {
    ChannelPlan plan;
    plan.channels = reader.info().channels;
    if (plan.channels == 1) {
        plan.description = "mono, played on both sides";
        return plan;
    }
    if (plan.channels == 2) {
        plan.description = "stereo";
        return plan;
    }
    const std::string name = reader.name();
    // Tested before the downmix flag, so that a file with too many channels is not answered with
    // advice to use --downmix, which would fail as well.
    if (plan.channels > kMaxDownmixChannels)
        throw Failure(name + ": " + std::to_string(plan.channels) +
                      " channels; tesk-eq takes 1 to 8 (--downmix mixes 3 to 8 to stereo)");
    if (!downmix)
        throw Failure(name + ": " + std::to_string(plan.channels) +
                      " channels; the effect needs stereo (2 channels); --downmix mixes them to "
                      "stereo (centre and surrounds at -3 dB, LFE dropped)");
    std::vector<int> layout = reader.channel_map();
    const bool named = !layout.empty();
    // The file's own map wins; the default is a guess, which the description then admits with
    // "(default layout)".
    if (!named) layout = default_layout(plan.channels);
    bool has_lfe = false;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Placement placement = place(layout[i]);
        if (!placement.known)
            throw Failure(name + ": channel " + std::to_string(i + 1) +
                          " has a position --downmix does not place (it places front, centre, "
                          "LFE, side and back channels)");
        has_lfe = has_lfe || layout[i] == SF_CHANNEL_MAP_LFE;
        // Pushed in file order, because to_stereo() finds a channel's weights by its index in the
        // frame.
        plan.weights.push_back(placement.weights);
    }
    plan.description = layout_name(plan.channels, has_lfe) + (named ? "" : " (default layout)") +
                       " mixed down to stereo";
    return plan;
}

void to_stereo(const ChannelPlan &plan, std::span<const double> file, std::size_t frames,
               std::span<double> stereo) {
    if (plan.channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = file[i];
        return;
    }
    if (plan.channels == 2) {
        std::copy_n(file.begin(), frames * 2, stereo.begin());
        return;
    }
    const auto channels = static_cast<std::size_t>(plan.channels);
    // The weighted sum is neither scaled down nor clipped, so it can pass full scale: a 5.1 frame
    // with 1.0 in each channel gives 1 + 0.7071 + 0.7071 = 2.414 on either side. With front left
    // 0.5, centre 0.2 and the others silent, left becomes 0.641 and right 0.141.
    for (std::size_t i = 0; i < frames; ++i) {
        double left = 0.0;
        double right = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            const double sample = file[i * channels + c];
            left += plan.weights[c][0] * sample;
            right += plan.weights[c][1] * sample;
        }
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
    }
}

void from_stereo(std::span<const double> stereo, std::size_t frames, int channels,
                 std::span<double> out) {
    // Any count other than 2 falls through to the mono path, which writes one sample per frame.
    if (channels == 2) {
        std::copy_n(stereo.begin(), frames * 2, out.begin());
        return;
    }
    // Mono played on both sides comes back the same on both, and so exactly as it was.
    for (std::size_t i = 0; i < frames; ++i) out[i] = 0.5 * (stereo[2 * i] + stereo[2 * i + 1]);
}

}  // namespace tesk_tool
