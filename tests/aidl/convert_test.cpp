// The legacy descriptor flags and stream configurations in AIDL's terms, field by field, over
// words the effect's own descriptor does not use.
#include "convert.h"

#include <aidl/android/media/audio/common/AudioChannelLayout.h>
#include <gtest/gtest.h>

namespace {

using namespace tesk_eq_aidl;
using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioFormatType;
using ::aidl::android::media::audio::common::PcmType;

// Type, insert, volume and accelerator mode are numbers of several bits within the legacy word,
// not single flags: PRE_PROC is 3 and so includes AUXILIARY's 1. A conversion that tested single
// bits would mix them up, so the rows use different values for each field.
TEST(AidlConvert, EveryLegacyFlagFieldLandsInItsAidlField) {
    struct Case {
        uint32_t legacy;
        Flags expected;
    };
    // Fields a row leaves out keep Flags' defaults, so each row also checks that bits which are
    // not set turn nothing on. The last row names no insert position and expects the default one.
    const Case cases[] = {
        {EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_DEVICE_IND |
             EFFECT_FLAG_AUDIO_MODE_IND,
         {.type = Flags::Type::INSERT,
          .insert = Flags::Insert::FIRST,
          .deviceIndication = true,
          .audioModeIndication = true}},
        {EFFECT_FLAG_TYPE_AUXILIARY | EFFECT_FLAG_INSERT_LAST | EFFECT_FLAG_VOLUME_MONITOR |
             EFFECT_FLAG_HW_ACC_TUNNEL,
         {.type = Flags::Type::AUXILIARY,
          .insert = Flags::Insert::LAST,
          .volume = Flags::Volume::MONITOR,
          .hwAcceleratorMode = Flags::HardwareAccelerator::TUNNEL}},
        {EFFECT_FLAG_TYPE_PRE_PROC | EFFECT_FLAG_INSERT_EXCLUSIVE | EFFECT_FLAG_VOLUME_IND |
             EFFECT_FLAG_AUDIO_SOURCE_IND | EFFECT_FLAG_OFFLOAD_SUPPORTED,
         {.type = Flags::Type::PRE_PROC,
          .insert = Flags::Insert::EXCLUSIVE,
          .volume = Flags::Volume::IND,
          .offloadIndication = true,
          .audioSourceIndication = true}},
        {EFFECT_FLAG_TYPE_POST_PROC | EFFECT_FLAG_VOLUME_CTRL | EFFECT_FLAG_HW_ACC_SIMPLE |
             EFFECT_FLAG_NO_PROCESS,
         {.type = Flags::Type::POST_PROC,
          .volume = Flags::Volume::CTRL,
          .hwAcceleratorMode = Flags::HardwareAccelerator::SIMPLE,
          .bypass = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legacy);
        // Compared as text, so that a failure shows the fields by name.
        EXPECT_EQ(c.expected.toString(), to_aidl_flags(c.legacy).toString());
    }
}

TEST(AidlConvert, StreamConfigurationIsInPlaceFloatWithTheLegacyChannelMask) {
    Parameter::Common common;
    common.input.base.sampleRate = 88200;
    common.input.base.channelMask =
        AudioChannelLayout::make<AudioChannelLayout::layoutMask>(AudioChannelLayout::LAYOUT_STEREO);
    common.input.base.format.type = AudioFormatType::PCM;
    common.input.base.format.pcm = PcmType::FLOAT_32_BIT;
    common.input.frameCount = 128;
    // The output starts as a copy and then gets another channel mask, so a conversion that used
    // one side for both would be caught.
    common.output = common.input;
    common.output.base.channelMask = AudioChannelLayout::make<AudioChannelLayout::layoutMask>(
        AudioChannelLayout::LAYOUT_5POINT1);

    const std::optional<effect_config_t> config = to_legacy_config(common);
    // Asserted, because the checks below dereference the optional.
    ASSERT_TRUE(config);
    EXPECT_EQ(88200u, config->inputCfg.samplingRate);
    EXPECT_EQ(AUDIO_CHANNEL_OUT_STEREO, config->inputCfg.channels);
    EXPECT_EQ(AUDIO_CHANNEL_OUT_5POINT1, config->outputCfg.channels);
    EXPECT_EQ(AUDIO_FORMAT_PCM_FLOAT, config->inputCfg.format);
    // The AIDL configuration has no access mode; the conversion supplies it, reading from the
    // input and writing to the output.
    EXPECT_EQ(EFFECT_BUFFER_ACCESS_READ, config->inputCfg.accessMode);
    EXPECT_EQ(EFFECT_BUFFER_ACCESS_WRITE, config->outputCfg.accessMode);

    // a layout given by channel index has no legacy output mask
    common.output.base.channelMask =
        AudioChannelLayout::make<AudioChannelLayout::indexMask>(AudioChannelLayout::INDEX_MASK_2);
    // The input is still plain stereo. One side that cannot be expressed is enough to leave the
    // whole result empty.
    EXPECT_FALSE(to_legacy_config(common));
}

}  // namespace
