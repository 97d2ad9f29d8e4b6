// The stand-in headers must lay out every record and give every constant exactly as the
// platform's headers do (LP64), or a library built against them is not interchangeable.
#include <android/log.h>
#include <cutils/properties.h>
#include <hardware/audio_effect.h>
#include <system/audio.h>
#include <system/audio_effect.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// Nearly all the checks run at compile time: a wrong size, offset or constant stops the build, and
// only the byte counts and the leading bytes of the library record wait for a test run. Records
// are pinned by total size, alignment and member offsets together, so a reordered, resized or
// repacked member shows up. The three templates here do the same for enums, whose width and sign
// decide how they are stored and compared. Expected values are written as literals instead of
// being computed from the headers, so a mistake in a header cannot confirm itself.
template <typename T>
constexpr bool is_word_sized = sizeof(T) == 4 && alignof(T) == 4;

// The underlying type is looked up even when the first operand is false, so a T that is not an
// enum fails to compile instead of giving false.
template <typename T>
constexpr bool is_unsigned_enum = std::is_enum_v<T> &&std::is_unsigned_v<std::underlying_type_t<T>>;

template <typename T>
constexpr bool is_signed_enum = std::is_enum_v<T> &&std::is_signed_v<std::underlying_type_t<T>>;

// The members fill the record without padding: 4 + 2 + 2 + 2 + 6 = 16. The alignment of 4 lets it
// sit at any word offset inside the descriptor.
static_assert(sizeof(effect_uuid_t) == 16 && alignof(effect_uuid_t) == 4);
static_assert(offsetof(effect_uuid_t, timeLow) == 0);
static_assert(offsetof(effect_uuid_t, timeMid) == 4);
static_assert(offsetof(effect_uuid_t, timeHiAndVersion) == 6);
static_assert(offsetof(effect_uuid_t, clockSeq) == 8);
static_assert(offsetof(effect_uuid_t, node) == 10 && sizeof(effect_uuid_t::node) == 6);

// Two 16-byte ids, two words, two 2-byte figures and two 64-byte strings add up to 172, a multiple
// of 4, so there is no tail padding.
static_assert(sizeof(effect_descriptor_t) == 172 && alignof(effect_descriptor_t) == 4);
static_assert(offsetof(effect_descriptor_t, type) == 0);
static_assert(offsetof(effect_descriptor_t, uuid) == 16);
static_assert(offsetof(effect_descriptor_t, apiVersion) == 32);
static_assert(offsetof(effect_descriptor_t, flags) == 36);
static_assert(offsetof(effect_descriptor_t, cpuLoad) == 40);
static_assert(offsetof(effect_descriptor_t, memoryUsage) == 42);
static_assert(offsetof(effect_descriptor_t, name) == 44 && sizeof(effect_descriptor_t::name) == 64);
static_assert(offsetof(effect_descriptor_t, implementor) == 108 &&
              sizeof(effect_descriptor_t::implementor) == 64);

// Four function pointers of 8 bytes each. Their order is the contract, because a caller reaches
// each function by its offset in this table.
static_assert(sizeof(effect_interface_s) == 32 && alignof(effect_interface_s) == 8);
static_assert(offsetof(effect_interface_s, process) == 0);
static_assert(offsetof(effect_interface_s, command) == 8);
static_assert(offsetof(effect_interface_s, get_descriptor) == 16);
static_assert(offsetof(effect_interface_s, process_reverse) == 24);
// A handle points to a pointer to the table, not to the table itself, so a call goes through two
// loads.
static_assert(std::is_same_v<effect_handle_t, effect_interface_s **>);

// The five pointer names share offset 8: they are views of one address, and the sample format
// decides which one applies.
static_assert(sizeof(audio_buffer_t) == 16 && alignof(audio_buffer_t) == 8);
static_assert(offsetof(audio_buffer_t, frameCount) == 0 && sizeof(audio_buffer_t::frameCount) == 8);
static_assert(offsetof(audio_buffer_t, raw) == 8);
static_assert(offsetof(audio_buffer_t, f32) == 8);
static_assert(offsetof(audio_buffer_t, s32) == 8);
static_assert(offsetof(audio_buffer_t, s16) == 8);
static_assert(offsetof(audio_buffer_t, u8) == 8);

static_assert(sizeof(buffer_provider_t) == 24 && alignof(buffer_provider_t) == 8);
static_assert(offsetof(buffer_provider_t, getBuffer) == 0);
static_assert(offsetof(buffer_provider_t, releaseBuffer) == 8);
static_assert(offsetof(buffer_provider_t, cookie) == 16);

// The members end at 52 and the alignment of 8 rounds the size up to 56. Without those 4 bytes the
// second configuration in effect_config_t would move.
static_assert(sizeof(buffer_config_t) == 56 && alignof(buffer_config_t) == 8);
static_assert(offsetof(buffer_config_t, buffer) == 0);
static_assert(offsetof(buffer_config_t, samplingRate) == 16);
static_assert(offsetof(buffer_config_t, channels) == 20);
static_assert(offsetof(buffer_config_t, bufferProvider) == 24);
// The format takes one byte here although audio_format_t is a 4-byte enum, so only values up to
// 255 survive being stored. The PCM formats checked below fit; AUDIO_FORMAT_INVALID does not.
static_assert(offsetof(buffer_config_t, format) == 48 && sizeof(buffer_config_t::format) == 1);
static_assert(offsetof(buffer_config_t, accessMode) == 49 &&
              sizeof(buffer_config_t::accessMode) == 1);
static_assert(offsetof(buffer_config_t, mask) == 50 && sizeof(buffer_config_t::mask) == 2);

static_assert(sizeof(effect_config_t) == 112 && alignof(effect_config_t) == 8);
static_assert(offsetof(effect_config_t, inputCfg) == 0);
static_assert(offsetof(effect_config_t, outputCfg) == 56);
// The nested offsets follow from the parts: the output side is the input side plus 56, so its
// sampling rate is at 56 + 16 = 72 and its format at 56 + 48 = 104.
static_assert(offsetof(effect_config_t, inputCfg.samplingRate) == 16);
static_assert(offsetof(effect_config_t, inputCfg.channels) == 20);
static_assert(offsetof(effect_config_t, inputCfg.format) == 48);
static_assert(offsetof(effect_config_t, inputCfg.accessMode) == 49);
static_assert(offsetof(effect_config_t, outputCfg.samplingRate) == 72);
static_assert(offsetof(effect_config_t, outputCfg.channels) == 76);
static_assert(offsetof(effect_config_t, outputCfg.format) == 104);
static_assert(offsetof(effect_config_t, outputCfg.accessMode) == 105);

static_assert(sizeof(effect_param_t) == 12 && alignof(effect_param_t) == 4);
static_assert(offsetof(effect_param_t, status) == 0);
static_assert(offsetof(effect_param_t, psize) == 4);
static_assert(offsetof(effect_param_t, vsize) == 8);
// The data offset equals the record size, so the payload starts right after the three words and
// adds nothing to sizeof. Storage for a parameter must therefore be the 12 bytes plus the payload.
static_assert(offsetof(effect_param_t, data) == 12);

// Two 4-byte words fill the first 8 bytes, so the six pointers need no padding: 8 + 6 * 8 = 56.
static_assert(sizeof(audio_effect_library_t) == 56 && alignof(audio_effect_library_t) == 8);
static_assert(offsetof(audio_effect_library_t, tag) == 0);
static_assert(offsetof(audio_effect_library_t, version) == 4);
static_assert(offsetof(audio_effect_library_t, name) == 8);
static_assert(offsetof(audio_effect_library_t, implementor) == 16);
static_assert(offsetof(audio_effect_library_t, create_effect) == 24);
static_assert(offsetof(audio_effect_library_t, release_effect) == 32);
static_assert(offsetof(audio_effect_library_t, get_descriptor) == 40);
static_assert(offsetof(audio_effect_library_t, create_effect_3_1) == 48);

// Signedness matters where values sit at the edge of the range: the invalid format is 0xFFFFFFFF,
// while audio_mode_t has members -2 and -1. The three enums after these are checked for width
// only.
static_assert(is_word_sized<audio_format_t> && is_unsigned_enum<audio_format_t>);
static_assert(is_word_sized<audio_devices_t> && is_unsigned_enum<audio_devices_t>);
static_assert(is_word_sized<audio_mode_t> && is_signed_enum<audio_mode_t>);
static_assert(is_word_sized<effect_buffer_access_e> && std::is_enum_v<effect_buffer_access_e>);
static_assert(is_word_sized<effect_command_e> && std::is_enum_v<effect_command_e>);
static_assert(is_word_sized<android_LogPriority> && std::is_enum_v<android_LogPriority>);

// Command codes run without a gap from 0 to 21, so a member inserted or lost in the middle would
// shift every later one and make a command arrive as another.
static_assert(EFFECT_CMD_INIT == 0 && EFFECT_CMD_SET_CONFIG == 1 && EFFECT_CMD_RESET == 2);
static_assert(EFFECT_CMD_ENABLE == 3 && EFFECT_CMD_DISABLE == 4 && EFFECT_CMD_SET_PARAM == 5);
static_assert(EFFECT_CMD_SET_PARAM_DEFERRED == 6 && EFFECT_CMD_SET_PARAM_COMMIT == 7);
static_assert(EFFECT_CMD_GET_PARAM == 8 && EFFECT_CMD_SET_DEVICE == 9 &&
              EFFECT_CMD_SET_VOLUME == 10);
static_assert(EFFECT_CMD_SET_AUDIO_MODE == 11 && EFFECT_CMD_SET_CONFIG_REVERSE == 12);
static_assert(EFFECT_CMD_SET_INPUT_DEVICE == 13 && EFFECT_CMD_GET_CONFIG == 14);
static_assert(EFFECT_CMD_GET_CONFIG_REVERSE == 15 &&
              EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS == 16);
static_assert(EFFECT_CMD_GET_FEATURE_CONFIG == 17 && EFFECT_CMD_SET_FEATURE_CONFIG == 18);
static_assert(EFFECT_CMD_SET_AUDIO_SOURCE == 19 && EFFECT_CMD_OFFLOAD == 20 &&
              EFFECT_CMD_DUMP == 21);
static_assert(EFFECT_CMD_FIRST_PROPRIETARY == 0x10000);

// The type is a number held in bits 0 to 2, not a set of flags: PRE_PROC (3) has the bits of both
// AUXILIARY and REPLACE. Mask first, then compare for equality.
static_assert(EFFECT_FLAG_TYPE_MASK == 0x7 && EFFECT_FLAG_TYPE_INSERT == 0 &&
              EFFECT_FLAG_TYPE_AUXILIARY == 1 && EFFECT_FLAG_TYPE_REPLACE == 2 &&
              EFFECT_FLAG_TYPE_PRE_PROC == 3 && EFFECT_FLAG_TYPE_POST_PROC == 4);
// The insert position occupies bits 3 to 5, so its values step by 8, and EXCLUSIVE (0x18) is a
// value of its own although it equals FIRST | LAST.
static_assert(EFFECT_FLAG_INSERT_MASK == 0x38 && EFFECT_FLAG_INSERT_ANY == 0 &&
              EFFECT_FLAG_INSERT_FIRST == 0x8 && EFFECT_FLAG_INSERT_LAST == 0x10 &&
              EFFECT_FLAG_INSERT_EXCLUSIVE == 0x18);
// Volume handling is a field in bits 6 to 8, read like the two before it: MONITOR (0xC0) also
// contains the bits of CTRL and IND.
static_assert(EFFECT_FLAG_VOLUME_MASK == 0x1C0 && EFFECT_FLAG_VOLUME_NONE == 0 &&
              EFFECT_FLAG_VOLUME_CTRL == 0x40 && EFFECT_FLAG_VOLUME_IND == 0x80 &&
              EFFECT_FLAG_VOLUME_MONITOR == 0xC0);
static_assert(EFFECT_FLAG_DEVICE_MASK == 0xE00 && EFFECT_FLAG_DEVICE_NONE == 0 &&
              EFFECT_FLAG_DEVICE_IND == 0x200);
// Here the values do combine: BOTH is DIRECT | PROVIDER, 0x1000 + 0x2000 = 0x3000, and the output
// group repeats this two bits higher.
static_assert(EFFECT_FLAG_INPUT_DIRECT == 0x1000 && EFFECT_FLAG_INPUT_PROVIDER == 0x2000 &&
              EFFECT_FLAG_INPUT_BOTH == 0x3000);
static_assert(EFFECT_FLAG_OUTPUT_DIRECT == 0x4000 && EFFECT_FLAG_OUTPUT_PROVIDER == 0x8000 &&
              EFFECT_FLAG_OUTPUT_BOTH == 0xC000);
static_assert(EFFECT_FLAG_HW_ACC_SIMPLE == 0x10000 && EFFECT_FLAG_HW_ACC_TUNNEL == 0x20000);
static_assert(EFFECT_FLAG_AUDIO_MODE_MASK == 0xC0000 && EFFECT_FLAG_AUDIO_MODE_NONE == 0 &&
              EFFECT_FLAG_AUDIO_MODE_IND == 0x40000);
static_assert(EFFECT_FLAG_AUDIO_SOURCE_IND == 0x100000 &&
              EFFECT_FLAG_OFFLOAD_SUPPORTED == 0x400000 && EFFECT_FLAG_NO_PROCESS == 0x800000);

static_assert(EFFECT_BUFFER_ACCESS_WRITE == 0 && EFFECT_BUFFER_ACCESS_READ == 1 &&
              EFFECT_BUFFER_ACCESS_ACCUMULATE == 2);
// These are independent bits, and ALL is their union: 1 + 2 + 4 + 8 + 16 = 0x1F. That fits the
// 2-byte mask member of buffer_config_t.
static_assert(EFFECT_CONFIG_BUFFER == 0x1 && EFFECT_CONFIG_SMP_RATE == 0x2 &&
              EFFECT_CONFIG_CHANNELS == 0x4 && EFFECT_CONFIG_FORMAT == 0x8 &&
              EFFECT_CONFIG_ACC_MODE == 0x10 && EFFECT_CONFIG_ALL == 0x1F);

// Versions hold the major number in the upper 16 bits and the minor in the lower, so 3.1 is
// 0x00030001.
static_assert(EFFECT_CONTROL_API_VERSION == 0x00020000);
static_assert(EFFECT_LIBRARY_API_VERSION_3_0 == 0x00030000 &&
              EFFECT_LIBRARY_API_VERSION_3_1 == 0x00030001);
// The name without a suffix stands for 3.0, not for the newest version defined.
static_assert(EFFECT_LIBRARY_API_VERSION == 0x00030000);
static_assert(EFFECT_MAKE_API_VERSION(3, 1) == 0x00030001);
static_assert(EFFECT_API_VERSION_MAJOR(0x00030001) == 3 &&
              EFFECT_API_VERSION_MINOR(0x00030001) == 1);
// In hexadecimal this is 0x41454C54; the last test checks the order of its bytes in memory.
static_assert(AUDIO_EFFECT_LIBRARY_TAG == 1095060564);
static_assert(EFFECT_STRING_LEN_MAX == 64);

static_assert(AUDIO_FORMAT_DEFAULT == 0 && AUDIO_FORMAT_PCM_16_BIT == 1 &&
              AUDIO_FORMAT_PCM_8_BIT == 2 && AUDIO_FORMAT_PCM_32_BIT == 3 &&
              AUDIO_FORMAT_PCM_8_24_BIT == 4 && AUDIO_FORMAT_PCM_FLOAT == 5 &&
              AUDIO_FORMAT_PCM_24_BIT_PACKED == 6 && AUDIO_FORMAT_INVALID == 0xFFFFFFFFu);
// Each output device has a bit of its own, so several can be given in one value.
static_assert(AUDIO_DEVICE_NONE == 0 && AUDIO_DEVICE_OUT_EARPIECE == 0x1 &&
              AUDIO_DEVICE_OUT_SPEAKER == 0x2 && AUDIO_DEVICE_OUT_WIRED_HEADSET == 0x4 &&
              AUDIO_DEVICE_OUT_WIRED_HEADPHONE == 0x8);
static_assert(AUDIO_MODE_INVALID == -2 && AUDIO_MODE_CURRENT == -1 && AUDIO_MODE_NORMAL == 0 &&
              AUDIO_MODE_RINGTONE == 1 && AUDIO_MODE_IN_CALL == 2 &&
              AUDIO_MODE_IN_COMMUNICATION == 3 && AUDIO_MODE_CALL_SCREEN == 4 &&
              AUDIO_MODE_CALL_REDIRECT == 5 && AUDIO_MODE_COMMUNICATION_REDIRECT == 6);
// Mono shares its bit with front left, so a mask of 0x1 alone cannot tell the two apart; stereo is
// left | right.
static_assert(AUDIO_CHANNEL_OUT_FRONT_LEFT == 0x1 && AUDIO_CHANNEL_OUT_FRONT_RIGHT == 0x2 &&
              AUDIO_CHANNEL_OUT_MONO == 0x1 && AUDIO_CHANNEL_OUT_STEREO == 0x3);

static_assert(ANDROID_LOG_UNKNOWN == 0 && ANDROID_LOG_DEFAULT == 1 && ANDROID_LOG_VERBOSE == 2 &&
              ANDROID_LOG_DEBUG == 3 && ANDROID_LOG_INFO == 4 && ANDROID_LOG_WARN == 5 &&
              ANDROID_LOG_ERROR == 6 && ANDROID_LOG_FATAL == 7 && ANDROID_LOG_SILENT == 8);
// Both sizes count the terminating zero, so a value buffer of 92 bytes holds at most 91
// characters.
static_assert(PROPERTY_KEY_MAX == 32 && PROPERTY_VALUE_MAX == 92);

TEST(AbiLayout, BytesPerSampleOfEachFormat) {
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_16_BIT), 2u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_8_BIT), 1u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_32_BIT), 4u);
    // 8.24 samples fill a whole 4-byte word, while the packed 24-bit format has no filler byte.
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_8_24_BIT), 4u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_FLOAT), 4u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_PCM_24_BIT_PACKED), 3u);
    // A format without a known sample size gives 0, so code that divides by the result has to rule
    // that out first.
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_DEFAULT), 0u);
    EXPECT_EQ(audio_bytes_per_sample(AUDIO_FORMAT_INVALID), 0u);
}

// The effect factory reads the tag and version first; these are the bytes it expects.
TEST(AbiLayout, LibraryRecordStartsWithTagAndVersionBytes) {
    // Initialised by position: tag, version, then six null pointers. Nothing here is called, so
    // the nulls are never followed.
    const audio_effect_library_t record{AUDIO_EFFECT_LIBRARY_TAG,
                                        EFFECT_LIBRARY_API_VERSION,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    // Both words appear low byte first, so these bytes hold on a little-endian target: 0x00030000
    // becomes 00 00 03 00.
    const unsigned char expected[] = {0x54, 0x4C, 0x45, 0x41, 0x00, 0x00, 0x03, 0x00};
    // Only the 8 bytes of the expected array are compared; the pointers behind them are left out.
    EXPECT_EQ(std::memcmp(&record, expected, sizeof expected), 0);
}

}  // namespace
