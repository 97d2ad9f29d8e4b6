/*
 * Synthesises a short stereo piece by summing voices into one buffer of doubles. make_example
 * walks the bars and calls the instrument functions; each hands Mix::add a function of time, which
 * is sampled, panned and added. Mix::finish then fades and scales the sum and moves the buffer
 * out, so it has to be the last call. Snares and hats draw from one shared Noise, so changing the
 * order or length of those calls changes the noise in the ones that follow.
 */
#include "example_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tesk_tool {

namespace {

constexpr double kBeatSeconds = 0.5;  // 120 beats per minute, four beats a bar
constexpr double kBarSeconds = 4 * kBeatSeconds;
constexpr double kPeak = 0.7079457843841379;  // -3 dBFS

// MIDI note numbers. Chords voiced close together so the pad moves smoothly.
struct Chord {
    // Lowest note first. kArpeggio and kPadPan use the same three positions, so a fourth note
    // would need both extended.
    std::array<int, 3> notes;
    int bass_root;
    int bass_fifth;
};
constexpr std::array<Chord, 4> kProgression{{
    {{60, 64, 67}, 36, 43},  // C major
    {{59, 62, 67}, 43, 38},  // G major
    {{57, 60, 64}, 45, 40},  // A minor
    {{57, 60, 65}, 41, 36},  // F major
}};

// Note 69 is 440 Hz and twelve notes make an octave: 57 gives 220 Hz, 60 about 261.6 Hz.
double note_hz(int midi) {
    return 440.0 * std::exp2((midi - 69) / 12.0);
}

// Fixed-seed xorshift64*: the same noise on every platform.
class Noise {
public:
    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const uint64_t value = state_ * 0x2545F4914F6CDD1DULL;
        // The shift keeps the top 53 bits, which a double holds exactly. Scaling by 2^-52 gives 0
        // up to just under 2, and subtracting 1 gives the range [-1, 1).
        return static_cast<double>(value >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    // The seed must not be zero, because the shifts and xors would then yield zero forever.
    uint64_t state_ = 0x7E5C0DE5EEDULL;
};

class Mix {
public:
    // A fraction of a frame is dropped: 8 s at 48000 Hz is 384000 frames, or 768000 samples.
    // samples_ is sized from frames_, so frames_ must stay declared before it.
    Mix(int sample_rate, double seconds)
        : rate_(sample_rate),
          frames_(static_cast<std::size_t>(seconds * sample_rate)),
          samples_(frames_ * 2, 0.0) {}

    std::size_t frames() const { return frames_; }
    int rate() const { return rate_; }

    // Adds `sound(t)` from `start` seconds for `length` seconds at `pan` (-1 left, +1 right).
    template <typename Sound>
    void add(double start, double length, double pan, Sound sound) {
        // Pan -1 gives angle 0 (left only), 0 gives pi/4 (about 0.707 on each side) and +1 gives
        // pi/2 (right only). The squares of the two gains sum to 1.
        const double angle = (pan + 1.0) * std::numbers::pi / 4.0;  // constant power
        const double left = std::cos(angle);
        const double right = std::sin(angle);
        const auto first = static_cast<std::size_t>(std::max(0.0, start * rate_));
        // A sound running past the end is cut there, and one starting after the end adds nothing
        // because first is not below last. Callers therefore need not check the length of the
        // piece.
        const auto last = std::min(frames_, static_cast<std::size_t>((start + length) * rate_));
        for (std::size_t frame = first; frame < last; ++frame) {
            // The sound sees time from its own start. This can be a fraction of a frame below 0
            // when start falls between two frames.
            const double value = sound(static_cast<double>(frame) / rate_ - start);
            samples_[2 * frame] += left * value;
            samples_[2 * frame + 1] += right * value;
        }
    }

    std::vector<double> finish() {
        const double seconds = static_cast<double>(frames_) / rate_;
        double peak = 0.0;
        for (std::size_t frame = 0; frame < frames_; ++frame) {
            const double t = static_cast<double>(frame) / rate_;
            // Fades in over 10 ms and out over the last half second; 0.25 s before the end the
            // factor is 0.5.
            const double fade = std::min({1.0, t / 0.01, (seconds - t) / 0.5});
            for (int side = 0; side < 2; ++side) {
                double &sample = samples_[2 * frame + static_cast<std::size_t>(side)];
                sample *= std::max(0.0, fade);
                peak = std::max(peak, std::fabs(sample));
            }
        }
        // The peak was measured after the fade, so the loudest sample lands on kPeak. One factor
        // for both sides keeps the stereo balance, and a silent buffer skips the division by zero.
        if (peak > 0.0)
            for (double &sample : samples_) sample *= kPeak / peak;
        // samples_ is a member, so without std::move the return would copy it.
        return std::move(samples_);
    }

private:
    int rate_;
    std::size_t frames_;
    std::vector<double> samples_;
};

// A trapezoid from 0 to 1 and back. For a pad of length 2 with attack 0.08 and release 0.25, it is
// 0.5 at t = 0.04 and again at t = 1.875.
double attack_release(double t, double length, double attack, double release) {
    return std::clamp(std::min(t / attack, (length - t) / release), 0.0, 1.0);
}

// Harmonics falling off as 1/k^2, a slow attack and a gentle beating between two detuned voices.
void pad(Mix &mix, double start, int midi, double pan) {
    const double hz = note_hz(midi);
    mix.add(start, kBarSeconds, pan, [hz](double t) {
        double value = 0.0;
        for (int k = 1; k <= 6; ++k) {
            const double phase = 2.0 * std::numbers::pi * hz * k * t;
            // The second voice is 0.3 % sharp, so middle C at 261.6 Hz beats about 0.8 times a
            // second and harmonic k beats k times as fast.
            value += (std::sin(phase) + std::sin(phase * 1.003)) / (k * k);
        }
        return 0.05 * value * attack_release(t, kBarSeconds, 0.08, 0.25);
    });
}

// A plucked string: bright at the onset, upper harmonics dying first.
void pluck(Mix &mix, double start, int midi, double pan) {
    const double hz = note_hz(midi);
    // By this cutoff the fundamental, decaying at 5.5 per second, is down to about 0.7 %, so it
    // needs no release ramp.
    constexpr double kLength = 0.9;
    mix.add(start, kLength, pan, [hz](double t) {
        double value = 0.0;
        for (int k = 1; k <= 8; ++k)
            value +=
                std::sin(2.0 * std::numbers::pi * hz * k * t) * std::exp(-t * (3.0 + 2.5 * k)) / k;
        // The 2 ms ramp softens the onset, which would otherwise click.
        return 0.16 * value * std::min(1.0, t / 0.002);
    });
}

void bass(Mix &mix, double start, double length, int midi) {
    const double hz = note_hz(midi);
    mix.add(start, length, 0.0, [hz, length](double t) {
        double value = 0.0;
        for (int k = 1; k <= 8; ++k)
            value += std::sin(2.0 * std::numbers::pi * hz * k * t) / std::pow(k, 1.6);
        // The shortest notes end while the decay is still well above zero, so the 30 ms release
        // brings them to silence.
        return 0.32 * value * std::exp(-t / 0.45) * attack_release(t, length, 0.005, 0.03);
    });
}

void kick(Mix &mix, double start) {
    mix.add(start, 0.4, 0.0, [](double t) {
        // Pitch falls from 150 Hz towards 50 Hz; the phase is the integral of that sweep.
        const double phase =
            2.0 * std::numbers::pi * (50.0 * t + 100.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        return 0.9 * std::sin(phase) * std::exp(-t / 0.11);
    });
}

void snare(Mix &mix, double start, Noise &noise) {
    double previous = 0.0;
    // The filter state lives outside the lambda and relies on Mix::add calling it once per frame,
    // in order. The references are good because add finishes before this function returns.
    mix.add(start, 0.3, 0.1, [&noise, &previous](double t) {
        const double white = noise.next();
        const double bright = white - 0.6 * previous;  // tilt the noise upwards
        previous = white;
        const double body = std::sin(2.0 * std::numbers::pi * 190.0 * t) * std::exp(-t / 0.04);
        return 0.35 * bright * std::exp(-t / 0.07) + 0.3 * body;
    });
}

void hat(Mix &mix, double start, double decay, Noise &noise) {
    double previous = 0.0;
    // Six time constants take the envelope down to about 0.25 %, so a decay of 0.025 lasts 0.15 s.
    mix.add(start, decay * 6.0, 0.35, [&noise, &previous, decay](double t) {
        const double white = noise.next();
        const double high = white - previous;  // first difference: a simple high-pass
        previous = white;
        return 0.12 * high * std::exp(-t / decay);
    });
}

}  // namespace

std::vector<double> make_example(int sample_rate, double seconds) {
    Mix mix(sample_rate, seconds);
    Noise noise;
    // Rounds up so that a partial bar is still played: 5 s gives 3 bars, the last cut short by
    // Mix::add.
    const int bars = static_cast<int>(std::ceil(seconds / kBarSeconds));
    constexpr std::array<double, 3> kPadPan{-0.5, 0.0, 0.5};
    constexpr std::array<int, 8> kArpeggio{0, 1, 2, 1, 0, 2, 1, 2};
    for (int bar = 0; bar < bars; ++bar) {
        const Chord &chord = kProgression[static_cast<std::size_t>(bar) % kProgression.size()];
        const double bar_start = bar * kBarSeconds;
        for (std::size_t voice = 0; voice < chord.notes.size(); ++voice)
            pad(mix, bar_start, chord.notes[voice], kPadPan[voice]);
        for (std::size_t step = 0; step < kArpeggio.size(); ++step) {
            // One octave above the pad's note.
            const int note = chord.notes[static_cast<std::size_t>(kArpeggio[step])] + 12;
            // Steps are half a beat, 0.25 s, so eight fill the bar, alternating left and right.
            pluck(mix, bar_start + step * kBeatSeconds / 2.0, note, step % 2 == 0 ? -0.55 : 0.55);
        }
        // Bass: root, root on the off-beat, fifth, root.
        bass(mix, bar_start, 0.75 * kBeatSeconds, chord.bass_root);
        bass(mix, bar_start + 1.5 * kBeatSeconds, 0.5 * kBeatSeconds, chord.bass_root);
        bass(mix, bar_start + 2.0 * kBeatSeconds, 0.9 * kBeatSeconds, chord.bass_fifth);
        bass(mix, bar_start + 3.0 * kBeatSeconds, 0.9 * kBeatSeconds, chord.bass_root);
        for (int beat = 0; beat < 4; ++beat) {
            const double at = bar_start + beat * kBeatSeconds;
            if (beat % 2 == 0)
                kick(mix, at);
            else
                snare(mix, at, noise);
            hat(mix, at, 0.025, noise);
            // The last off-beat hat rings for up to 0.72 s and carries into the next bar.
            hat(mix, at + kBeatSeconds / 2.0, beat == 3 ? 0.12 : 0.025, noise);
        }
    }
    return mix.finish();
}

}  // namespace tesk_tool
