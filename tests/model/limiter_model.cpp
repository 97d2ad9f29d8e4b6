// Literal model of the look-ahead peak limiter. One frame at a time, single precision, both
// window searches as plain loops over all A entries.
#include <cmath>
#include <cstdint>

#include "model/dynamics_model.h"

namespace model {

namespace {

// Holds stereo audio back by A - 1 frames, so the gain can already be falling when a loud frame
// reaches the output. For each frame, process works out a target gain and a step, searching the
// histories of both over the last A frames where the slope depends on them. Delay lines and
// histories share one write index, which wraps at attack_samples rather than at buffer_length.
// Index, gain and step carry over between calls, so cutting a stream into different block sizes
// does not change the result.
constexpr float kAttackTime = 0.0025f;
constexpr float kReleaseTime = 0.006f;
constexpr float kSampleLimit = 0.9999f;

float clamp_sample(float v) {
    // A NaN fails both comparisons and is returned unchanged.
    if (v > kSampleLimit) {
        return kSampleLimit;
    }
    if (v < -kSampleLimit) {
        return -kSampleLimit;
    }
    return v;
}

}  // namespace

Limiter::Limiter(int rate) : sample_rate(rate) {
    const int attack = static_cast<int>(static_cast<float>(rate) * kAttackTime);
    const int release = static_cast<int>(static_cast<float>(rate) * kReleaseTime);
    // Widened first because 3 * rate can overflow an int. 48000 Hz gives 146 slots for an attack
    // of 120 frames; process uses only the first 120.
    const int64_t length = 3 * static_cast<int64_t>(rate) / 1000 + 2;
    // Rates the library refuses (it returns no limiter) leave the model empty and inert.
    if (attack < 1 || length > INT32_MAX) {
        return;
    }
    attack_samples = attack;
    release_samples = release;
    buffer_length = static_cast<int>(length);
    delay_left.assign(buffer_length, 0.0f);
    delay_right.assign(buffer_length, 0.0f);
    step_history.assign(buffer_length, 0.0f);
    target_history.assign(buffer_length, 1.0f);
    write_index = 0;
}

// Leaves the delay lines alone, so audio already held still comes out, starting again from unity
// gain.
void Limiter::reset() {
    if (attack_samples < 1) {
        return;
    }
    write_index = 0;
    gain = 1.0f;
    gain_step = 0.0f;
    for (int j = 0; j < buffer_length; ++j) {
        step_history[j] = 0.0f;
        target_history[j] = 1.0f;
    }
}

void Limiter::clear() {
    if (attack_samples < 1) {
        return;
    }
    reset();
    for (int j = 0; j < buffer_length; ++j) {
        delay_left[j] = 0.0f;
        delay_right[j] = 0.0f;
    }
}

void Limiter::take_delay_lines(const Limiter &from) {
    if (attack_samples < 1 || from.attack_samples != attack_samples) {
        return;
    }
    const int A = attack_samples;
    for (int k = 0; k < A; ++k) {
        // Slots are paired by age, counted from each write index: with A = 120, indices 5 here and
        // 100 in the source, k = 30 copies slot 10 to slot 35. Gain, step and histories are not
        // taken over.
        const int to = (write_index + k) % A;
        const int source = (from.write_index + k) % A;
        delay_left[to] = from.delay_left[source];
        delay_right[to] = from.delay_right[source];
    }
}

void Limiter::process(const float *in_left, const float *in_right, float *out_left,
                      float *out_right, int frames) {
    if (attack_samples < 1 || frames < 1) {
        return;
    }
    const int A = attack_samples;
    const int R = release_samples;
    const float T = threshold;
    int p = write_index;
    float G = gain;
    float S = gain_step;

    // Each input frame is read before its outputs are written, so the output arrays may be the
    // input arrays.
    for (int i = 0; i < frames; ++i) {
        // Store the frame.
        delay_left[p] = in_left[i];
        delay_right[p] = in_right[i];

        // Peak of the frame.
        const float peak = std::fmax(std::fabs(in_left[i]), std::fabs(in_right[i]));

        // Target and increment; the window still holds the frame that left it last time.
        float t = 1.0f;
        float recorded = 0.0f;
        if (peak > T) {
            t = T / peak;
            // The gain takes A steps, this frame's included, by the time this frame is output, so
            // it arrives at t just then: from 1 to 0.5 with A = 120 is about -0.00417 a frame.
            const float s = (t - G) * (1.0f / static_cast<float>(A));
            if (s <= S) {
                S = s;
                recorded = s;
            } else if (S <= 0.0f) {
                // The present slope already brings the gain low enough for this peak, so S stays.
                recorded = 0.0f;
            } else {
                float m = 1.0f;
                for (int j = 0; j < A; ++j) {
                    if (target_history[j] < m) {
                        m = target_history[j];
                    }
                }
                S = (m - G) * (1.0f / static_cast<float>(R));
                recorded = S;
            }
        } else {
            t = 1.0f;
            bool fall_pending = false;
            for (int j = 0; j < A; ++j) {
                if (step_history[j] < 0.0f) {
                    fall_pending = true;
                }
            }
            // A fall recorded in the window keeps S unchanged, so the release cannot start under a
            // pending peak.
            if (fall_pending) {
                recorded = 0.0f;
            } else {
                float m = 1.0f;
                int k = -1;
                for (int j = 0; j < A; ++j) {
                    if (target_history[j] < m) {
                        m = target_history[j];
                        k = j;
                    }
                }
                // Unless the gain is rising to a minimum below 1, d counts the frames until slot k
                // is output: A = 120, p = 100, k = 10 gives 30. It is at least 1 in each branch,
                // so the division is defined.
                int d = 0;
                if (G < m && m < 1.0f) {
                    d = R;
                } else if (k == -1 || k == p) {
                    d = A;
                } else if (k > p) {
                    d = k - p;
                } else {
                    d = A - p + k;
                }
                S = (m - G) / static_cast<float>(d);
                recorded = S;
            }
        }

        // Histories.
        step_history[p] = recorded;
        target_history[p] = t;

        // Advance.
        p = (p + 1) % A;

        // Gain update.
        G = G + S;

        // Output, clamped.
        out_left[i] = clamp_sample(delay_left[p] * G);
        out_right[i] = clamp_sample(G * delay_right[p]);

        // Gain guards, after the output.
        if (G > 1.0f) {
            G = 1.0f;
            S = 0.0f;
        } else {
            if (G <= 0.0f) {
                G = 1e-7f;
                // Left alone, this step would return the gain to about 1 in R frames.
                S = 0.9999999f / static_cast<float>(R);
            }
            if (S != 0.0f && std::fabs(S) < 1e-7f) {
                S = 0.0f;
            }
        }
    }

    write_index = p;
    gain = G;
    gain_step = S;
}

}  // namespace model
