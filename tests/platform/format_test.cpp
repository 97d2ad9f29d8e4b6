/*
 * Checks memcpy_by_audio_format against known results: single samples turned into float at the
 * edges of each range, blocks widened in place and between buffers, same-format copies, and format
 * pairs it must refuse. le16 and le32 lay samples out low byte first, and ramp uses them to build
 * a block together with the floats it must become. Destinations start out filled with a marker,
 * -99.0f or 0xAA, so a skipped or surplus write shows. NDEBUG selects which of the two tests for
 * refused pairs is compiled.
 */
#include <audio_utils/format.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/case_names.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes le16(int16_t value) {
    // Going through the unsigned type makes the shift work on the plain bit pattern: -32768
    // becomes 0x8000 and is stored as 0x00, 0x80.
    const auto bits = static_cast<uint16_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
}

Bytes le32(uint32_t bits) {
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

struct ToFloatCase {
    const char *label;
    audio_format_t format;
    // One sample in memory order; its length must match the width of the format, since the test
    // converts with a count of 1.
    Bytes sample;
    float expected;
};

TEST(MemcpyByAudioFormat, ConvertsEachSampleToFloatExactly) {
    // A float keeps 24 significant bits, so wider samples are rounded, with ties going to the even
    // neighbour. For Q8.23, 2^24+1 lies midway between 2^24 and 2^24+2 and drops to 2.0, while
    // 2^24+3 rises to 2^24+4, which is 2.0 + 2^-21. Just below 2^31 floats are 128 apart, so
    // 0x7FFFFFC0 is the midpoint that rounds up to 1.0 and 0x7FFFFFBF, one less, falls to
    // 0x7FFFFF80, or 1 - 2^-24.
    const ToFloatCase cases[] = {
        {"16-bit -32768", AUDIO_FORMAT_PCM_16_BIT, le16(-32768), -1.0f},
        {"16-bit 32767", AUDIO_FORMAT_PCM_16_BIT, le16(32767), 32767.0f / 32768.0f},
        {"16-bit 1", AUDIO_FORMAT_PCM_16_BIT, le16(1), 0x1p-15f},
        {"16-bit -1", AUDIO_FORMAT_PCM_16_BIT, le16(-1), -0x1p-15f},
        {"Q8.23 1.0", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x00800000), 1.0f},
        {"Q8.23 -1.0", AUDIO_FORMAT_PCM_8_24_BIT, le32(0xFF800000), -1.0f},
        {"Q8.23 largest nominal", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x007FFFFF), 1.0f - 0x1p-23f},
        {"Q8.23 upper bits kept", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x7F000000), 254.0f},
        {"Q8.23 0x7FFFFFFF", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x7FFFFFFF), 256.0f},
        {"Q8.23 2^24+1 tie to even below", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x01000001), 2.0f},
        {"Q8.23 2^24+3 tie to even above", AUDIO_FORMAT_PCM_8_24_BIT, le32(0x01000003),
         2.0f + 0x1p-21f},
        {"32-bit 0x7FFFFFFF", AUDIO_FORMAT_PCM_32_BIT, le32(0x7FFFFFFF), 1.0f},
        {"32-bit 0x80000000", AUDIO_FORMAT_PCM_32_BIT, le32(0x80000000), -1.0f},
        {"32-bit 0x40000000", AUDIO_FORMAT_PCM_32_BIT, le32(0x40000000), 0.5f},
        {"32-bit 1", AUDIO_FORMAT_PCM_32_BIT, le32(1), 0x1p-31f},
        {"32-bit below the tie rounds down", AUDIO_FORMAT_PCM_32_BIT, le32(0x7FFFFFBF),
         1.0f - 0x1p-24f},
        {"32-bit tie rounds to even", AUDIO_FORMAT_PCM_32_BIT, le32(0x7FFFFFC0), 1.0f},
        {"8-bit 0", AUDIO_FORMAT_PCM_8_BIT, {0}, -1.0f},
        {"8-bit 128", AUDIO_FORMAT_PCM_8_BIT, {128}, 0.0f},
        {"8-bit 129", AUDIO_FORMAT_PCM_8_BIT, {129}, 0x1p-7f},
        {"8-bit 255", AUDIO_FORMAT_PCM_8_BIT, {255}, 127.0f / 128.0f},
        {"packed 24 most negative", AUDIO_FORMAT_PCM_24_BIT_PACKED, {0x00, 0x00, 0x80}, -1.0f},
        {"packed 24 largest", AUDIO_FORMAT_PCM_24_BIT_PACKED, {0xFF, 0xFF, 0x7F}, 1.0f - 0x1p-23f},
        {"packed 24 -1", AUDIO_FORMAT_PCM_24_BIT_PACKED, {0xFF, 0xFF, 0xFF}, -0x1p-23f},
        {"packed 24 low byte first", AUDIO_FORMAT_PCM_24_BIT_PACKED, {0x01, 0x00, 0x00}, 0x1p-23f},
        {"packed 24 high byte last", AUDIO_FORMAT_PCM_24_BIT_PACKED, {0x00, 0x00, 0x40}, 0.5f},
    };
    for (const ToFloatCase &c : cases) {
        float result = -99.0f;
        memcpy_by_audio_format(&result, AUDIO_FORMAT_PCM_FLOAT, c.sample.data(), c.format, 1);
        // Compared with plain equality, not a tolerance, because a result one float step away
        // would mean wrong scaling or rounding.
        EXPECT_EQ(result, c.expected) << c.label;
    }
}

// A block of samples 0, 1, ..., count - 1 scaled to the top of each format, with the float
// value each of them stands for.
struct Block {
    Bytes samples;
    std::vector<float> expected;
};

// Each pass appends one sample's bytes and its expected float, so both vectors describe the same
// samples in the same order. The multipliers keep the 37 samples used here inside every format's
// range: 16-bit reaches 18000, 8-bit runs from 110 to 146, and packed 24-bit reaches 1260000.
Block ramp(audio_format_t format, size_t count) {
    Block block;
    for (size_t i = 0; i < count; ++i) {
        // Centres the ramp on zero so that both signs occur: a count of 37 gives steps from -18 to
        // 18. The casts come before the subtraction because size_t would wrap around for the first
        // half.
        const auto step = static_cast<int32_t>(i) - static_cast<int32_t>(count / 2);
        Bytes sample;
        switch (format) {
            case AUDIO_FORMAT_PCM_16_BIT:
                sample = le16(static_cast<int16_t>(step * 1000));
                block.expected.push_back(static_cast<float>(step * 1000) / 32768.0f);
                break;
            case AUDIO_FORMAT_PCM_8_BIT:
                sample = {static_cast<uint8_t>(128 + step)};
                block.expected.push_back(static_cast<float>(step) / 128.0f);
                break;
            default:  // AUDIO_FORMAT_PCM_24_BIT_PACKED
                sample = le32(static_cast<uint32_t>(step * 70000));
                // Drops the top byte, which is last in low-byte-first order and only repeats the
                // sign here. A step of -1 gives -70000, or 0xFFFEEE90, stored as 0x90, 0xEE, 0xFE
                // once 0xFF is gone.
                sample.pop_back();
                block.expected.push_back(static_cast<float>(step * 70000) / 8388608.0f);
                break;
        }
        block.samples.insert(block.samples.end(), sample.begin(), sample.end());
    }
    return block;
}

// Runs with formats whose samples take fewer bytes than a float, so the output is longer than the
// input.
class WideningTest : public testing::TestWithParam<support::Format> {};

TEST_P(WideningTest, InPlaceGivesEverySampleOnce) {
    constexpr size_t kCount = 37;
    const Block block = ramp(GetParam().value, kCount);
    std::vector<float> buffer(kCount, -99.0f);
    std::memcpy(buffer.data(), block.samples.data(), block.samples.size());
    // Source and destination start at the same address, so a plain front-to-back loop would
    // destroy its own input: writing float 0 covers bytes 0 to 3, which still hold 16-bit sample
    // 1. The block matches only if each sample is read before a float lands on it.
    memcpy_by_audio_format(buffer.data(), AUDIO_FORMAT_PCM_FLOAT, buffer.data(), GetParam().value,
                           kCount);
    EXPECT_EQ(buffer, block.expected);
}

TEST_P(WideningTest, SeparateBuffersConvertCountSamplesOnly) {
    constexpr size_t kCount = 37;
    const Block block = ramp(GetParam().value, kCount);
    // The extra element is a guard that must still hold -99.0f after exactly kCount samples are
    // converted.
    std::vector<float> buffer(kCount + 1, -99.0f);
    memcpy_by_audio_format(buffer.data(), AUDIO_FORMAT_PCM_FLOAT, block.samples.data(),
                           GetParam().value, kCount);
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.end() - 1), block.expected);
    EXPECT_EQ(buffer.back(), -99.0f);
}

// ramp needs a branch for each format listed here, as its default branch lays out packed 24-bit
// samples whatever the format is.
INSTANTIATE_TEST_SUITE_P(NarrowFormats, WideningTest,
                         testing::Values(support::Format{AUDIO_FORMAT_PCM_16_BIT},
                                         support::Format{AUDIO_FORMAT_PCM_8_BIT},
                                         support::Format{AUDIO_FORMAT_PCM_24_BIT_PACKED}),
                         support::PrintedName());

TEST(MemcpyByAudioFormat, SameFormatCopiesCountSamplesBitForBit) {
    constexpr size_t kCount = 5;
    const audio_format_t formats[] = {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_BIT,
                                      AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_8_24_BIT,
                                      AUDIO_FORMAT_PCM_FLOAT,  AUDIO_FORMAT_PCM_24_BIT_PACKED};
    for (const audio_format_t format : formats) {
        const size_t bytes = kCount * audio_bytes_per_sample(format);
        Bytes source(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            // Includes float NaN and denormal patterns, which a copy must keep.
            source[i] = static_cast<uint8_t>(0xFF - 7 * i);
        }
        // The four extra bytes catch a copy that runs past kCount samples, for instance one that
        // moves four bytes per sample for the packed format, where 15 are due in total.
        Bytes destination(bytes + 4, 0xAA);
        memcpy_by_audio_format(destination.data(), format, source.data(), format, kCount);
        EXPECT_EQ(Bytes(destination.begin(), destination.begin() + bytes), source) << format;
        EXPECT_EQ(Bytes(destination.begin() + bytes, destination.end()), Bytes(4, 0xAA)) << format;
    }
}

#ifdef NDEBUG
TEST(MemcpyByAudioFormat, UnsupportedPairWritesNothing) {
    struct Pair {
        audio_format_t dst;
        audio_format_t src;
    };
    // The last two pairs have equal formats yet must still be refused, so equality alone is not
    // enough to allow a copy.
    const Pair pairs[] = {
        {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_FLOAT},
        {AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_16_BIT},
        {AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_DEFAULT},
        {AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_INVALID},
        {AUDIO_FORMAT_DEFAULT, AUDIO_FORMAT_DEFAULT},
        {AUDIO_FORMAT_INVALID, AUDIO_FORMAT_INVALID},
    };
    const Bytes source(16, 0x11);
    for (const Pair &pair : pairs) {
        Bytes destination(16, 0xAA);
        memcpy_by_audio_format(destination.data(), pair.dst, source.data(), pair.src, 4);
        EXPECT_EQ(destination, Bytes(16, 0xAA)) << pair.dst << " from " << pair.src;
    }
}
#else
TEST(MemcpyByAudioFormatDeathTest, UnsupportedPairAsserts) {
    const Bytes source(8, 0x11);
    Bytes destination(8, 0xAA);
    // EXPECT_DEATH makes the call in a child process and searches its standard error for the text,
    // so the assertion message has to contain "unsupported pair".
    EXPECT_DEATH(memcpy_by_audio_format(destination.data(), AUDIO_FORMAT_PCM_16_BIT, source.data(),
                                        AUDIO_FORMAT_PCM_FLOAT, 4),
                 "unsupported pair");
}
#endif

}  // namespace
