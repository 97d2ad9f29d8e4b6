// What the AIDL side says, in the legacy terms the engine understands: the descriptor, the
// stream configuration, the output devices and the audio mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <aidl/android/hardware/audio/effect/Descriptor.h>
#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <aidl/android/media/audio/common/AudioDeviceDescription.h>
#include <aidl/android/media/audio/common/AudioMode.h>
#include <aidl/android/media/audio/common/AudioUuid.h>
#include <hardware/audio_effect.h>

namespace tesk_eq_aidl {

using ::aidl::android::hardware::audio::effect::Descriptor;
using ::aidl::android::hardware::audio::effect::Flags;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::media::audio::common::AudioDeviceDescription;
using ::aidl::android::media::audio::common::AudioMode;
using ::aidl::android::media::audio::common::AudioUuid;

AudioUuid to_aidl(const effect_uuid_t &uuid);
Flags to_aidl_flags(uint32_t legacy_flags);
Descriptor to_aidl(const effect_descriptor_t &legacy);

// The stream configuration a legacy host would send for `common`: the data queues carry
// interleaved 32-bit float, processed in place. Empty where no legacy configuration says the
// same (a format other than float, a channel layout that is not a plain output mask).
std::optional<effect_config_t> to_legacy_config(const Parameter::Common &common);

// The device mask a legacy host sends for the set of output devices: the union of each one's
// bit. An input device, or an output type without a legacy counterpart, adds nothing.
uint32_t to_legacy_devices(const std::vector<AudioDeviceDescription> &devices);

// AIDL's audio modes carry the legacy values.
inline int32_t to_legacy_mode(AudioMode mode) {
    return static_cast<int32_t>(mode);
}

}  // namespace tesk_eq_aidl
