// A short piece of music-like stereo made from nothing but arithmetic and a fixed-seed noise
// generator, so that every build makes the same example (the project's own work, public domain):
// a I-V-vi-IV chord progression as a pad and a plucked arpeggio, a bass line, and kick, snare
// and hi-hat, panned across the stereo field, at 120 beats per minute.
#pragma once

#include <vector>

namespace tesk_tool {

// Interleaved left, right; peak at -3 dBFS.
std::vector<double> make_example(int sample_rate, double seconds);

}  // namespace tesk_tool
