// process through the library's operation table: argument checks, the work buffer, the gate,
// the result code and the output stage in every format and access mode.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_host.h"
#include "support/case_names.h"

namespace {

using frame_test::address;
using frame_test::run_block;
using host::Effect;

constexpr size_t kFrames = 1200;

// One call as the host makes it, before a fault is put in.
struct Call {
    effect_handle_t self;
    audio_buffer_t in_buffer;
    audio_buffer_t out_buffer;
    audio_buffer_t *in = &in_buffer;
    audio_buffer_t *out = &out_buffer;
};

struct ArgumentCase {
    const char *name;
    void (*spoil)(Call &);
};

std::ostream &operator<<(std::ostream &os, const ArgumentCase &c) {
    return os << c.name;
}

const ArgumentCase kArgumentCases[] = {
    {"null_handle", [](Call &c) { c.self = nullptr; }},
    {"null_input_buffer", [](Call &c) { c.in = nullptr; }},
    {"null_output_buffer", [](Call &c) { c.out = nullptr; }},
    {"null_input_data", [](Call &c) { c.in_buffer.raw = nullptr; }},
    {"null_output_data", [](Call &c) { c.out_buffer.raw = nullptr; }},
    {"zero_frames",
     [](Call &c) {
         c.in_buffer.frameCount = 0;
         c.out_buffer.frameCount = 0;
     }},
    {"output_frames_differ", [](Call &c) { c.out_buffer.frameCount += 1; }},
    {"frames_beyond_int_samples",
     [](Call &c) {
         c.in_buffer.frameCount = 0x40000000;
         c.out_buffer.frameCount = 0x40000000;
     }},
};

class ProcessArguments : public testing::TestWithParam<ArgumentCase> {};

// Each fault is refused before anything is read, written, resized or logged. The faulty call
// uses another block size than the first call, so a late check would show in frame_count.
TEST_P(ProcessArguments, RefusedWithNothingChanged) {
    auto effect = Effect::configured();
    auto first = host::sine(kFrames, 1000, 48000, 0.5f);
    std::vector<float> first_out(first.size());
    ASSERT_EQ(effect->process(first, first_out), 0);
    const tesk_eq_context_t &ctx = *effect->context();
    const float *work_buffer = ctx.work_buffer;
    const int32_t loops = ctx.stat_loops;

    constexpr size_t kOther = 600;
    constexpr float kGuard = 12345.0f;
    auto in = host::sine(kOther, 1000, 48000, 0.5f);
    std::vector<float> out(2 * (kOther + 1), kGuard);
    Call call{effect->handle(), {kOther, {in.data()}}, {kOther, {out.data()}}};
    GetParam().spoil(call);

    host::LogCapture log;
    EXPECT_EQ((*effect->handle())->process(call.self, call.in, call.out), -22);
    EXPECT_EQ(log.stop(), "");
    EXPECT_EQ(ctx.frame_count, kFrames);
    EXPECT_EQ(ctx.work_buffer, work_buffer);
    EXPECT_EQ(ctx.stat_loops, loops);
    for (float v : out) ASSERT_EQ(v, kGuard);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessArguments, testing::ValuesIn(kArgumentCases),
                         support::PrintedName());

// The first call sizes the work buffer, also for the default 1200 frames; the same size again
// keeps it, another size resizes it. The line shows the output access mode.
TEST(ProcessWorkBuffer, SizedOnTheFirstCallAndOnEveryChange) {
    for (uint8_t access : {EFFECT_BUFFER_ACCESS_WRITE, EFFECT_BUFFER_ACCESS_ACCUMULATE}) {
        SCOPED_TRACE(testing::Message() << "access mode " << int{access});
        auto effect = Effect::configured(48000, AUDIO_FORMAT_PCM_FLOAT, access);
        const std::string p = address(effect->context());
        const std::string mode = ", accessMode " + std::to_string(access);

        auto first = run_block(*effect, host::sine(kFrames, 1000, 48000, 0.5f));
        EXPECT_EQ(first.lines, std::vector<std::string>{p + " numFrames change to 1200" + mode});
        const float *work_buffer = effect->context()->work_buffer;
        ASSERT_NE(work_buffer, nullptr);

        auto second = run_block(*effect, host::sine(kFrames, 1000, 48000, 0.5f));
        EXPECT_TRUE(second.lines.empty());
        EXPECT_EQ(effect->context()->work_buffer, work_buffer);

        auto shorter = run_block(*effect, host::sine(480, 1000, 48000, 0.5f));
        EXPECT_EQ(shorter.lines, std::vector<std::string>{p + " numFrames change to 480" + mode});
        EXPECT_EQ(effect->context()->frame_count, 480u);
    }
}

// Samples the output stage must neither limit nor alter in float replace mode.
std::vector<float> unusual_samples() {
    std::vector<float> in = host::sine(kFrames, 1000, 48000, 0.5f);
    const float specials[] = {1.5f,    -2.0f,
                              3.0e38f, -std::numeric_limits<float>::infinity(),
                              -0.0f,   std::numeric_limits<float>::denorm_min(),
                              1.2f,    std::numeric_limits<float>::quiet_NaN()};
    std::copy(std::begin(specials), std::end(specials), in.begin());
    return in;
}

struct GateCase {
    const char *name;
    std::unique_ptr<Effect> (*make)();
    int32_t result;
};

std::ostream &operator<<(std::ostream &os, const GateCase &c) {
    return os << c.name;
}

const GateCase kClosedGates[] = {
    {"never_configured", [] { return std::make_unique<Effect>(); }, -61},
    {"configured_not_enabled",
     [] {
         auto e = std::make_unique<Effect>();
         e->set_config(host::stream_config(48000));
         return e;
     },
     -61},
    {"disabled",
     [] {
         auto e = Effect::configured();
         e->disable();
         return e;
     },
     -61},
    {"enabled_in_call_mode",
     [] {
         auto e = Effect::configured();
         e->set_audio_mode(AUDIO_MODE_IN_CALL);
         return e;
     },
     0},
};

class ProcessClosedGate : public testing::TestWithParam<GateCase> {};

// With processing 0 the block passes as converted, bit for bit, the result says whether the
// effect is enabled, and neither the silence, pause nor timing state moves.
TEST_P(ProcessClosedGate, PassesTheBlockThroughAndHoldsTheState) {
    auto effect = GetParam().make();
    ASSERT_EQ(effect->context()->processing, 0);
    ASSERT_EQ(effect->pause(), 0);

    auto in = unusual_samples();
    auto block = run_block(*effect, in, 7.0f);
    EXPECT_EQ(block.result, GetParam().result);
    EXPECT_EQ(std::memcmp(block.out.data(), in.data(), in.size() * sizeof(float)), 0);

    for (int i = 0; i < 6; ++i) {
        auto silent = run_block(*effect, std::vector<float>(2 * kFrames, 0.0f), 7.0f);
        EXPECT_EQ(silent.result, GetParam().result);
        ASSERT_EQ(silent.out, std::vector<float>(2 * kFrames, 0.0f));
    }
    const tesk_eq_context_t &ctx = *effect->context();
    EXPECT_EQ(ctx.silent_frames, 0);
    EXPECT_EQ(ctx.mute_state, TESK_EQ_MUTE_SOUNDING);
    EXPECT_EQ(ctx.vol_state, TESK_EQ_VOL_FADE_OUT_DUE);
    EXPECT_EQ(ctx.stat_loops, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessClosedGate, testing::ValuesIn(kClosedGates),
                         support::PrintedName());

// Enabled with all gains at 0 dB the equaliser leaves the block as it is, and float replace mode
// writes it unlimited.
TEST(ProcessOpenGate, ZeroGainsWriteTheBlockUnlimited) {
    auto effect = Effect::configured();
    ASSERT_EQ(effect->context()->processing, 1);
    auto in = unusual_samples();
    auto block = run_block(*effect, in, 7.0f);
    EXPECT_EQ(block.result, 0);
    EXPECT_EQ(std::memcmp(block.out.data(), in.data(), in.size() * sizeof(float)), 0);
    EXPECT_EQ(effect->context()->stat_loops, 1);
}

// A float block that replaces the output is read from the input buffer and its result formed in
// the output buffer. Out of place (the input left as it was), in place and in accumulate mode on
// one shared buffer the output is the same through every state of the stream, those in which
// the equaliser writes the block and those in which it does not: no gains yet, the fade-in of
// the first gains, steady blocks, a gain change, a pause, silence muting and back, gains all
// zero, processing switched off. The context keeps its own work buffer.
TEST(ProcessOpenGate, FloatReplaceGivesTheSameBlocksInAndOutOfPlace) {
    enum class Before { Nothing, Gains, OtherGains, ZeroGains, Pause, Disable };
    struct Block {
        Before before;
        bool silent;
    };
    constexpr Block N{Before::Nothing, false};
    constexpr Block Z{Before::Nothing, true};
    const Block script[] = {N,
                            {Before::Gains, false},
                            N,
                            N,
                            {Before::OtherGains, false},
                            N,
                            {Before::Pause, false},
                            N,
                            N,
                            N,
                            N,
                            Z,
                            Z,
                            Z,
                            Z,
                            Z,
                            Z,
                            N,
                            {Before::ZeroGains, false},
                            N,
                            {Before::Disable, false},
                            N};
    const host::Gains gains = {6.0f, 4.5f, 3.0f, 1.5f, -1.0f, -2.0f, 1.0f, 2.5f, 4.0f, 5.5f};
    const host::Gains other = {-3.0f, 2.0f, 5.0f, 0.0f, 1.0f, 3.5f, -4.0f, 0.0f, 2.0f, 6.0f};

    auto out_of_place = Effect::configured();
    auto in_place = Effect::configured();
    auto shared =
        Effect::configured(48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE);
    Effect *const effects[] = {out_of_place.get(), in_place.get(), shared.get()};
    const float *work_buffer = nullptr;
    for (size_t block = 0; block < std::size(script); ++block) {
        SCOPED_TRACE(block);
        for (Effect *e : effects) {
            switch (script[block].before) {
                case Before::Nothing: break;
                case Before::Gains: ASSERT_EQ(e->set_gains(gains), 0); break;
                case Before::OtherGains: ASSERT_EQ(e->set_gains(other), 0); break;
                case Before::ZeroGains: ASSERT_EQ(e->set_gains({}), 0); break;
                case Before::Pause: ASSERT_EQ(e->pause(), 0); break;
                case Before::Disable: ASSERT_EQ(e->disable(), 0); break;
            }
        }
        const std::vector<float> in = script[block].silent
                                          ? std::vector<float>(2 * kFrames, 0.0f)
                                          : host::sine(kFrames, 300.0 + 40.0 * block, 48000, 0.9f);
        std::vector<float> source = in;
        std::vector<float> out(in.size(), 7.0f);
        const int32_t result = out_of_place->process(source, out);
        ASSERT_EQ(memcmp(source.data(), in.data(), in.size() * sizeof(float)), 0);
        std::vector<float> same = in;
        ASSERT_EQ(in_place->process(same, same), result);
        std::vector<float> accumulated = in;
        ASSERT_EQ(shared->process(accumulated, accumulated), result);
        ASSERT_EQ(memcmp(same.data(), out.data(), out.size() * sizeof(float)), 0);
        ASSERT_EQ(memcmp(accumulated.data(), out.data(), out.size() * sizeof(float)), 0);
        if (block == 0) work_buffer = in_place->context()->work_buffer;
        ASSERT_NE(in_place->context()->work_buffer, nullptr);
        EXPECT_EQ(in_place->context()->work_buffer, work_buffer);
    }
    EXPECT_EQ(out_of_place->context()->processing, 0);
}

// The output stage end to end: a sample read in the format, written back replacing or added to
// what the output holds. Accumulation needs separate buffers; on one shared buffer it replaces.
struct OutputCase {
    audio_format_t format;
    double in;
    double before;
};

enum class Access { Write, Accumulate, AccumulateShared };

std::ostream &operator<<(std::ostream &os, const OutputCase &c) {
    return os << support::format_name(c.format) << ", in " << c.in << ", out before " << c.before;
}

std::ostream &operator<<(std::ostream &os, Access a) {
    static const char *const kNames[] = {"write", "accumulate", "accumulate shared"};
    return os << kNames[static_cast<int>(a)];
}

size_t sample_bytes(audio_format_t format) {
    return format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4;
}

void put(std::vector<uint8_t> &buf, audio_format_t format, size_t i, double v) {
    if (format == AUDIO_FORMAT_PCM_16_BIT) {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(buf.data() + 2 * i, &s, 2);
    } else if (format == AUDIO_FORMAT_PCM_FLOAT) {
        const auto f = static_cast<float>(v);
        std::memcpy(buf.data() + 4 * i, &f, 4);
    } else {
        const auto s = static_cast<int32_t>(v);
        std::memcpy(buf.data() + 4 * i, &s, 4);
    }
}

double get(const std::vector<uint8_t> &buf, audio_format_t format, size_t i) {
    if (format == AUDIO_FORMAT_PCM_16_BIT) {
        int16_t s;
        std::memcpy(&s, buf.data() + 2 * i, 2);
        return s;
    }
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
        float f;
        std::memcpy(&f, buf.data() + 4 * i, 4);
        return f;
    }
    int32_t s;
    std::memcpy(&s, buf.data() + 4 * i, 4);
    return s;
}

class ProcessOutputStage : public testing::TestWithParam<std::tuple<OutputCase, Access>> {};

TEST_P(ProcessOutputStage, ReplacesOrAccumulates) {
    const auto [c, access] = GetParam();
    auto effect = Effect::configured(
        48000, c.format,
        access == Access::Write ? EFFECT_BUFFER_ACCESS_WRITE : EFFECT_BUFFER_ACCESS_ACCUMULATE);
    const size_t samples = 2 * kFrames;
    std::vector<uint8_t> in(samples * sample_bytes(c.format));
    std::vector<uint8_t> out(in.size());
    for (size_t i = 0; i < samples; ++i) {
        put(in, c.format, i, c.in);
        put(out, c.format, i, c.before);
    }
    const bool shared = access == Access::AccumulateShared;
    EXPECT_EQ(effect->process(in.data(), shared ? in.data() : out.data(), kFrames), 0);
    const std::vector<uint8_t> &written = shared ? in : out;
    const double expected = access == Access::Accumulate ? c.in + c.before : c.in;
    for (size_t i = 0; i < samples; ++i) ASSERT_EQ(get(written, c.format, i), expected) << i;
}

std::string output_case_name(
    const testing::TestParamInfo<std::tuple<OutputCase, Access>> &test_info) {
    static const char *const kAccessNames[] = {"write", "accumulate", "accumulate_shared"};
    return std::string(support::format_name(std::get<0>(test_info.param).format)) + "_" +
           kAccessNames[static_cast<int>(std::get<1>(test_info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessOutputStage,
    testing::Combine(testing::Values(OutputCase{AUDIO_FORMAT_PCM_16_BIT, 1000, 2000},
                                     OutputCase{AUDIO_FORMAT_PCM_8_24_BIT, 1000, 2000},
                                     OutputCase{AUDIO_FORMAT_PCM_32_BIT, 1 << 20, 1 << 21},
                                     OutputCase{AUDIO_FORMAT_PCM_FLOAT, 0.25, 0.5}),
                     testing::Values(Access::Write, Access::Accumulate, Access::AccumulateShared)),
    output_case_name);

}  // namespace
