/*
 * Translates between the AIDL effect types and the legacy effect structures the engine takes.
 * Descriptors travel outwards, from legacy to AIDL, while common parameters and output devices
 * travel inwards. The functions keep no state and share only constant tables, so equal input gives
 * equal output; Context's constructor counts on this when it converts again, unchecked, the
 * parameters make_engine has accepted. What cannot be expressed is handled in two ways: a
 * configuration is refused as a whole with nullopt, but an unknown device merely adds no bits.
 */
#include "convert.h"

#include <string_view>

#include <aidl/android/media/audio/common/AudioChannelLayout.h>
#include <system/audio.h>

namespace tesk_eq_aidl {

using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioDeviceType;
using ::aidl::android::media::audio::common::PcmType;

// AIDL has no unsigned integers, so timeLow keeps its bit pattern and may turn negative:
// 0x80000000 becomes -2147483648. The 16-bit fields are widened and keep their values.
AudioUuid to_aidl(const effect_uuid_t &uuid) {
    AudioUuid aidl;
    aidl.timeLow = static_cast<int32_t>(uuid.timeLow);
    aidl.timeMid = uuid.timeMid;
    aidl.timeHiAndVersion = uuid.timeHiAndVersion;
    aidl.clockSeq = uuid.clockSeq;
    aidl.node.assign(std::begin(uuid.node), std::end(uuid.node));
    return aidl;
}

// The type, insert, volume and accelerator fields of the legacy word and of AIDL's Flags number
// their choices alike.
Flags to_aidl_flags(uint32_t legacy) {
    Flags flags;
    flags.type = static_cast<Flags::Type>(legacy & EFFECT_FLAG_TYPE_MASK);
    // The mask starts at bit 3, so the shift brings the choice down to a plain number:
    // EFFECT_FLAG_INSERT_EXCLUSIVE, 0x18, becomes 3. The type field above starts at bit 0 and
    // needs no shift.
    flags.insert =
        static_cast<Flags::Insert>((legacy & EFFECT_FLAG_INSERT_MASK) >> EFFECT_FLAG_INSERT_SHIFT);
    flags.volume =
        static_cast<Flags::Volume>((legacy & EFFECT_FLAG_VOLUME_MASK) >> EFFECT_FLAG_VOLUME_SHIFT);
    flags.hwAcceleratorMode = static_cast<Flags::HardwareAccelerator>(
        (legacy & EFFECT_FLAG_HW_ACC_MASK) >> EFFECT_FLAG_HW_ACC_SHIFT);
    flags.offloadIndication = (legacy & EFFECT_FLAG_OFFLOAD_MASK) == EFFECT_FLAG_OFFLOAD_SUPPORTED;
    // The whole field is compared, not one bit tested: in the device field (0xE00) only exactly
    // 0x200 counts as an indication, and 0x600 would read as false.
    flags.deviceIndication = (legacy & EFFECT_FLAG_DEVICE_MASK) == EFFECT_FLAG_DEVICE_IND;
    flags.audioModeIndication =
        (legacy & EFFECT_FLAG_AUDIO_MODE_MASK) == EFFECT_FLAG_AUDIO_MODE_IND;
    flags.audioSourceIndication =
        (legacy & EFFECT_FLAG_AUDIO_SOURCE_MASK) == EFFECT_FLAG_AUDIO_SOURCE_IND;
    flags.bypass = (legacy & EFFECT_FLAG_NO_PROCESS_MASK) == EFFECT_FLAG_NO_PROCESS;
    return flags;
}

// The legacy apiVersion is not carried over, and descriptor fields not assigned here keep their
// AIDL defaults.
Descriptor to_aidl(const effect_descriptor_t &legacy) {
    Descriptor descriptor;
    descriptor.common.id.type = to_aidl(legacy.type);
    descriptor.common.id.uuid = to_aidl(legacy.uuid);
    descriptor.common.flags = to_aidl_flags(legacy.flags);
    descriptor.common.cpuLoad = legacy.cpuLoad;
    descriptor.common.memoryUsage = legacy.memoryUsage;
    // The length is bounded by the array, so a name that fills all 64 bytes without a terminator
    // is copied whole and nothing beyond it is read.
    descriptor.common.name = std::string(legacy.name, strnlen(legacy.name, sizeof legacy.name));
    descriptor.common.implementor =
        std::string(legacy.implementor, strnlen(legacy.implementor, sizeof legacy.implementor));
    return descriptor;
}

namespace {

// AIDL's output layout masks use the legacy output channel bits.
audio_channel_mask_t to_legacy_channels(const AudioChannelLayout &layout) {
    // The union's value may be read only under its active tag, so this test must come first.
    // Layouts of another kind, such as index masks, become AUDIO_CHANNEL_INVALID, which
    // to_legacy_config turns into a refusal.
    if (layout.getTag() != AudioChannelLayout::layoutMask) return AUDIO_CHANNEL_INVALID;
    return static_cast<audio_channel_mask_t>(layout.get<AudioChannelLayout::layoutMask>());
}

// Zero initialization leaves the buffer pointer, its frame count and the provider callbacks empty.
// The AIDL frame count is not copied, so callers that need it must read it from the common
// parameters, as context.cpp does.
buffer_config_t to_legacy_buffer(const ::aidl::android::media::audio::common::AudioConfig &config,
                                 uint8_t access) {
    buffer_config_t buffer{};
    buffer.samplingRate = static_cast<uint32_t>(config.base.sampleRate);
    buffer.channels = to_legacy_channels(config.base.channelMask);
    buffer.format = AUDIO_FORMAT_PCM_FLOAT;
    buffer.accessMode = access;
    buffer.mask = EFFECT_CONFIG_ALL;
    return buffer;
}

}  // namespace

// Both directions must be 32-bit float, since to_legacy_buffer writes that format whatever the
// AIDL side says. Sample rates are passed on unchecked, for the engine to judge in configure(). On
// nullopt make_engine returns null and Context::setCommon reports an illegal parameter.
std::optional<effect_config_t> to_legacy_config(const Parameter::Common &common) {
    if (common.input.base.format.pcm != PcmType::FLOAT_32_BIT ||
        common.output.base.format.pcm != PcmType::FLOAT_32_BIT) {
        return std::nullopt;
    }
    effect_config_t config{};
    config.inputCfg = to_legacy_buffer(common.input, EFFECT_BUFFER_ACCESS_READ);
    config.outputCfg = to_legacy_buffer(common.output, EFFECT_BUFFER_ACCESS_WRITE);
    if (config.inputCfg.channels == AUDIO_CHANNEL_INVALID ||
        config.outputCfg.channels == AUDIO_CHANNEL_INVALID) {
        return std::nullopt;
    }
    return config;
}

namespace {

// Type and connection form the key together, because a type alone is ambiguous: OUT_SPEAKER
// appears below as built in, over A2DP and over BLE, each with its own legacy value.
struct DeviceBit {
    AudioDeviceType type;
    std::string_view connection;
    audio_devices_t legacy;
};

// The output devices a playback stream can reach, as the framework's own conversion pairs them.
constexpr std::string_view kAttached = "";
// These are compared character by character with the connection of an AudioDeviceDescription, so
// they must match AIDL's spelling exactly, case included.
constexpr std::string_view kAnalog = "analog";
constexpr std::string_view kA2dp = "bt-a2dp";
constexpr std::string_view kBle = "bt-le";
constexpr std::string_view kSco = "bt-sco";
constexpr std::string_view kHdmi = "hdmi";
constexpr std::string_view kHdmiArc = "hdmi-arc";
constexpr std::string_view kHdmiEarc = "hdmi-earc";
constexpr std::string_view kIp = "ip-v4";
constexpr std::string_view kSpdif = "spdif";
constexpr std::string_view kUsb = "usb";

// Each pair of type and connection occurs once, so the order of rows does not affect the result.
// If a pair were repeated, the earlier row would win.
constexpr DeviceBit kDeviceBits[] = {
    {AudioDeviceType::OUT_SPEAKER_EARPIECE, kAttached, AUDIO_DEVICE_OUT_EARPIECE},
    {AudioDeviceType::OUT_SPEAKER, kAttached, AUDIO_DEVICE_OUT_SPEAKER},
    {AudioDeviceType::OUT_HEADSET, kAnalog, AUDIO_DEVICE_OUT_WIRED_HEADSET},
    {AudioDeviceType::OUT_HEADPHONE, kAnalog, AUDIO_DEVICE_OUT_WIRED_HEADPHONE},
    {AudioDeviceType::OUT_DEVICE, kSco, AUDIO_DEVICE_OUT_BLUETOOTH_SCO},
    {AudioDeviceType::OUT_HEADSET, kSco, AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET},
    {AudioDeviceType::OUT_CARKIT, kSco, AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT},
    {AudioDeviceType::OUT_DEVICE, kA2dp, AUDIO_DEVICE_OUT_BLUETOOTH_A2DP},
    {AudioDeviceType::OUT_HEADPHONE, kA2dp, AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES},
    {AudioDeviceType::OUT_SPEAKER, kA2dp, AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER},
    {AudioDeviceType::OUT_DEVICE, kHdmi, AUDIO_DEVICE_OUT_HDMI},
    {AudioDeviceType::OUT_DOCK, kAnalog, AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET},
    {AudioDeviceType::OUT_DOCK, kUsb, AUDIO_DEVICE_OUT_DGTL_DOCK_HEADSET},
    {AudioDeviceType::OUT_ACCESSORY, kUsb, AUDIO_DEVICE_OUT_USB_ACCESSORY},
    {AudioDeviceType::OUT_DEVICE, kUsb, AUDIO_DEVICE_OUT_USB_DEVICE},
    {AudioDeviceType::OUT_SUBMIX, kAttached, AUDIO_DEVICE_OUT_REMOTE_SUBMIX},
    {AudioDeviceType::OUT_TELEPHONY_TX, kAttached, AUDIO_DEVICE_OUT_TELEPHONY_TX},
    {AudioDeviceType::OUT_LINE_AUX, kAnalog, AUDIO_DEVICE_OUT_LINE},
    {AudioDeviceType::OUT_DEVICE, kHdmiArc, AUDIO_DEVICE_OUT_HDMI_ARC},
    {AudioDeviceType::OUT_DEVICE, kHdmiEarc, AUDIO_DEVICE_OUT_HDMI_EARC},
    {AudioDeviceType::OUT_DEVICE, kSpdif, AUDIO_DEVICE_OUT_SPDIF},
    {AudioDeviceType::OUT_FM, kAttached, AUDIO_DEVICE_OUT_FM},
    {AudioDeviceType::OUT_LINE_AUX, kAttached, AUDIO_DEVICE_OUT_AUX_LINE},
    {AudioDeviceType::OUT_SPEAKER_SAFE, kAttached, AUDIO_DEVICE_OUT_SPEAKER_SAFE},
    {AudioDeviceType::OUT_DEVICE, kIp, AUDIO_DEVICE_OUT_IP},
    {AudioDeviceType::OUT_BUS, kAttached, AUDIO_DEVICE_OUT_BUS},
    {AudioDeviceType::OUT_AFE_PROXY, kAttached, AUDIO_DEVICE_OUT_PROXY},
    {AudioDeviceType::OUT_HEADSET, kUsb, AUDIO_DEVICE_OUT_USB_HEADSET},
    {AudioDeviceType::OUT_HEARING_AID, kAttached, AUDIO_DEVICE_OUT_HEARING_AID},
    {AudioDeviceType::OUT_ECHO_CANCELLER, kAttached, AUDIO_DEVICE_OUT_ECHO_CANCELLER},
    {AudioDeviceType::OUT_HEADSET, kBle, AUDIO_DEVICE_OUT_BLE_HEADSET},
    {AudioDeviceType::OUT_SPEAKER, kBle, AUDIO_DEVICE_OUT_BLE_SPEAKER},
    {AudioDeviceType::OUT_BROADCAST, kBle, AUDIO_DEVICE_OUT_BLE_BROADCAST},
    {AudioDeviceType::OUT_DEFAULT, kAttached, AUDIO_DEVICE_OUT_DEFAULT},
};

// The first matching row decides. A pair without a row yields AUDIO_DEVICE_NONE, which is 0 and so
// leaves the caller's mask as it was.
uint32_t to_legacy_device(const AudioDeviceDescription &device) {
    for (const DeviceBit &bit : kDeviceBits) {
        if (bit.type == device.type && bit.connection == device.connection) return bit.legacy;
    }
    return AUDIO_DEVICE_NONE;
}

}  // namespace

// The legacy values are joined with OR: the speaker (0x2) and wired headphones (0x8) give 0xA. An
// empty list, or one with only unknown devices, gives AUDIO_DEVICE_NONE, and a device listed twice
// changes nothing.
uint32_t to_legacy_devices(const std::vector<AudioDeviceDescription> &devices) {
    uint32_t mask = AUDIO_DEVICE_NONE;
    for (const AudioDeviceDescription &device : devices) mask |= to_legacy_device(device);
    return mask;
}

}  // namespace tesk_eq_aidl
