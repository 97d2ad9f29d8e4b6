// The AIDL library and the legacy library of the same build, given the same commands and the
// same float input, produce the same output bits: one engine behind two front doors. The AIDL
// side runs through the factory's entry points and the real queues; the legacy side is driven
// as the framework drives a legacy effect.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <variant>

#include <gtest/gtest.h>

#include "support/aidl_host.h"
#include "support/legacy_driver.h"

namespace {

using namespace aidl_host;
using ::aidl::android::media::audio::common::AudioMode;

struct Signal {
    int blocks;
};
struct Silence {
    int blocks;
};
struct SetGains {
    Gains gains;
};
enum class Output { Speaker, Headphone };
struct SetDevice {
    Output device;
};
struct SetMode {
    AudioMode mode;
};
struct Pause {};
struct Start {};
struct Stop {};
using Step = std::variant<Signal, Silence, SetGains, SetDevice, SetMode, Pause, Start, Stop>;

struct Scenario {
    const char *name;
    int rate;
    int frames;
    std::vector<Step> steps;
};

void PrintTo(const Scenario &scenario, std::ostream *os) {
    *os << scenario.name;
}

constexpr Gains kTilt = {6, 4.5f, 3, 1.5f, 0, -1.5f, -3, 0, 3, 6};
constexpr Gains kBass = {12, 9, 6, 2, 0, 0, 0, 0, 0, 0};
constexpr Gains kLoud = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
constexpr Gains kFlat = {};

const Scenario kScenarios[] = {
    {"gains", 48000, 256, {SetGains{kTilt}, Start{}, Signal{24}}},
    {"gain_changes",
     48000,
     256,
     {Start{}, SetGains{kTilt}, Signal{6}, SetGains{kBass}, Signal{6}, SetGains{kFlat}, Signal{6},
      SetGains{kLoud}, Signal{12}}},
    {"speaker",
     48000,
     256,
     {SetDevice{Output::Headphone}, Start{}, SetGains{kBass}, Signal{6}, SetDevice{Output::Speaker},
      Signal{6}, SetDevice{Output::Headphone}, Signal{6}}},
    {"mode_change",
     48000,
     256,
     {Start{}, SetGains{kTilt}, Signal{6}, SetMode{AudioMode::IN_CALL}, Signal{4},
      SetMode{AudioMode::NORMAL}, Signal{8}}},
    {"pause", 48000, 256, {Start{}, SetGains{kTilt}, Signal{4}, Pause{}, Signal{24}}},
    {"silence_muting", 48000, 256, {Start{}, SetGains{kTilt}, Signal{4}, Silence{30}, Signal{10}}},
    {"stop_and_start",
     48000,
     256,
     {Start{}, SetGains{kLoud}, Signal{8}, Stop{}, Signal{6}, Start{}, Signal{10}, Stop{}, Start{},
      Signal{6}}},
    {"blocks_of_441_at_44100",
     44100,
     441,
     {Start{}, SetGains{kTilt}, Signal{10}, SetGains{kBass}, Signal{6}}},
};

// Two channels of tones and noise, loud enough to reach the limiters under boosts.
class Source {
public:
    explicit Source(int rate) : rate_(rate) {}
    std::vector<float> block(int frames, bool silent) {
        std::vector<float> v(size_t(frames) * 2, 0.0f);
        for (int i = 0; i < frames; ++i, ++position_) {
            if (silent) continue;
            const double t = double(position_) / rate_;
            const double tones = 0.3 * std::sin(2 * M_PI * 55 * t) +
                                 0.2 * std::sin(2 * M_PI * 997 * t) +
                                 0.1 * std::sin(2 * M_PI * 7001 * t);
            v[2 * i] = float(tones + 0.05 * noise());
            v[2 * i + 1] = float(0.8 * tones - 0.05 * noise());
        }
        return v;
    }

private:
    double noise() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return double(seed_) / 4294967296.0 - 0.5;
    }
    int rate_;
    int64_t position_ = 0;
    uint32_t seed_ = 12345;
};

// Both sides of one scenario, block by block.
class Pair {
public:
    explicit Pair(const Scenario &s) : frames_(s.frames), source_(s.rate) {
        EXPECT_TRUE(aidl_.open(common(s.rate, s.frames)));
        legacy_ = legacy::open(uint32_t(s.rate));
        EXPECT_NE(nullptr, legacy_);
    }

    void operator()(const SetGains &g) {
        EXPECT_TRUE(aidl_->setParameter(vendor_set(gains_block(g.gains))).isOk());
        EXPECT_TRUE(legacy_->set_gains(g.gains).ok());
    }
    void operator()(const SetDevice &d) {
        const bool speaker = d.device == Output::Speaker;
        const std::vector<AudioDeviceDescription> devices = {
            speaker ? device(AudioDeviceType::OUT_SPEAKER)
                    : device(AudioDeviceType::OUT_HEADPHONE, "analog")};
        EXPECT_TRUE(
            aidl_->setParameter(Parameter::make<Parameter::deviceDescription>(devices)).isOk());
        EXPECT_TRUE(
            legacy_
                ->set_device(speaker ? AUDIO_DEVICE_OUT_SPEAKER : AUDIO_DEVICE_OUT_WIRED_HEADPHONE)
                .ok());
    }
    void operator()(const SetMode &m) {
        EXPECT_TRUE(aidl_->setParameter(Parameter::make<Parameter::mode>(m.mode)).isOk());
        EXPECT_TRUE(legacy_->set_audio_mode(int32_t(m.mode)).ok());
    }
    void operator()(const Pause &) {
        EXPECT_TRUE(aidl_->setParameter(vendor_set(param_block(kParamToPause))).isOk());
        EXPECT_TRUE(legacy_->pause().ok());
    }
    // A legacy effect stopped but not yet finished is restarted from rest by the framework.
    void operator()(const Start &) {
        EXPECT_TRUE(aidl_->command(CommandId::START).isOk());
        if (stopped_ && !finished_) legacy_->reset();
        EXPECT_TRUE(legacy_->enable().ok());
        stopped_ = false;
    }
    void operator()(const Stop &) {
        EXPECT_TRUE(aidl_->command(CommandId::STOP).isOk());
        EXPECT_TRUE(legacy_->disable().ok());
        stopped_ = true;
        finished_ = false;
    }
    void operator()(const Signal &s) { blocks(s.blocks, false); }
    void operator()(const Silence &s) { blocks(s.blocks, true); }

    int compared() const { return compared_; }
    int fading() const { return fading_; }
    bool changed() const { return changed_; }

private:
    void blocks(int count, bool silent) {
        for (int b = 0; b < count && !::testing::Test::HasFatalFailure(); ++b) block(silent);
    }

    void block(bool silent) {
        const std::vector<float> in = source_.block(frames_, silent);
        // A stopped AIDL effect is left out of the chain: the stream passes it untouched.
        std::vector<float> aidl_out = in;
        if (!stopped_) ASSERT_TRUE(aidl_.process(in, &aidl_out));

        // The legacy effect goes on until it says it is finished, then gets its reset.
        std::vector<float> legacy_out = in;
        bool legacy_only = false;
        if (!stopped_ || !finished_) {
            const int32_t result =
                legacy_->process(legacy_out.data(), legacy_out.data(), legacy_out.size() / 2);
            if (stopped_) {
                if (result == -ENODATA) {
                    finished_ = true;
                    legacy_->reset();
                } else {
                    // Its fade-out after a disable, which interface V2 has no way to deliver.
                    legacy_only = true;
                    ++fading_;
                }
            } else {
                ASSERT_EQ(0, result);
            }
        }
        ++block_;
        if (legacy_only) return;
        ASSERT_EQ(legacy_out.size(), aidl_out.size());
        for (size_t i = 0; i < aidl_out.size(); ++i) {
            uint32_t a, l;
            std::memcpy(&a, &aidl_out[i], 4);
            std::memcpy(&l, &legacy_out[i], 4);
            ASSERT_EQ(l, a) << "block " << block_ - 1 << ", sample " << i << ": legacy "
                            << legacy_out[i] << ", AIDL " << aidl_out[i];
        }
        ++compared_;
        changed_ = changed_ || std::memcmp(in.data(), aidl_out.data(), in.size() * 4) != 0;
    }

    int frames_;
    Source source_;
    Effect aidl_;
    std::unique_ptr<tesk::host::Session> legacy_;
    bool stopped_ = true;
    bool finished_ = true;
    int block_ = 0;
    int compared_ = 0;
    int fading_ = 0;
    bool changed_ = false;
};

class BitExact : public ::testing::TestWithParam<Scenario> {};

TEST_P(BitExact, AidlOutputIsTheLegacyOutput) {
    const Scenario &scenario = GetParam();
    Pair pair(scenario);
    ASSERT_FALSE(HasFatalFailure());
    for (const Step &step : scenario.steps) {
        std::visit(pair, step);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_GT(pair.compared(), 0);
    // every scenario has the engine change the stream somewhere, or it would prove nothing
    EXPECT_TRUE(pair.changed());
    // a fade-out after a disable lasts 10 ms
    EXPECT_LE(pair.fading() * scenario.frames, 2 * scenario.rate / 100 + 2 * scenario.frames);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BitExact, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
