// The vector conversions and ramps against their per-sample forms, bit for bit: the output
// stage in every format, replacing and accumulating; the input conversions to float, in place
// and not; the fade ramps. Blocks of every length around the group size, with the values where
// the rounding, the limits and the saturation decide.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <audio_utils/format.h>

#include "frame/convert.h"
#include "frame/ramps.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Samples at the decisive points of every conversion, then noise of several sizes.
std::vector<float> work_samples(std::mt19937 &rng, size_t n) {
    // The quotients sit on or beside a rounding decision of one integer format: 0.5f / 32768 is
    // exactly half a 16-bit step, a tie. 0.49999997f / 32768 lies just under it and must round to
    // zero under rounding to nearest, yet adding 0.5 to 0.49999997f in single precision already
    // gives 1.0, so a conversion that adds a half and truncates would be caught here.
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
        // A quarter of the samples are specials; the rest are noise at three sizes. The factor 1.2
        // puts about one sample in six of its group beyond full scale, where limits act, and 1e-4
        // spans only about three 16-bit steps either side of zero, where rounding decides the
        // whole result.
        switch (rng() % 4) {
            case 0: s[i] = specials[rng() % std::size(specials)]; break;
            case 1: s[i] = 1.2f * unit(rng); break;
            case 2: s[i] = 1e-4f * unit(rng); break;
            default: s[i] = unit(rng); break;
        }
    }
    return s;
}

template <typename T>
std::vector<T> host_samples(std::mt19937 &rng, size_t n) {
    // The values three steps inside each limit let a small addend land either just short of the
    // limit or just past it when accumulating: 32764 + 3 still fits 16 bits, 32764 + 4 does not.
    const T specials[] = {0,
                          1,
                          -1,
                          std::numeric_limits<T>::max(),
                          std::numeric_limits<T>::min(),
                          static_cast<T>(std::numeric_limits<T>::max() - 3),
                          static_cast<T>(std::numeric_limits<T>::min() + 3)};
    std::vector<T> s(n);
    for (T &x : s) {
        // The cast keeps the low bits of the 32-bit draw, so the other samples spread over the
        // full range of T.
        x = (rng() % 3 == 0) ? specials[rng() % std::size(specials)] : static_cast<T>(rng());
    }
    return s;
}

// Takes the sum in 64 bits, so adding two 32-bit samples cannot overflow before the clamp. For
// int16_t, 32767 + 5 arrives as 32772 and comes back as 32767.
template <typename T>
T saturate(int64_t v) {
    return static_cast<T>(
        std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The output stage one sample at a time, as the per-sample functions define it.
template <typename T>
std::vector<T> expected_output(std::vector<T> out, const std::vector<float> &work,
                               audio_format_t format, bool accumulate) {
    // The host's samples arrive by value in out and are turned into the result in place, so the
    // caller's own buffer stays as it was for write_output to work on.
    for (size_t i = 0; i < work.size(); ++i) {
        const float w = work[i];
        if constexpr (sizeof(T) == 2) {
            out[i] =
                accumulate ? saturate<int16_t>(int64_t{out[i]} + float_to_s16(w)) : float_to_s16(w);
        } else if (format == AUDIO_FORMAT_PCM_8_24_BIT) {
            // This format accumulates by wrapping modulo 2^32, unlike the other two integer
            // formats, which saturate. The addition is unsigned because signed overflow is
            // undefined: 0x7fffffff + 1 becomes 0x80000000, the most negative int32_t.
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

// Lengths 0 to 19 give the empty block and every remainder for groups of 4, 8 or 16 samples, with
// and without a full group before it; 2400 divides evenly by all three.
std::vector<size_t> lengths() {
    std::vector<size_t> n;
    for (size_t i = 0; i <= 19; ++i) n.push_back(i);
    n.push_back(2400);
    return n;
}

template <typename T>
void check_integer_output(audio_format_t format) {
    // Seeding from the format makes a failure repeatable. The generator runs on across lengths and
    // modes, so each block gets different data.
    std::mt19937 rng(static_cast<unsigned>(format));
    for (bool accumulate : {false, true}) {
        for (size_t n : lengths()) {
            SCOPED_TRACE(testing::Message() << n << " samples, accumulate " << accumulate);
            const std::vector<float> work = work_samples(rng, n);
            std::vector<T> out = host_samples<T>(rng, n);
            // Must be computed before write_output overwrites out. When replacing, the old host
            // samples in out also help to reveal a sample that was never written.
            const std::vector<T> expected = expected_output(out, work, format, accumulate);
            write_output(out.data(), work.data(), n, format, accumulate);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(out[i], expected[i]) << "sample " << i << " w " << work[i];
            }
        }
    }
}

TEST(VectorOutputStage, Pcm16) {
    // T has to match the sample width of the format, because expected_output chooses by the size
    // of T first and looks at the format only for 32-bit samples.
    check_integer_output<int16_t>(AUDIO_FORMAT_PCM_16_BIT);
}
TEST(VectorOutputStage, Q8_23) {
    check_integer_output<int32_t>(AUDIO_FORMAT_PCM_8_24_BIT);
}
TEST(VectorOutputStage, Pcm32) {
    check_integer_output<int32_t>(AUDIO_FORMAT_PCM_32_BIT);
}

// Stricter than ==, which would accept -0.0 for 0.0 and would refuse a NaN compared with itself.
bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(VectorOutputStage, FloatAccumulateLimitsAndLetsNanThrough) {
    std::mt19937 rng(5);
    for (size_t n : lengths()) {
        const std::vector<float> work = work_samples(rng, n);
        std::vector<float> out = work_samples(rng, n);
        std::vector<float> expected = out;
        // The limit acts on the finished sum, not on the addends. Both buffers hold special
        // values, so infinities of opposite sign can meet and give NaN.
        for (size_t i = 0; i < n; ++i) expected[i] = limit_sample(expected[i] + work[i]);
        write_output(out.data(), work.data(), n, AUDIO_FORMAT_PCM_FLOAT, true);
        for (size_t i = 0; i < n; ++i) {
            // Two NaN count as equal whatever their bits, since which operand's payload survives
            // an addition is not fixed.
            ASSERT_TRUE(same_bits(out[i], expected[i]) || (isnan(out[i]) && isnan(expected[i])))
                << n << " samples, sample " << i;
        }
    }
}

// The input conversion, one sample at a time: the integer converted to float, times the
// format's power of two.
template <typename T>
void check_input_conversion(audio_format_t format, float scale) {
    std::mt19937 rng(static_cast<unsigned>(format) + 40u);
    for (bool in_place : {false, true}) {
        for (size_t n : lengths()) {
            SCOPED_TRACE(testing::Message() << n << " samples, in place " << in_place);
            const std::vector<T> host = host_samples<T>(rng, n);
            std::vector<float> expected(n);
            // Scaling by a power of two is exact here, so only the integer-to-float step can
            // round. The 32-bit 2147483647 becomes 2147483648.0f and, times 2^-31, exactly 1.0; a
            // 16-bit 32767 converts without loss.
            for (size_t i = 0; i < n; ++i) expected[i] = static_cast<float>(host[i]) * scale;

            // The spare element keeps data() pointing at real storage when n is 0.
            std::vector<float> buffer(n + 1);
            if (in_place) {
                // The integers are packed at the front of the float buffer. With 16-bit input the
                // output outgrows its source: float 1 covers bytes 4 to 7, where samples 2 and 3
                // still lie, so a plain ascending conversion would destroy input it has yet to
                // read. The guard avoids handing memcpy the possibly null data() of an empty
                // vector.
                if (n > 0) std::memcpy(buffer.data(), host.data(), n * sizeof(T));
                memcpy_by_audio_format(buffer.data(), AUDIO_FORMAT_PCM_FLOAT, buffer.data(), format,
                                       n);
            } else {
                memcpy_by_audio_format(buffer.data(), AUDIO_FORMAT_PCM_FLOAT, host.data(), format,
                                       n);
            }
            for (size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(same_bits(buffer[i], expected[i])) << "sample " << i;
            }
        }
    }
}

TEST(VectorInputConversion, Pcm16) {
    check_input_conversion<int16_t>(AUDIO_FORMAT_PCM_16_BIT, 0x1p-15f);
}
TEST(VectorInputConversion, Q8_23) {
    // With 23 fraction bits the integer range reaches about 256 either way, so results here go far
    // beyond full scale and must not be limited.
    check_input_conversion<int32_t>(AUDIO_FORMAT_PCM_8_24_BIT, 0x1p-23f);
}
TEST(VectorInputConversion, Pcm32) {
    check_input_conversion<int32_t>(AUDIO_FORMAT_PCM_32_BIT, 0x1p-31f);
}

// The fade ramps as written one frame at a time.
void rampdown_one_by_one(float *buffer, int frames) {
    if (frames < 1) return;
    // The fade lasts at most kFadeOutMaxFrames; in a longer block the gain reaches the floor there
    // and the remaining frames are multiplied by zero.
    const float step = 1.0f / static_cast<float>(std::min(frames, kFadeOutMaxFrames));
    float gain = 1.0f;
    for (int k = 0; k < frames; ++k) {
        // The gain drops before it is used, so 4 frames within the cap get 0.75, 0.5, 0.25 and 0.
        // It is accumulated rather than computed as k * step, because the rounding of each
        // subtraction is part of the expected bits.
        gain -= step;
        if (gain < 0.0f) gain = 0.0f;
        buffer[2 * k] = limit_sample(buffer[2 * k] * gain);
        buffer[2 * k + 1] = limit_sample(buffer[2 * k + 1] * gain);
    }
}

void rampup_one_by_one(float *buffer, int frames) {
    if (frames < 1) return;
    const float step = 1.0f / static_cast<float>(frames);
    float gain = 0.0f;
    for (int k = 0; k < frames; ++k) {
        // Here the gain is used before it moves, the reverse of the ramp down: 4 frames get 0,
        // 0.25, 0.5 and 0.75, and full gain is not reached inside the block.
        const float left = buffer[2 * k] * gain;
        const float right = buffer[2 * k + 1] * gain;
        gain += step;
        // Repeated addition of a rounded step can overshoot slightly, so the gain is held at 1.
        if (gain > 1.0f) gain = 1.0f;
        buffer[2 * k] = limit_sample(left);
        buffer[2 * k + 1] = limit_sample(right);
    }
}

TEST(VectorRamps, MatchTheFrameByFrameRamps) {
    std::mt19937 rng(11);
    std::vector<int> frame_counts = {1, 2, 3, 4, 5, 7, 479, 480, 481, 1200, 1201};
    for (int frames : frame_counts) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        // Two samples per frame, left and right interleaved. The block stays constant so that both
        // directions start from the same input.
        const std::vector<float> block = work_samples(rng, 2 * static_cast<size_t>(frames));
        for (bool down : {true, false}) {
            std::vector<float> got = block, expected = block;
            if (down) {
                rampdown_stereo_float(got.data(), frames);
                rampdown_one_by_one(expected.data(), frames);
            } else {
                rampup_stereo_float(got.data(), frames);
                rampup_one_by_one(expected.data(), frames);
            }
            for (size_t i = 0; i < got.size(); ++i) {
                // An infinity times a zero gain, as in the first frame of a ramp up, is NaN, so
                // the comparison has to allow NaN on both sides.
                ASSERT_TRUE(same_bits(got[i], expected[i]) || (isnan(got[i]) && isnan(expected[i])))
                    << (down ? "down" : "up") << " sample " << i;
            }
        }
    }
}

}  // namespace
