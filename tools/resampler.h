// Sample-rate conversion with libsoxr at its high quality (20-bit precision, the filter's delay
// taken out, so that the output lines up with the input), for interleaved doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <soxr.h>

namespace tesk_tool {

// Frames at `to_rate` that `frames` frames at `from_rate` last, rounded to the nearest.
uint64_t frames_at_rate(uint64_t frames, uint32_t from_rate, uint32_t to_rate);

class Resampler {
public:
    Resampler(uint32_t from_rate, uint32_t to_rate, int channels);

    // Appends to `out` what the input lets the converter give now (it holds some back).
    void push(std::span<const double> interleaved, std::size_t frames, std::vector<double> &out);
    // Appends the rest after the last input.
    void finish(std::vector<double> &out);

private:
    struct Deleter {
        void operator()(soxr *converter) const { soxr_delete(converter); }
    };
    void run(const double *in, std::size_t frames, std::vector<double> &out);

    std::unique_ptr<soxr, Deleter> converter_;
    std::size_t channels_;
    double ratio_;
};

}  // namespace tesk_tool
