// Output stage conversions, one work sample at a time: rounding, limits and saturation of each
// format, replacing and accumulating.
#include "frame/convert.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace {

// Table-driven checks of write_output: each row gives one float sample, the target format, the
// value already in the output and the value expected afterwards. One parameterised test picks an
// output variable of the width the format needs, preloads it, makes the call and compares exactly.
// A separate test covers float replacement over several samples, where ordinary comparison cannot
// tell some values apart.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int64_t kS32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kS32Max = std::numeric_limits<int32_t>::max();

// One sample written over `before`: integer formats carry their values in `*_int`, float in
// `*_float`.
struct ConversionCase {
    const char *name;
    audio_format_t format;
    bool accumulate;
    float work;
    // Preloaded in replace rows too, so a conversion that added where it should overwrite would
    // show whenever this is nonzero. The 64-bit type lets one column serve both integer widths.
    int64_t before_int;
    int64_t expected_int;
    // The defaults let integer rows stop after expected_int; float rows must fill the two integer
    // columns with 0 to reach these.
    float before_float = 0.0f;
    float expected_float = 0.0f;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name rather
// than raw bytes.
std::ostream &operator<<(std::ostream &os, const ConversionCase &c) {
    return os << c.name;
}

// Powers of two are exact in float, so dividing by them keeps ties exact: 2.5f / k2Pow15 scales
// back to precisely 2.5 and really tests the rounding of halves.
constexpr float k2Pow15 = 32768.0f;
constexpr float k2Pow23 = 8388608.0f;
constexpr float k2Pow31 = 2147483648.0f;

// Accumulating rows combine both steps. In "s16 acc above", 0.1 scales to about 3276.8 and rounds
// to 3277; 30000 + 3277 = 33277 is then limited to 32767. NaN gives the upper limit in the 16-bit
// and Q8.23 rows but 0 in the 32-bit one.
const ConversionCase kConversions[] = {
    // 16-bit: scale by 2^15, limit, round half away from zero.
    {"s16 one", AUDIO_FORMAT_PCM_16_BIT, false, 1.0f, 0, 32767},
    {"s16 minus one", AUDIO_FORMAT_PCM_16_BIT, false, -1.0f, 0, -32768},
    {"s16 half lsb", AUDIO_FORMAT_PCM_16_BIT, false, 0.5f / k2Pow15, 0, 1},
    {"s16 minus half lsb", AUDIO_FORMAT_PCM_16_BIT, false, -0.5f / k2Pow15, 0, -1},
    {"s16 2.5 lsb rounds away", AUDIO_FORMAT_PCM_16_BIT, false, 2.5f / k2Pow15, 0, 3},
    {"s16 minus 2.5 lsb rounds away", AUDIO_FORMAT_PCM_16_BIT, false, -2.5f / k2Pow15, 0, -3},
    {"s16 two", AUDIO_FORMAT_PCM_16_BIT, false, 2.0f, 0, 32767},
    {"s16 NaN", AUDIO_FORMAT_PCM_16_BIT, false, kNaN, 0, 32767},
    {"s16 acc plain", AUDIO_FORMAT_PCM_16_BIT, true, 0.5f / k2Pow15, 100, 101},
    {"s16 acc above", AUDIO_FORMAT_PCM_16_BIT, true, 0.1f, 30000, 32767},
    {"s16 acc below", AUDIO_FORMAT_PCM_16_BIT, true, -0.1f, -30000, -32768},
    // Q8.23: scale by 2^23, limit to the nominal range, round half away from zero.
    {"q8.23 two", AUDIO_FORMAT_PCM_8_24_BIT, false, 2.0f, 0, 8388607},
    {"q8.23 minus one", AUDIO_FORMAT_PCM_8_24_BIT, false, -1.0f, 0, -8388608},
    {"q8.23 2.5 lsb rounds away", AUDIO_FORMAT_PCM_8_24_BIT, false, 2.5f / k2Pow23, 0, 3},
    {"q8.23 NaN", AUDIO_FORMAT_PCM_8_24_BIT, false, kNaN, 0, 8388607},
    {"q8.23 acc beyond nominal", AUDIO_FORMAT_PCM_8_24_BIT, true, 1.0f, 8388607, 16777214},
    {"q8.23 acc wraps", AUDIO_FORMAT_PCM_8_24_BIT, true, 1.0f / k2Pow23, kS32Max, kS32Min},
    // 32-bit: limits at +-1.0, else scale by 2^31 and round half away from zero in double.
    {"s32 one", AUDIO_FORMAT_PCM_32_BIT, false, 1.0f, 0, kS32Max},
    {"s32 minus one", AUDIO_FORMAT_PCM_32_BIT, false, -1.0f, 0, kS32Min},
    {"s32 half", AUDIO_FORMAT_PCM_32_BIT, false, 0.5f, 0, 1073741824},
    {"s32 1.5 lsb rounds away", AUDIO_FORMAT_PCM_32_BIT, false, 1.5f / k2Pow31, 0, 2},
    {"s32 minus 1.5 lsb rounds away", AUDIO_FORMAT_PCM_32_BIT, false, -1.5f / k2Pow31, 0, -2},
    {"s32 NaN", AUDIO_FORMAT_PCM_32_BIT, false, kNaN, 0, 0},
    {"s32 acc plain", AUDIO_FORMAT_PCM_32_BIT, true, 0.5f, 1000, 1073742824},
    {"s32 acc above", AUDIO_FORMAT_PCM_32_BIT, true, 0.5f, 2147483000, kS32Max},
    {"s32 acc below", AUDIO_FORMAT_PCM_32_BIT, true, -0.5f, -2147483000, kS32Min},
    // Float: replaced unlimited, accumulated in single precision and limited to +-0.9999.
    {"float replace beyond one", AUDIO_FORMAT_PCM_FLOAT, false, 1.2f, 0, 0, 0.3f, 1.2f},
    {"float acc plain", AUDIO_FORMAT_PCM_FLOAT, true, 0.5f, 0, 0, 0.25f, 0.75f},
    {"float acc above", AUDIO_FORMAT_PCM_FLOAT, true, 0.6f, 0, 0, 0.6f, 0.9999f},
    {"float acc below", AUDIO_FORMAT_PCM_FLOAT, true, -0.6f, 0, 0, -0.6f, -0.9999f},
};

class OutputConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(OutputConversion, WritesTheSampleAsTheFormatSays) {
    const ConversionCase &c = GetParam();
    switch (c.format) {
        case AUDIO_FORMAT_PCM_16_BIT: {
            int16_t out = static_cast<int16_t>(c.before_int);
            write_output(&out, &c.work, 1, c.format, c.accumulate);
            EXPECT_EQ(out, c.expected_int);
            break;
        }
        // Both formats use a 32-bit container, so only c.format separates their scaling and their
        // overflow: Q8.23 sums wrap, 32-bit sums saturate.
        case AUDIO_FORMAT_PCM_8_24_BIT:
        case AUDIO_FORMAT_PCM_32_BIT: {
            int32_t out = static_cast<int32_t>(c.before_int);
            write_output(&out, &c.work, 1, c.format, c.accumulate);
            EXPECT_EQ(out, c.expected_int);
            break;
        }
        default: {
            float out = c.before_float;
            write_output(&out, &c.work, 1, c.format, c.accumulate);
            // Exact equality works because 0.25 + 0.5 is exact in binary and limited results equal
            // the same 0.9999f literal. A NaN row could not pass here, as NaN never equals itself.
            EXPECT_EQ(out, c.expected_float);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputConversion, testing::ValuesIn(kConversions),
                         support::PrintedName());

// Replace mode copies float samples bit for bit, whatever they hold.
TEST(OutputConversion, FloatReplaceIsABitCopy) {
    const float work[] = {-0.0f,
                          3.0e38f,
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(),
                          kNaN,
                          -7.5f};
    float out[6];
    // The fill pattern matches none of the inputs, so a sample left unwritten fails the
    // comparison.
    std::memset(out, 0x5A, sizeof out);
    write_output(out, work, 6, AUDIO_FORMAT_PCM_FLOAT, false);
    // Compares bytes because == would accept 0.0f for -0.0f and reject a correctly copied NaN.
    EXPECT_EQ(std::memcmp(out, work, sizeof out), 0);
}

}  // namespace
