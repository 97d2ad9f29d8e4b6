// libtesk_eq_aidl.so as the platform's effect conformance test sees an effect: the descriptor,
// open and close, the state machine and its errors, the common parameters, the vendor
// extension and the data path, all through the factory's entry points and the real queues.
#include <cmath>
#include <cstring>

#include <aidl/android/hardware/audio/effect/Volume.h>
#include <gtest/gtest.h>

#include "support/aidl_host.h"
#include "support/legacy_driver.h"

namespace {

using namespace aidl_host;
using ::aidl::android::hardware::audio::effect::Flags;
using ::aidl::android::hardware::audio::effect::kEventFlagDataMqUpdate;
using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioMode;
using ::aidl::android::media::audio::common::AudioSource;
using ::aidl::android::media::audio::common::PcmType;

// Frames in a block, counted per channel. The queues and the status count samples instead, so a
// stereo block of 256 frames is 512 of them.
constexpr int kFrames = 256;

// Interleaved stereo with a different frequency on each side. The phase starts at zero on each
// call, so two calls with the same arguments give bit-identical blocks, which the tests comparing
// two runs depend on. The last frame of one block does not join up with the first of the next.
std::vector<float> tone(int frames, float amplitude = 0.25f) {
    std::vector<float> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The steps are radians per frame: at 48000 Hz, 0.05 is about 382 Hz on the left and 0.013
        // about 99 Hz on the right.
        v[2 * i] = amplitude * std::sin(0.05f * i);
        v[2 * i + 1] = amplitude * std::sin(0.013f * i);
    }
    return v;
}

// The legacy and the AIDL uuid are unrelated structs, so both are brought to the same text form
// and compared as strings. The 36 characters and the terminating zero fit in the 40 bytes.
std::string text(const effect_uuid_t &u) {
    char s[40];
    std::snprintf(s, sizeof s, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", u.timeLow, u.timeMid,
                  u.timeHiAndVersion, u.clockSeq, u.node[0], u.node[1], u.node[2], u.node[3],
                  u.node[4], u.node[5]);
    return s;
}

// AIDL holds the 16-bit fields in 32-bit signed integers. The masks keep each one to four digits:
// a sign-extended 0xffffb0d8 still prints as b0d8, as the legacy overload prints it.
std::string text(const AudioUuid &u) {
    char s[40];
    std::snprintf(s, sizeof s, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", u.timeLow,
                  u.timeMid & 0xffff, u.timeHiAndVersion & 0xffff, u.clockSeq & 0xffff, u.node[0],
                  u.node[1], u.node[2], u.node[3], u.node[4], u.node[5]);
    return s;
}

// Reads a field in native byte order. The copy avoids a misaligned access through a cast pointer.
// Nothing here checks the range, so a caller asserts the block's size first.
template <typename T>
T read_at(const std::vector<uint8_t> &block, size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// --- the descriptor -------------------------------------------------------------------------

TEST(AidlDescriptor, IsTheLegacyEffectsInAidlTerms) {
    const AudioUuid uuid = effect_uuid();
    Descriptor queried;
    ASSERT_EQ(EX_NONE, Factory::instance().query(&uuid, &queried));
    const effect_descriptor_t &legacy = legacy::descriptor();

    // The literal pins the uuid itself; the comparison below it would also hold if the legacy
    // descriptor and the AIDL one changed together.
    EXPECT_EQ("40050b20-6999-11e0-b0d8-0002a5d5c535", text(queried.common.id.uuid));
    EXPECT_EQ(text(legacy.uuid), text(queried.common.id.uuid));
    // The type stays the legacy one, which the framework knows no AIDL effect type for: that is
    // what makes it carry the private parameters in the vendor extension.
    EXPECT_EQ(text(legacy.type), text(queried.common.id.type));
    EXPECT_EQ(std::string(legacy.name), queried.common.name);
    // Pinned as a literal for the same reason as the uuid.
    EXPECT_EQ("TESK EQ", queried.common.name);
    EXPECT_EQ(std::string(legacy.implementor), queried.common.implementor);

    const Flags &flags = queried.common.flags;
    EXPECT_EQ(Flags::Type::INSERT, flags.type);
    EXPECT_EQ(Flags::Insert::FIRST, flags.insert);
    EXPECT_EQ(Flags::Volume::NONE, flags.volume);
    EXPECT_EQ(Flags::HardwareAccelerator::NONE, flags.hwAcceleratorMode);
    EXPECT_TRUE(flags.deviceIndication);
    EXPECT_TRUE(flags.audioModeIndication);
    EXPECT_FALSE(flags.audioSourceIndication);
    EXPECT_FALSE(flags.offloadIndication);
    EXPECT_FALSE(flags.bypass);
    EXPECT_EQ(legacy.cpuLoad, uint32_t(queried.common.cpuLoad));
    EXPECT_EQ(legacy.memoryUsage, uint32_t(queried.common.memoryUsage));

    Effect effect;
    Descriptor got;
    // An effect that was created but not opened already answers for its descriptor, and gives the
    // same one as the factory's query.
    ASSERT_TRUE(effect->getDescriptor(&got).isOk());
    // (as text: a Descriptor's == compares its ParcelableHolder by address)
    EXPECT_EQ(queried.toString(), got.toString());
    int32_t version = 0;
    ASSERT_TRUE(effect->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(2, version);
}

TEST(AidlFactory, RefusesAnotherUuidAndMissingPointers) {
    AudioUuid other = effect_uuid();
    // One flipped bit in the last byte, 0x35 to 0x34, is enough to make it a different effect.
    other.node[5] ^= 0x01;
    std::shared_ptr<IEffect> none;
    Descriptor d;
    // The raw entry points are called here, because Factory::create would go on to use the object
    // a successful call returns.
    const effect_dl_interface_s &fns = Factory::instance().entry_points();
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, fns.createEffectFunc(&other, &none));
    // A refused create leaves the caller's pointer empty.
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, fns.queryEffectFunc(&other, &d));
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, fns.createEffectFunc(nullptr, &none));
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, fns.queryEffectFunc(nullptr, &d));
    // With the right uuid, the missing output pointer is the only thing left to refuse.
    const AudioUuid uuid = effect_uuid();
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, fns.createEffectFunc(&uuid, nullptr));
}

// --- open and close ---------------------------------------------------------------------------

TEST(AidlOpen, OpensStereoFloatAtEverySupportedRate) {
    for (const int rate : {44100, 48000, 88200, 96000}) {
        SCOPED_TRACE(rate);
        Effect effect;
        ASSERT_TRUE(effect.open(common(rate)));
        EXPECT_EQ(State::IDLE, effect.state());
        // The capacity is in samples: 256 frames of two channels make 512.
        EXPECT_EQ(size_t(kFrames * 2), effect.queues().input_capacity());
        Parameter got;
        ASSERT_TRUE(effect
                        ->getParameter(
                            Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &got)
                        .isOk());
        // What is read back is the whole configuration as it was given, compared as text so that a
        // failure prints the fields.
        EXPECT_EQ(Parameter::make<Parameter::common>(common(rate)).toString(), got.toString());
    }
}

// Each case spoils one property of a configuration that otherwise opens, so the refusal can be
// traced to that property. The effect must stay in INIT and remain usable.
TEST(AidlOpen, WhatTheEngineRefusesIsAnIllegalArgument) {
    struct Case {
        const char *name;
        Parameter::Common common;
    };
    std::vector<Case> cases = {
        {"mono", common(48000, kFrames, false)},
        {"no frames", common(48000, 0)},
    };
    // Input and output change together, so the case is about the sample format and not about two
    // sides that differ.
    Case pcm16{"16-bit samples", common()};
    pcm16.common.input.base.format.pcm = PcmType::INT_16_BIT;
    pcm16.common.output.base.format.pcm = PcmType::INT_16_BIT;
    cases.push_back(pcm16);
    // Only the output changes; the input stays stereo.
    Case surround{"5.1 output", common()};
    surround.common.output.base.channelMask =
        AudioChannelLayout::make<AudioChannelLayout::layoutMask>(
            AudioChannelLayout::LAYOUT_5POINT1);
    cases.push_back(surround);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Effect effect;
        IEffect::OpenEffectReturn ret;
        // The interface is called directly because Effect::open gives back only an assertion
        // result, without the exception code.
        EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
                  effect->open(c.common, std::nullopt, &ret).getExceptionCode());
        EXPECT_EQ(State::INIT, effect.state());
        // and a good configuration still opens it afterwards
        EXPECT_TRUE(effect.open());
    }
}

// Outside 44.1 to 96 kHz the engine accepts the stream and passes it through unprocessed.
TEST(AidlOpen, RatesTheEngineCannotProcessPassThrough) {
    for (const int rate : {32000, 192000}) {
        SCOPED_TRACE(rate);
        Effect effect;
        ASSERT_TRUE(effect.open(common(rate)));
        // Raised gains and a started engine would change a stream that is really processed, so
        // identical output can only mean pass-through.
        ASSERT_TRUE(
            effect->setParameter(vendor_set(gains_block({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}))).isOk());
        ASSERT_TRUE(effect->command(CommandId::START).isOk());
        const std::vector<float> in = tone(kFrames);
        std::vector<float> out;
        ASSERT_TRUE(effect.process(in, &out));
        // The sizes are asserted first, since memcmp reads as many bytes from the output as the
        // input has.
        ASSERT_EQ(in.size(), out.size());
        EXPECT_EQ(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(float)));
    }
}

// The second open succeeds and leaves the state at IDLE, and the second close succeeds in INIT.
// The last open, at another rate, shows that closing leaves the effect reusable.
TEST(AidlOpen, OpenAndCloseTwiceAreHarmless) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    IEffect::OpenEffectReturn ret;
    EXPECT_TRUE(effect->open(common(), std::nullopt, &ret).isOk());
    EXPECT_EQ(State::IDLE, effect.state());
    EXPECT_TRUE(effect->close().isOk());
    EXPECT_TRUE(effect->close().isOk());
    EXPECT_EQ(State::INIT, effect.state());
    ASSERT_TRUE(effect.open(common(44100)));
}

TEST(AidlOpen, AppliesTheVendorParameterGivenWithOpen) {
    Effect effect;
    const Gains gains = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    IEffect::OpenEffectReturn ret;
    // another effect type's parameter with open is refused, and the effect stays closed
    using ::aidl::android::hardware::audio::effect::Volume;
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              effect
                  ->open(common(),
                         Parameter::Specific::make<Parameter::Specific::volume>(
                             Volume::make<Volume::levelDb>(-600)),
                         &ret)
                  .getExceptionCode());
    EXPECT_EQ(State::INIT, effect.state());
    // vendor_set builds a whole Parameter, while open takes only the Specific inside it, so that
    // part is moved out. It is the same block setParameter would receive.
    Parameter set = vendor_set(gains_block(gains));
    ASSERT_TRUE(
        effect->open(common(), std::make_optional(std::move(set.get<Parameter::specific>())), &ret)
            .isOk());
    Parameter got;
    ASSERT_TRUE(effect->getParameter(vendor_get(param_request(100, 40)), &got).isOk());
    const std::vector<uint8_t> reply = *block_of(got);
    // 12 bytes of status and sizes, 4 of parameter id and 40 for ten floats make 56; the gains
    // therefore start at byte 16.
    ASSERT_EQ(56u, reply.size());
    EXPECT_EQ(0, std::memcmp(reply.data() + 16, gains.data(), 40));
}

// --- the state machine ------------------------------------------------------------------------

TEST(AidlStateMachine, FollowsThePlatformsStatesAndRefusesWhatTheyForbid) {
    Effect effect;
    EXPECT_EQ(State::INIT, effect.state());
    // Not opened yet, so there is nothing to start.
    EXPECT_EQ(EX_ILLEGAL_STATE, effect->command(CommandId::START).getExceptionCode());
    ASSERT_TRUE(effect.open());
    // An open effect cannot be destroyed. The refusal must leave it working, as the rest of the
    // test goes on with it.
    EXPECT_EQ(EX_ILLEGAL_STATE, Factory::instance().destroy(effect.get()));

    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    EXPECT_EQ(State::PROCESSING, effect.state());
    EXPECT_TRUE(effect->command(CommandId::START).isOk());
    // Closing needs IDLE: a running effect has to be stopped or reset first, which is why the
    // Effect destructor sends STOP before close.
    EXPECT_EQ(EX_ILLEGAL_STATE, effect->close().getExceptionCode());
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, effect->command(CommandId::VENDOR_COMMAND_0).getExceptionCode());

    ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
    EXPECT_EQ(State::IDLE, effect.state());
    EXPECT_TRUE(effect->command(CommandId::STOP).isOk());
    // In IDLE a RESET is accepted and the state stays; from PROCESSING, further down, it leads
    // back to IDLE.
    EXPECT_TRUE(effect->command(CommandId::RESET).isOk());
    EXPECT_EQ(State::IDLE, effect.state());

    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    ASSERT_TRUE(effect->command(CommandId::RESET).isOk());
    EXPECT_EQ(State::IDLE, effect.state());
    ASSERT_TRUE(effect->close().isOk());
    // After close the effect is in INIT again and refuses START just as it did before it was
    // opened.
    EXPECT_EQ(EX_ILLEGAL_STATE, effect->command(CommandId::START).getExceptionCode());
}

// START enables the engine and STOP disables it; RESET leaves PROCESSING as STOP does.
TEST(AidlStateMachine, CommandsReachTheEngine) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    // The AIDL state alone would not show that the engine was told, so the engine's own status
    // text is searched for its enable flag.
    EXPECT_NE(std::string::npos, effect.status_text().find("en: 0"));
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    // The device is still 0x0 because none has been set; the gate, shown as state, is open all the
    // same.
    EXPECT_NE(std::string::npos, effect.status_text().find("en: 1  dev: 0x0  state: 1"));
    ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
    EXPECT_NE(std::string::npos, effect.status_text().find("en: 0"));
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    ASSERT_TRUE(effect->command(CommandId::RESET).isOk());
    EXPECT_NE(std::string::npos, effect.status_text().find("en: 0"));
}

// After STOP nothing of the stream before it is left in the engine: a START begins exactly as
// in a newly opened effect with the same gains (fading them in from the unprocessed signal).
TEST(AidlStateMachine, StartAfterStopBeginsFromRest) {
    // The gains are set before START in both runs, so the two engines differ only in what they
    // processed earlier.
    const tesk::host::GainsBlock gains = gains_block({12, 9, 6, 3, 0, 0, 3, 6, 9, 12});
    std::vector<float> restarted, fresh;
    {
        // The inner scope destroys the first effect before the second is created, so the two never
        // exist side by side.
        Effect effect;
        ASSERT_TRUE(effect.open());
        ASSERT_TRUE(effect->setParameter(vendor_set(gains)).isOk());
        ASSERT_TRUE(effect->command(CommandId::START).isOk());
        std::vector<float> out;
        // Six blocks are 1536 frames of signal, so the engine has a past that STOP must clear.
        for (int round = 0; round < 6; ++round) ASSERT_TRUE(effect.process(tone(kFrames), &out));
        ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
        ASSERT_TRUE(effect->command(CommandId::START).isOk());
        // Only this block, the first after the restart, is compared. Anything left over from the
        // earlier blocks would show here as a difference in bits.
        ASSERT_TRUE(effect.process(tone(kFrames, 0.5f), &restarted));
    }
    Effect effect;
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(effect->setParameter(vendor_set(gains)).isOk());
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    ASSERT_TRUE(effect.process(tone(kFrames, 0.5f), &fresh));
    // Equal sizes are needed before memcmp may read both buffers to the length of one.
    ASSERT_EQ(fresh.size(), restarted.size());
    EXPECT_EQ(0, std::memcmp(fresh.data(), restarted.data(), fresh.size() * sizeof(float)));
}

// --- the common parameters --------------------------------------------------------------------

TEST(AidlCommon, DevicesReachTheEngineAsTheirLegacyMask) {
    struct Case {
        const char *name;
        std::vector<AudioDeviceDescription> devices;
        // The trailing space ends the number: without it "dev: 0x2" would also be found in "dev:
        // 0x200" and "dev: 0x20000000".
        const char *mask;
    };
    // Type and connection together choose the bit: a speaker is 0x2, but 0x200 over A2DP. Several
    // devices are combined with OR, so speaker 0x2 and headphone 0x8 give 0xa.
    const std::vector<Case> cases = {
        {"speaker", {device(AudioDeviceType::OUT_SPEAKER)}, "dev: 0x2 "},
        {"wired headphone", {device(AudioDeviceType::OUT_HEADPHONE, "analog")}, "dev: 0x8 "},
        {"A2DP speaker", {device(AudioDeviceType::OUT_SPEAKER, "bt-a2dp")}, "dev: 0x200 "},
        {"speaker and headphone",
         {device(AudioDeviceType::OUT_SPEAKER), device(AudioDeviceType::OUT_HEADPHONE, "analog")},
         "dev: 0xa "},
        {"USB headset", {device(AudioDeviceType::OUT_HEADSET, "usb")}, "dev: 0x4000000 "},
        {"BLE headset", {device(AudioDeviceType::OUT_HEADSET, "bt-le")}, "dev: 0x20000000 "},
    };
    Effect effect;
    ASSERT_TRUE(effect.open());
    // One effect goes through the cases in order, which also shows that a new list replaces the
    // old one: after the headphone's 0x8 the A2DP speaker reads 0x200, not 0x208.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Parameter set = Parameter::make<Parameter::deviceDescription>(c.devices);
        ASSERT_TRUE(effect->setParameter(set).isOk());
        EXPECT_NE(std::string::npos, effect.status_text().find(c.mask)) << effect.status_text();
        Parameter got;
        ASSERT_TRUE(effect
                        ->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(
                                           Parameter::deviceDescription),
                                       &got)
                        .isOk());
        // Read back, the parameter is still the list of AIDL descriptions, not something rebuilt
        // from the mask.
        EXPECT_EQ(set.toString(), got.toString());
    }
    // No device at all is ignored by the engine, which keeps the last one.
    ASSERT_TRUE(effect
                    ->setParameter(Parameter::make<Parameter::deviceDescription>(
                        std::vector<AudioDeviceDescription>{}))
                    .isOk());
    // 0x20000000 is the BLE headset of the last case, so this check depends on the order of the
    // table.
    EXPECT_NE(std::string::npos, effect.status_text().find("dev: 0x20000000 "));
}

// Outside the normal mode the engine's gate closes and the stream passes unchanged.
TEST(AidlCommon, AudioModeOpensAndClosesTheEnginesGate) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(
        effect->setParameter(vendor_set(gains_block({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}))).isOk());
    // The effect is started once and stays in PROCESSING; from here on only the mode decides
    // whether the stream is changed.
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    const std::vector<float> in = tone(kFrames);
    std::vector<float> out;
    for (const AudioMode mode : {AudioMode::IN_CALL, AudioMode::RINGTONE,
                                 AudioMode::IN_COMMUNICATION, AudioMode::CALL_SCREEN}) {
        SCOPED_TRACE(toString(mode));
        ASSERT_TRUE(effect->setParameter(Parameter::make<Parameter::mode>(mode)).isOk());
        // This is the engine's gate, not the AIDL state. The data path keeps running while it is
        // closed, so the block below still comes back, only unchanged.
        EXPECT_NE(std::string::npos, effect.status_text().find("state: 0"));
        ASSERT_TRUE(effect.process(in, &out));
        EXPECT_EQ(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(float)));
        Parameter got;
        ASSERT_TRUE(
            effect
                ->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::mode), &got)
                .isOk());
        EXPECT_EQ(mode, got.get<Parameter::mode>());
    }
    ASSERT_TRUE(effect->setParameter(Parameter::make<Parameter::mode>(AudioMode::NORMAL)).isOk());
    EXPECT_NE(std::string::npos, effect.status_text().find("state: 1"));
    ASSERT_TRUE(effect.process(in, &out));
    // The same input now comes out different, which shows that the identical blocks above were due
    // to the mode and not to gains that had no effect.
    EXPECT_NE(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(float)));
}

// The source (an output effect has none) and the stereo volume (the effect neither controls nor
// follows it) are kept for reading back and change nothing in the stream.
TEST(AidlCommon, SourceAndVolumeAreKeptAndIgnored) {
    const std::vector<float> in = tone(kFrames);
    std::vector<float> plain, with;
    // The first pass leaves both parameters unset and fills plain, the second sets them and fills
    // with. A fresh effect in each pass keeps the first from influencing the second.
    for (const bool set : {false, true}) {
        Effect effect;
        ASSERT_TRUE(effect.open());
        if (set) {
            ASSERT_TRUE(
                effect->setParameter(Parameter::make<Parameter::source>(AudioSource::MIC)).isOk());
            ASSERT_TRUE(effect
                            ->setParameter(Parameter::make<Parameter::volumeStereo>(
                                Parameter::VolumeStereo{.left = 0.25f, .right = 0.5f}))
                            .isOk());
            Parameter got;
            ASSERT_TRUE(effect
                            ->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(
                                               Parameter::volumeStereo),
                                           &got)
                            .isOk());
            // Left and right were given different values, so a reply that mixed up the two sides
            // would fail.
            EXPECT_EQ(0.5f, got.get<Parameter::volumeStereo>().right);
            ASSERT_TRUE(
                effect
                    ->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::source),
                                   &got)
                    .isOk());
            EXPECT_EQ(AudioSource::MIC, got.get<Parameter::source>());
        }
        ASSERT_TRUE(effect->command(CommandId::START).isOk());
        ASSERT_TRUE(effect.process(in, set ? &with : &plain));
    }
    ASSERT_EQ(plain.size(), with.size());
    EXPECT_EQ(0, std::memcmp(plain.data(), with.data(), plain.size() * sizeof(float)));
}

// A configuration the engine refuses changes nothing: the effect goes on with the one it had.
TEST(AidlCommon, RefusedConfigurationKeepsTheOneBefore) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    for (const Parameter::Common &refused : {common(48000, kFrames, false), common(48000, 0)}) {
        EXPECT_EQ(
            EX_ILLEGAL_ARGUMENT,
            effect->setParameter(Parameter::make<Parameter::common>(refused)).getExceptionCode());
    }
    Parameter got;
    ASSERT_TRUE(
        effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &got)
            .isOk());
    // Compared with the default configuration that open was given; a stored copy of a refused one
    // would show up here.
    EXPECT_EQ(Parameter::make<Parameter::common>(common()).toString(), got.toString());
    // Stopping and starting again makes the engine begin anew on its configuration, so a refused
    // one that had stuck would not go unnoticed.
    ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    EXPECT_NE(std::string::npos, effect.status_text().find("state: 1"));
}

// The data queues were sized for the old block. The effect accepts the new frame count, raises the
// update flag, and the host then fetches new queues with reopen before it sends larger blocks.
TEST(AidlCommon, NewFrameCountAsksForReopen) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(effect->setParameter(Parameter::make<Parameter::common>(common(48000, 2 * kFrames)))
                    .isOk());
    ASSERT_TRUE(effect.queues().reopen_pending());
    IEffect::OpenEffectReturn ret;
    ASSERT_TRUE(effect->reopen(&ret).isOk());
    // update and not attach: only the data queues are exchanged, while the status queue and its
    // event flag stay in use.
    ASSERT_TRUE(effect.queues().update(ret));
    // 512 frames of two channels are 1024 samples, that is 4 * 256.
    EXPECT_EQ(size_t(4 * kFrames), effect.queues().input_capacity());
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    std::vector<float> out;
    IEffect::Status status{};
    // A block of 1024 samples would not have fitted the first queue, which held 512.
    ASSERT_TRUE(effect.process(tone(2 * kFrames), &out, &status));
    EXPECT_EQ(4 * kFrames, status.fmqProduced);
}

// --- the vendor extension ---------------------------------------------------------------------

TEST(AidlVendorExtension, GainsGoInAndComeBackWholeOrNotAtAll) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    const Gains gains = {4, 3, 1, 0, -2.5f, 0, 0, 1, 2, 3};
    ASSERT_TRUE(effect->setParameter(vendor_set(gains_block(gains))).isOk());
    // a shorter value replaces only the leading gains
    ASSERT_TRUE(effect->setParameter(vendor_set(param_block(100, gains.data() + 9, 4))).isOk());

    Parameter got;
    // The 40 is the room declared for the value, exactly ten floats.
    ASSERT_TRUE(effect->getParameter(vendor_get(param_request(100, 40)), &got).isOk());
    std::vector<uint8_t> reply = *block_of(got);
    ASSERT_EQ(56u, reply.size());
    // The reply's layout: status at byte 0, size of the parameter at 4, size of the value at 8,
    // the parameter id at 12 and the value from 16 on.
    EXPECT_EQ(0, read_at<int32_t>(reply, 0));
    EXPECT_EQ(4u, read_at<uint32_t>(reply, 4));
    EXPECT_EQ(40u, read_at<uint32_t>(reply, 8));
    EXPECT_EQ(100, read_at<int32_t>(reply, 12));
    Gains expected = gains;
    // The 4-byte write carried the tenth gain, 3, so the first goes from 4 to 3 and the other nine
    // stay.
    expected[0] = gains[9];
    EXPECT_EQ(0, std::memcmp(reply.data() + 16, expected.data(), 40));

    // a reply declared too short for the ten gains: refused in the block's status
    ASSERT_TRUE(effect->getParameter(vendor_get(param_request(100, 8)), &got).isOk());
    reply = *block_of(got);
    // Just the 12 bytes of status and sizes and the id, with no value behind them. The status is
    // -22, which is -EINVAL.
    ASSERT_EQ(16u, reply.size());
    EXPECT_EQ(-22, read_at<int32_t>(reply, 0));
    EXPECT_EQ(0u, read_at<uint32_t>(reply, 8));
}

TEST(AidlVendorExtension, PauseAndStatusKeepTheirLegacyAnswers) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    // Started, so that the status text below can show the engine enabled.
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    ASSERT_TRUE(effect->setParameter(vendor_set(param_block(200))).isOk());

    Parameter got;
    // Both ids get the same answer: an OK call, a status of -EINVAL and the id repeated at byte
    // 12.
    for (const int32_t id : {200, 300}) {  // write-only, unknown
        SCOPED_TRACE(id);
        ASSERT_TRUE(effect->getParameter(vendor_get(param_request(id, 4)), &got).isOk());
        const std::vector<uint8_t> reply = *block_of(got);
        ASSERT_EQ(16u, reply.size());
        EXPECT_EQ(-22, read_at<int32_t>(reply, 0));
        EXPECT_EQ(id, read_at<int32_t>(reply, 12));
    }

    ASSERT_TRUE(effect->getParameter(vendor_get(param_request(201, 256)), &got).isOk());
    std::vector<uint8_t> reply = *block_of(got);
    // 16 bytes up to the value and the declared 256. The reply has the declared size, however
    // short the text is.
    ASSERT_EQ(272u, reply.size());
    EXPECT_EQ(0, read_at<int32_t>(reply, 0));
    EXPECT_EQ(256u, read_at<uint32_t>(reply, 8));
    // This constructor stops at the first zero byte, so whatever follows the text in the 256 bytes
    // is not compared.
    const std::string status(reinterpret_cast<const char *>(reply.data() + 16));
    // The session id 7 is the one common() puts into the configuration.
    EXPECT_EQ("sid: 7  en: 1  dev: 0x0  state: 1  mute: 0  ver: " +
                  std::string(legacy::descriptor().implementor),
              status);
    // a shorter declared reply gets the text shortened to fit
    ASSERT_TRUE(effect->getParameter(vendor_get(param_request(201, 10)), &got).isOk());
    reply = *block_of(got);
    ASSERT_EQ(26u, reply.size());
    // Of the 10 bytes one is the terminating zero, leaving nine characters: "sid: 7  e". The
    // string is read up to that zero, the last byte of the 26.
    EXPECT_EQ(status.substr(0, 9), std::string(reinterpret_cast<const char *>(reply.data() + 16)));
}

// These requests fail as calls, with an exception. That differs from a complete block with an id
// or size the engine rejects, where the call succeeds and the status in the reply carries the
// error.
TEST(AidlVendorExtension, RefusesWhatIsNotAWholeBlockOfThisEffect) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    // Ten bytes are fewer than the 12 that the status and the two sizes take, so the block cannot
    // even state its own length.
    const std::vector<uint8_t> short_block(10, 0);
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              effect->setParameter(vendor_set(short_block)).getExceptionCode());
    Parameter got;
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              effect->getParameter(vendor_get(short_block), &got).getExceptionCode());
    // a vendor extension without the default extension in it
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              effect
                  ->setParameter(Parameter::make<Parameter::specific>(
                      Parameter::Specific::make<Parameter::Specific::vendorEffect>()))
                  .getExceptionCode());
    // another effect type's parameter
    using ::aidl::android::hardware::audio::effect::Volume;
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, effect
                                       ->setParameter(Parameter::make<Parameter::specific>(
                                           Parameter::Specific::make<Parameter::Specific::volume>(
                                               Volume::make<Volume::levelDb>(-600))))
                                       .getExceptionCode());
    // The same refusal on the reading side, where the effect type is chosen by the tag of the Id.
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              effect
                  ->getParameter(Parameter::Id::make<Parameter::Id::volumeTag>(
                                     Volume::Id::make<Volume::Id::commonTag>(Volume::levelDb)),
                                 &got)
                  .getExceptionCode());
}

// --- the data path ----------------------------------------------------------------------------

TEST(AidlDataPath, BlocksGoThroughTheEngineAndTheStatusSaysSo) {
    Effect effect;
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(
        effect->setParameter(vendor_set(gains_block({9, 9, 6, 3, 0, 0, 3, 6, 9, 9}))).isOk());
    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    std::vector<float> out;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // No configuration changed, so the effect must not ask for new queues between blocks.
        ASSERT_FALSE(effect.queues().reopen_pending());
        const std::vector<float> in = tone(kFrames);
        IEffect::Status status{};
        ASSERT_TRUE(effect.process(in, &out, &status));
        EXPECT_EQ(STATUS_OK, status.status);
        // Consumed and produced are counted in samples: 512 for a block of 256 stereo frames.
        EXPECT_EQ(2 * kFrames, status.fmqConsumed);
        EXPECT_EQ(2 * kFrames, status.fmqProduced);
        ASSERT_EQ(in.size(), out.size());
        // This holds from the first round on, so the gains must already tell in the very first
        // block.
        EXPECT_NE(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(float)));
        // A difference from the input would also be found if the engine produced NaN or infinity,
        // hence the separate check.
        for (const float s : out) ASSERT_TRUE(std::isfinite(s));
    }
    // a partial block goes through as it is
    IEffect::Status status{};
    // 100 frames are 200 samples in a queue of 512. The effect must work on what has arrived and
    // not wait for a full block.
    ASSERT_TRUE(effect.process(tone(100), &out, &status));
    EXPECT_EQ(200, status.fmqConsumed);
    EXPECT_EQ(200, status.fmqProduced);
    EXPECT_EQ(200u, out.size());
}

}  // namespace
