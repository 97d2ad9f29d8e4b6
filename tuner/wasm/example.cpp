// The project's example signal (the one tesk-eq generate writes), made in the browser so that
// the page has something to play before the user brings a file.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <vector>

#include "example_signal.h"

extern "C" {

// Interleaved stereo float, `*frames` frames, released with free(); null when out of memory.
EMSCRIPTEN_KEEPALIVE float *tuner_example(int sample_rate, double seconds, int *frames) {
    const std::vector<double> samples = tesk_tool::make_example(sample_rate, seconds);
    auto *out = static_cast<float *>(std::malloc(samples.size() * sizeof(float)));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]);
    *frames = static_cast<int>(samples.size() / 2);
    return out;
}

}  // extern "C"
