// The limiter's window searches against the plain scans they replace: the same answers, bit for
// bit and with the same tie-break, after every single overwrite; and the whole limiter against
// its literal model where ties, resets and histories set between calls make the search state
// easy to get wrong.
#include "dynamics/limiter_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dynamics/limiter.h"
#include "model/dynamics_model.h"
#include "support/dynamics_records.h"

namespace {

using tesk::dynamics::LimiterWindow;
using tesk::dynamics::QueueEntry;
using tesk::dynamics::TargetQueue;
using tesk::dynamics::WindowMin;

// The searches as plain scans: every entry of the window from position 0 up, strict comparisons,
// so that the first of equal values wins.
bool scan_any_negative(const std::vector<float> &steps) {
    for (float s : steps) {
        if (s < 0.0f) {
            return true;
        }
    }
    return false;
}

float scan_min_with_one(const std::vector<float> &targets) {
    float m = 1.0f;
    for (float t : targets) {
        if (t < m) {
            m = t;
        }
    }
    return m;
}

WindowMin scan_first_min_below_one(const std::vector<float> &targets) {
    WindowMin low{1.0f, -1};
    for (int32_t i = 0; i < static_cast<int32_t>(targets.size()); ++i) {
        if (targets[i] < low.value) {
            low = {targets[i], i};
        }
    }
    return low;
}

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Few distinct values, so that ties are common; signed zeros, a denormal, values at and above
// 1.0 and a NaN, which the scans never pick.
float drawn_target(std::mt19937 &rng) {
    static const float kValues[] = {
        0.5f,       0.5f,  0.25f, 0.75f,
        0.9999999f, 1.0f,  1.0f,  1.0f,
        1.5f,       0.0f,  -0.0f, 1e-40f,
        0.125f,     0.25f, 0.5f,  std::numeric_limits<float>::quiet_NaN()};
    return kValues[rng() % std::size(kValues)];
}

float drawn_step(std::mt19937 &rng) {
    static const float kValues[] = {0.0f,  0.0f,   0.0f,   -0.0f,
                                    1e-3f, -1e-3f, -2e-7f, std::numeric_limits<float>::quiet_NaN()};
    return kValues[rng() % std::size(kValues)];
}

constexpr int32_t kCounts[] = {1, 2, 3, 5, 64, 110, 120, 129, 240};

std::string where(int32_t count, int step) {
    return "count " + std::to_string(count) + " after overwrite " + std::to_string(step);
}

::testing::AssertionResult answers_as_the_scans(const WindowMin &got,
                                                const std::vector<float> &targets) {
    const WindowMin expected = scan_first_min_below_one(targets);
    if (got.index != expected.index || bits(got.value) != bits(expected.value)) {
        return ::testing::AssertionFailure()
               << "position " << got.index << " value " << got.value << " vs scan "
               << expected.index << " value " << expected.value;
    }
    return ::testing::AssertionSuccess();
}

// The queue over a window that starts as random histories and is overwritten in order, oldest
// first, from a random position, in single frames and in stretches of quiet frames.
TEST(TargetQueue, AnswersAsTheScansAfterEveryOverwrite) {
    for (int32_t count : kCounts) {
        std::mt19937 rng(static_cast<unsigned>(count));
        std::vector<float> targets(count);
        for (float &t : targets) {
            t = drawn_target(rng);
        }
        std::vector<QueueEntry> ring(count, 0x5A5A5A5A5A5A5A5Au);
        TargetQueue queue(ring.data(), count);
        int32_t p = static_cast<int32_t>(rng() % static_cast<unsigned>(count));
        queue.build(targets.data(), p);
        for (int step = 0; step < 20000; ++step) {
            ASSERT_TRUE(answers_as_the_scans(queue.first_min_below_one(), targets))
                << where(count, step);
            ASSERT_EQ(bits(queue.min_with_one()), bits(scan_min_with_one(targets)))
                << where(count, step);
            if (rng() % 4 == 0) {
                // Quiet frames up to the window's end at most.
                const int32_t n =
                    1 + static_cast<int32_t>(rng() % static_cast<unsigned>(count - p));
                std::fill(targets.begin() + p, targets.begin() + p + n, 1.0f);
                queue.leave(p, n);
                p = (p + n) % count;
            } else {
                // Runs of one value as a loud passage writes them, and single random writes.
                queue.leave(p);
                targets[p] = step % 1000 < 300 ? 0.5f : drawn_target(rng);
                queue.enter(targets[p], p);
                p = (p + 1) % count;
            }
        }
    }
}

// The window is built from histories as they stand and asked only now and then, so that many
// overwrites happen before its queue exists; the overwrites come in order, as frames make them,
// one at a time or as runs of quiet frames.
TEST(LimiterWindow, AnswersAsTheScansWhenAskedAtRandom) {
    for (int32_t count : kCounts) {
        std::mt19937 rng(100 + static_cast<unsigned>(count));
        std::vector<float> steps(count), targets(count);
        for (int32_t i = 0; i < count; ++i) {
            steps[i] = drawn_step(rng);
            targets[i] = rng() % 3 == 0 ? drawn_target(rng) : 1.0f;
        }
        std::vector<QueueEntry> ring(count);
        LimiterWindow window(steps.data(), targets.data(), count, ring.data());
        int32_t p = static_cast<int32_t>(rng() % static_cast<unsigned>(count));
        for (int step = 0; step < 20000; ++step) {
            if (rng() % 5 == 0) {
                ASSERT_TRUE(answers_as_the_scans(window.first_min_below_one(p), targets))
                    << where(count, step);
            }
            if (rng() % 7 == 0) {
                ASSERT_EQ(bits(window.min_with_one(p)), bits(scan_min_with_one(targets)))
                    << where(count, step);
            }
            ASSERT_EQ(window.any_negative(), scan_any_negative(steps)) << where(count, step);
            ASSERT_EQ(window.all_at_one(), scan_min_with_one(targets) == 1.0f)
                << where(count, step);
            ASSERT_EQ(window.nothing_pending(), !window.any_negative() && window.all_at_one())
                << where(count, step);
            // Long quiet stretches (1.0 over 1.0) between loud ones, as in audio.
            const bool quiet = (step / 500) % 2 == 0;
            const int32_t most = count - p;
            if (quiet && rng() % 3 == 0) {
                // A run of quiet frames: while a fall runs, up to the frame that overwrites the
                // last negative step.
                const int32_t n = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(most));
                int32_t taken = n;
                if (window.any_negative()) {
                    std::vector<float> after = steps;
                    taken = 0;
                    while (taken < n) {
                        after[p + taken] = 0.0f;
                        ++taken;
                        if (!scan_any_negative(after)) break;
                    }
                    ASSERT_EQ(window.retire_falls(steps.data(), p, n), taken) << where(count, step);
                    ASSERT_EQ(std::memcmp(steps.data(), after.data(), steps.size() * 4), 0)
                        << where(count, step);
                } else {
                    std::fill(steps.begin() + p, steps.begin() + p + n, 0.5f);
                }
                window.retire_targets(targets.data(), p, taken);
                for (int32_t k = p; k < p + taken; ++k) {
                    ASSERT_EQ(bits(targets[k]), bits(1.0f)) << where(count, step);
                }
                p = (p + taken) % count;
            } else {
                const float old_step = steps[p];
                const float old_target = targets[p];
                steps[p] = quiet ? 0.0f : drawn_step(rng);
                targets[p] = quiet ? 1.0f : drawn_target(rng);
                window.record(p, old_step, steps[p], old_target, targets[p]);
                p = (p + 1) % count;
            }
        }
    }
}

bool same_state(const limiter_t &lib, const model::Limiter &mod) {
    const size_t n = static_cast<size_t>(lib.buffer_length);
    return lib.write_index == mod.write_index && bits(lib.gain) == bits(mod.gain) &&
           bits(lib.gain_step) == bits(mod.gain_step) &&
           std::memcmp(lib.delay_left, mod.delay_left.data(), n * 4) == 0 &&
           std::memcmp(lib.delay_right, mod.delay_right.data(), n * 4) == 0 &&
           std::memcmp(lib.step_history, mod.step_history.data(), n * 4) == 0 &&
           std::memcmp(lib.target_history, mod.target_history.data(), n * 4) == 0;
}

// Peaks on a coarse grid, so that equal targets meet in the window all the time, in bursts
// between quiet passages and silence.
void tie_material(std::mt19937 &rng, std::vector<float> &left, std::vector<float> &right) {
    const int burst = static_cast<int>(rng() % 400);
    const int kind = static_cast<int>(rng() % 4);
    for (size_t i = 0; i < left.size(); ++i) {
        const bool loud = kind == 0 || (kind == 1 && static_cast<int>(i % 600) < burst);
        const float grid = 1.0f + 0.5f * static_cast<float>(rng() % 4);
        left[i] = loud && rng() % 3 == 0 ? grid : 0.3f * std::sin(0.01f * static_cast<float>(i));
        right[i] = kind == 3 ? 0.0f : (loud && rng() % 5 == 0 ? -grid : 0.2f);
    }
}

// Block after block against the model, with resets, and histories, write positions, gains,
// steps, delay lines and thresholds set from outside between calls (the window must take them
// as they stand and each run of frames must check what it relies on), in place and not.
TEST(LimiterSearch, LimiterMatchesTheModelWithTiesResetsAndOutsideWrites) {
    for (int rate : {400, 1600, 2000, 8000, 44100, 48000, 96000}) {
        const support::OwnedLimiter handle = support::make_limiter(rate);
        ASSERT_NE(handle, nullptr);
        limiter_t &lib = *handle;
        model::Limiter mod(rate);
        std::mt19937 rng(static_cast<unsigned>(rate));
        const int block_sizes[] = {1, 2, 7, 120, 1200, 4096};
        for (int block = 0; block < 400; ++block) {
            const int n = block_sizes[rng() % std::size(block_sizes)];
            std::vector<float> left(n), right(n);
            tie_material(rng, left, right);
            std::vector<float> out_left(n), out_right(n), mod_left(n), mod_right(n);
            mod.process(left.data(), right.data(), mod_left.data(), mod_right.data(), n);
            if (block % 2 == 0) {
                limiter_process(&lib, left.data(), right.data(), left.data(), right.data(), n);
                out_left = left;
                out_right = right;
            } else {
                limiter_process(&lib, left.data(), right.data(), out_left.data(), out_right.data(),
                                n);
            }
            const std::string at =
                "rate " + std::to_string(rate) + " block " + std::to_string(block);
            ASSERT_TRUE(same_state(lib, mod)) << at;
            ASSERT_EQ(std::memcmp(out_left.data(), mod_left.data(), n * 4u), 0) << at;
            ASSERT_EQ(std::memcmp(out_right.data(), mod_right.data(), n * 4u), 0) << at;

            const int a = lib.attack_samples;
            switch (rng() % 8) {
                case 0:
                    limiter_reset(&lib);
                    mod.reset();
                    break;
                case 1: {
                    const int pos = static_cast<int>(rng() % static_cast<unsigned>(a));
                    const float target = 0.5f + 0.25f * static_cast<float>(rng() % 3);
                    lib.target_history[pos] = mod.target_history[pos] = target;
                    break;
                }
                case 2: {
                    const int pos = static_cast<int>(rng() % static_cast<unsigned>(a));
                    const float step = rng() % 2 == 0 ? -1e-3f : 0.0f;
                    lib.step_history[pos] = mod.step_history[pos] = step;
                    break;
                }
                case 3: {
                    // Past the window, where only the first frame writes before p wraps.
                    const int pos =
                        a + static_cast<int>(rng() % static_cast<unsigned>(lib.buffer_length - a));
                    lib.write_index = mod.write_index = pos;
                    break;
                }
                case 4: {
                    // Gains and steps no frame leaves: above 1.0, at or below 0, not a number,
                    // a step too small to keep or one that rises.
                    const float gains[] = {
                        1.5f,   0.0f,   -0.25f, std::numeric_limits<float>::quiet_NaN(),
                        1e-30f, 0.999f, 1.0f};
                    const float steps[] = {0.0f, 1e-8f, -1e-3f, 2e-3f,
                                           std::numeric_limits<float>::quiet_NaN()};
                    lib.gain = mod.gain = gains[rng() % std::size(gains)];
                    lib.gain_step = mod.gain_step = steps[rng() % std::size(steps)];
                    break;
                }
                case 5: {
                    // Samples in the delay line no input puts there.
                    const int pos = static_cast<int>(rng() % static_cast<unsigned>(a));
                    const float values[] = {std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::quiet_NaN(), 3.0f, -0.0f};
                    lib.delay_left[pos] = mod.delay_left[pos] = values[rng() % std::size(values)];
                    break;
                }
                case 6: {
                    const float thresholds[] = {1.0f, 1.0f, 0.5f, 2.0f, 0.0f};
                    lib.threshold = mod.threshold = thresholds[rng() % std::size(thresholds)];
                    break;
                }
                default: break;
            }
        }
    }
}

// Mostly quiet music with a rare peak, so that most frames are settled ones, which the library
// takes several at a time where the arrays allow it.
std::vector<float> settled_material(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = 0.4f * std::sin(0.003f * static_cast<float>(i)) + 0.1f * unit(rng);
        if (rng() % 900 == 0) {
            x[i] = 1.5f;
        }
    }
    return x;
}

// The arrays of one call laid over one buffer in ways a caller may choose: in place, in place
// with the channels swapped, one array for everything, and outputs one frame ahead of their
// inputs (each frame then reads what the frame before it wrote, so the frames must be taken
// one at a time, in order); with the limiter settled most of the time, and busy throughout.
TEST(LimiterSearch, EveryLayoutOfTheArraysMatchesTheModel) {
    struct Layout {
        const char *name;
        size_t in_left, in_right, out_left, out_right;  // offsets into the buffer
    };
    constexpr size_t n = 5000;
    const Layout layouts[] = {
        {"in place", 0, n + 8, 0, n + 8},
        {"channels swapped", 0, n + 8, n + 8, 0},
        {"one array", 0, 0, 0, 0},
        {"outputs one ahead", 0, n + 8, 1, n + 9},
        {"apart", 0, n + 8, 2 * n + 16, 3 * n + 24},
    };
    for (const bool busy : {false, true}) {
        for (const Layout &layout : layouts) {
            std::vector<float> buffer(4 * n + 32);
            std::vector<float> left = settled_material(n + 1, 1);
            std::vector<float> right = settled_material(n + 1, 2);
            if (busy) {
                // Loud throughout: the limiter never settles.
                for (float &x : left) x *= 3.0f;
                for (float &x : right) x *= 2.5f;
            }
            for (size_t i = 0; i < n + 1; ++i) {
                buffer[layout.in_left + i] = left[i];
                if (layout.in_right != layout.in_left) {
                    buffer[layout.in_right + i] = right[i];
                }
            }
            std::vector<float> model_buffer = buffer;
            const support::OwnedLimiter handle = support::make_limiter(48000);
            model::Limiter mod(48000);
            for (size_t at = 0; at < n; at += 1000) {
                limiter_process(handle.get(), &buffer[layout.in_left + at],
                                &buffer[layout.in_right + at], &buffer[layout.out_left + at],
                                &buffer[layout.out_right + at], 1000);
                mod.process(&model_buffer[layout.in_left + at], &model_buffer[layout.in_right + at],
                            &model_buffer[layout.out_left + at],
                            &model_buffer[layout.out_right + at], 1000);
            }
            EXPECT_EQ(std::memcmp(buffer.data(), model_buffer.data(), buffer.size() * 4), 0)
                << layout.name << (busy ? ", busy" : ", settled");
            EXPECT_TRUE(same_state(*handle, mod)) << layout.name << (busy ? ", busy" : ", settled");
        }
    }
}

}  // namespace
