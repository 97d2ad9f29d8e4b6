/*
 * Converts interleaved doubles from one sample rate to another through a libsoxr stream. Callers
 * push blocks in order and call finish once after the last; both append to the caller's vector
 * through run, which loops until libsoxr has taken the block or has nothing left to give.
 */
#include "resampler.h"

#include <string>

#include "cli.h"

namespace tesk_tool {

// Adding half the divisor rounds to nearest: 100 frames from 44100 to 48000 Hz give 4822050 /
// 44100 = 109. The product can exceed 64 bits, hence the 128-bit type.
uint64_t frames_at_rate(uint64_t frames, uint32_t from_rate, uint32_t to_rate) {
    if (from_rate == to_rate) return frames;
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(frames) * to_rate + from_rate / 2;
    return static_cast<uint64_t>(scaled / from_rate);
}

Resampler::Resampler(uint32_t from_rate, uint32_t to_rate, int channels)
    : channels_(static_cast<std::size_t>(channels)),
      ratio_(static_cast<double>(to_rate) / from_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    converter_.reset(soxr_create(from_rate, to_rate, static_cast<unsigned>(channels), &error, &io,
                                 &quality, nullptr));
    if (!converter_ || error)
        throw Failure("cannot resample " + std::to_string(from_rate) + " Hz to " +
                      std::to_string(to_rate) + " Hz: " + (error ? error : "libsoxr failed"));
}

void Resampler::run(const double *in, std::size_t frames, std::vector<double> &out) {
    std::size_t offered = 0;
    for (;;) {
        // An estimate plus slack: 1000 frames at a ratio of 1.088 get room for 2112. A flush gets
        // 1024 per pass. If the room runs out, the loop goes round again.
        const std::size_t room = static_cast<std::size_t>((frames - offered) * ratio_) + 1024;
        const std::size_t start = out.size();
        out.resize(start + room * channels_);
        std::size_t taken = 0;
        std::size_t given = 0;
        const soxr_error_t error = soxr_process(
            converter_.get(), in ? in + offered * channels_ : nullptr, in ? frames - offered : 0,
            in ? &taken : nullptr, out.data() + start, room, &given);
        out.resize(start + given * channels_);
        if (error) throw Failure(std::string("resampling failed: ") + error);
        offered += taken;
        // Input: until all of it is taken. Flush: until nothing more comes.
        if (in ? offered == frames : given == 0) return;
    }
}

void Resampler::push(std::span<const double> interleaved, std::size_t frames,
                     std::vector<double> &out) {
    // An empty span may have a null pointer, which run would take as the end of the input.
    if (frames > 0) run(interleaved.data(), frames, out);
}

void Resampler::finish(std::vector<double> &out) {
    run(nullptr, 0, out);
}

}  // namespace tesk_tool
