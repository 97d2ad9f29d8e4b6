// The output stage, four samples at a time, against the per-sample conversions, bit for bit: every
// format, replacing and accumulating, blocks of every length around the group size, with the
// values where the rounding, the limits and the saturation decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/convert.h"
#include "frame/ramps.h"
#include "support/bits.h"

namespace {

using support::same_bits;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Samples at the decisive points of every conversion, then noise of several sizes.
std::vector<float> work_samples(std::mt19937 &rng, size_t n) {
    // The quotients sit on or beside half a step at scales of 2^15, 2^23 and 2^31. A value of 2.5
    // steps separates rounding to even (2) from rounding away from zero (3), and 0.49999997
    // catches a float conversion that adds 0.5 and truncates, since that sum already rounds to 1.
    // The rest are signed zeros, subnormals, values at and beyond full scale, infinities and NaN.
    const float specials[] = {0.0f,
                              -0.0f,
                              1e-40f,
                              -1e-40f,
                              0.5f / 32768.0f,
                              -0.5f / 32768.0f,
                              1.5f / 32768.0f,
                              -2.5f / 32768.0f,
                              0.49999997f / 32768.0f,
                              0.5f / 8388608.0f,
                              -1.5f / 8388608.0f,
                              0.5f / 2147483648.0f,
                              -0.5f / 2147483648.0f,
                              1.0f,
                              -1.0f,
                              0.99999994f,
                              -0.99999994f,
                              0.99994f,
                              -0.99996f,
                              2.0f,
                              -3.0f,
                              kInf,
                              -kInf,
                              NAN,
                              -NAN};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) {
        // A factor of 1.2 carries some noise past full scale, so the limits act. A factor of 1e-4
        // keeps it within about 3.3 steps of 16 bits, where rounding decides the result.
        switch (rng() % 4) {
            case 0: s[i] = specials[rng() % std::size(specials)]; break;
            case 1: s[i] = 1.2f * unit(rng); break;
            case 2: s[i] = 1e-4f * unit(rng); break;
            default: s[i] = unit(rng); break;
        }
    }
    return s;
}

// What the output holds before the call. The extremes, and the values 3 away from them, let even a
// small added sample cross the range end or stop just short of it.
template <typename T>
std::vector<T> host_samples(std::mt19937 &rng, size_t n) {
    const T specials[] = {0,
                          1,
                          -1,
                          std::numeric_limits<T>::max(),
                          std::numeric_limits<T>::min(),
                          static_cast<T>(std::numeric_limits<T>::max() - 3),
                          static_cast<T>(std::numeric_limits<T>::min() + 3)};
    std::vector<T> s(n);
    for (T &x : s) {
        // About a third of the samples are special; the others take the low bits of the
        // generator's 32-bit value and so cover the whole range of T.
        x = (rng() % 3 == 0) ? specials[rng() % std::size(specials)] : static_cast<T>(rng());
    }
    return s;
}

// The sum must arrive in 64 bits, since two 32-bit samples can overflow before the clamp sees
// them. For int16_t, 32767 + 1 = 32768 comes back as 32767.
template <typename T>
T saturate(int64_t v) {
    return static_cast<T>(
        std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The output stage one sample at a time, as the per-sample functions define it.
template <typename T>
std::vector<T> expected_output(std::vector<T> out, const std::vector<float> &work,
                               audio_format_t format, bool accumulate) {
    for (size_t i = 0; i < work.size(); ++i) {
        const float w = work[i];
        // The 16-bit type settles the format at compile time. The two 32-bit formats share
        // int32_t, so format has to choose between them at run time.
        if constexpr (sizeof(T) == 2) {
            out[i] =
                accumulate ? saturate<int16_t>(int64_t{out[i]} + float_to_s16(w)) : float_to_s16(w);
        } else if (format == AUDIO_FORMAT_PCM_8_24_BIT) {
            // Accumulation in this format wraps instead of saturating: the maximum plus 1 becomes
            // the minimum. The sum is formed unsigned because signed overflow is undefined.
            const uint32_t sum =
                static_cast<uint32_t>(out[i]) + static_cast<uint32_t>(float_to_q8_23(w));
            out[i] = accumulate ? static_cast<int32_t>(sum) : float_to_q8_23(w);
        } else {
            out[i] =
                accumulate ? saturate<int32_t>(int64_t{out[i]} + float_to_s32(w)) : float_to_s32(w);
        }
    }
    return out;
}

std::vector<size_t> lengths() {
    std::vector<size_t> n;
    // Lengths 0 to 19 combine zero to four full groups of four with each remainder from 0 to 3, so
    // the grouped part and the tail are tested alone and together. 2400 samples are a stereo block
    // of 1200 frames.
    for (size_t i = 0; i <= 19; ++i) n.push_back(i);
    n.push_back(2400);
    return n;
}

template <typename T>
void check_integer_output(audio_format_t format) {
    // A fixed seed per format repeats the same data on every run, while the generator runs on
    // across lengths and modes so that they get different samples.
    std::mt19937 rng(static_cast<unsigned>(format));
    for (bool accumulate : {false, true}) {
        for (size_t n : lengths()) {
            SCOPED_TRACE(testing::Message() << n << " samples, accumulate " << accumulate);
            const std::vector<float> work = work_samples(rng, n);
            std::vector<T> out = host_samples<T>(rng, n);
            // Worked out before write_output overwrites out, because accumulation needs the old
            // contents; expected_output works on its own copy.
            const std::vector<T> expected = expected_output(out, work, format, accumulate);
            write_output(out.data(), work.data(), n, format, accumulate);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(out[i], expected[i]) << "sample " << i << " w " << work[i];
            }
        }
    }
}

TEST(WriteOutput, Pcm16) {
    check_integer_output<int16_t>(AUDIO_FORMAT_PCM_16_BIT);
}
TEST(WriteOutput, Q8_23) {
    check_integer_output<int32_t>(AUDIO_FORMAT_PCM_8_24_BIT);
}
TEST(WriteOutput, Pcm32) {
    check_integer_output<int32_t>(AUDIO_FORMAT_PCM_32_BIT);
}

TEST(WriteOutput, FloatAccumulateLimitsAndLetsNanThrough) {
    std::mt19937 rng(5);
    for (size_t n : lengths()) {
        const std::vector<float> work = work_samples(rng, n);
        std::vector<float> out = work_samples(rng, n);
        std::vector<float> expected = out;
        // The limit applies to the sum, not to the two addends.
        for (size_t i = 0; i < n; ++i) expected[i] = limit_sample(expected[i] + work[i]);
        write_output(out.data(), work.data(), n, AUDIO_FORMAT_PCM_FLOAT, true);
        for (size_t i = 0; i < n; ++i) {
            // The bit comparison tells -0.0 from 0.0, which == would not. NaN is exempt: it can
            // come from either operand or from adding opposite infinities, and its sign and
            // payload may differ, so any NaN matches any other.
            ASSERT_TRUE(same_bits(out[i], expected[i]) ||
                        (std::isnan(out[i]) && std::isnan(expected[i])))
                << n << " samples, sample " << i;
        }
    }
}

}  // namespace
