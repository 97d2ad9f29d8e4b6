// The four sample formats through a host's buffer: what each holds comes back exactly, and what
// it cannot hold is rounded and saturated as the host hands the effect its input.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/bits.h"
#include "tesk_host/format.h"

namespace {

using tesk::host::Format;
using tesk::host::SampleBuffer;

struct Conversion {
    double in;
    double out;  // what comes back
};

struct FormatCase {
    Format format;
    std::vector<Conversion> conversions;
};

TEST(SampleBuffer, EveryFormatRoundTripsWhatItHoldsAndSaturatesTheRest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FormatCase cases[] = {
        {Format::Float,
         {{0.25, 0.25}, {-1.5, -1.5}, {1e-40, static_cast<double>(1e-40f)}, {0.1, double(0.1f)}}},
        {Format::S16,
         {{0.5, 0.5},
          {-1.0, -1.0},
          {1.0, 32767.0 / 32768.0},
          {-2.0, -1.0},
          {0.5 / 32768.0, 1.0 / 32768.0},  // half away from zero
          {-0.5 / 32768.0, -1.0 / 32768.0},
          {nan, 0.0}}},
        {Format::Q8_23,
         {{3.5, 3.5},
          {-255.0, -255.0},
          {1.0 / 8388608.0, 1.0 / 8388608.0},
          {300.0, 2147483647.0 / 8388608.0},
          {nan, 0.0}}},
        {Format::S32,
         {{0.75, 0.75},
          {-1.0, -1.0},
          {1.0, 2147483647.0 / 2147483648.0},
          {1.5 / 2147483648.0, 2.0 / 2147483648.0},
          {nan, 0.0}}},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(tesk::host::format_name(c.format));
        EXPECT_EQ(tesk::host::format_of(tesk::host::audio_format(c.format)), c.format);
        EXPECT_EQ(tesk::host::parse_format(tesk::host::format_name(c.format)), c.format);
        std::vector<double> in;
        for (const Conversion &conversion : c.conversions) in.push_back(conversion.in);
        // One frame more than the samples: the rest of the buffer is silence.
        SampleBuffer buffer(c.format, in.size() / 2 + 1);
        buffer.load(in);
        std::vector<double> out(buffer.samples(), 99.0);
        buffer.store(out);
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], c.conversions[i].out) << i;
        for (size_t i = in.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0.0) << i;
    }
}

// Float samples in and out of a float buffer are the same bits, NaN payloads and negative zero
// included: the host adds nothing to what it hands on.
TEST(SampleBuffer, FloatIsCopiedBitForBit) {
    const std::vector<float> in = {-0.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::denorm_min(), 3.0e38f};
    SampleBuffer buffer(Format::Float, in.size() / 2);
    buffer.load(in);
    std::vector<float> out(in.size());
    buffer.store(out);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(support::same_bits(out[i], in[i])) << i;
}

}  // namespace
