// The host side of the effect interface, as the platform's effect factory and effect module use
// it: load the library with dlopen, check its record, create one instance and talk to it only
// through `command` and `process`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <hardware/audio_effect.h>

#include "cli.h"

namespace tesk_tool {

// The effect this host drives, as the platform's effects configuration would name it.
inline constexpr effect_uuid_t kEffectUuid{
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

// Parameter ids of the effect's private parameters.
inline constexpr int32_t kParamSetGains = 100;
inline constexpr int32_t kParamToPause = 200;
inline constexpr int32_t kParamGetStatus = 201;

inline constexpr uint32_t kMinSupportedRate = 44100;
inline constexpr uint32_t kMaxSupportedRate = 96000;

std::string uuid_text(const effect_uuid_t &uuid);
std::string version_text(uint32_t version);
// A descriptor's text field up to its NUL, or whole when it has none.
std::string descriptor_text(const char (&field)[EFFECT_STRING_LEN_MAX]);

// The library a bare name finds: the loader searches the tool's run path, which names the
// binary's own directory in the build tree and ../lib once installed.
inline constexpr const char *kDefaultLibrary = "libtesk_eq.so";

// Quiets the library's own log lines unless the user asked for them (ANDROID_LOG_TAGS set, or
// --verbose). Must run before the library logs anything.
void configure_library_log(bool verbose);

// One dlopen'ed effect library whose AELI record passed the factory's checks.
class Library {
public:
    // An empty path loads kDefaultLibrary.
    explicit Library(const std::string &path);
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const audio_effect_library_t &record() const { return *record_; }
    // The file that was loaded.
    const std::string &path() const { return path_; }
    // An exported symbol, or a Failure naming it.
    void *symbol(const char *name) const;
    bool has_symbol(const char *name) const;
    effect_descriptor_t descriptor(const effect_uuid_t &uuid) const;

private:
    struct Closer {
        void operator()(void *handle) const;
    };
    std::string path_;
    std::unique_ptr<void, Closer> handle_;
    const audio_effect_library_t *record_ = nullptr;
};

enum class HostFormat { Float, S16, Q8_23, S32 };
audio_format_t audio_format(HostFormat format);
const char *format_name(HostFormat format);
HostFormat parse_host_format(std::string_view text);

struct StreamConfig {
    uint32_t sample_rate = 48000;
    HostFormat format = HostFormat::Float;
    bool accumulate = false;
    uint32_t block_frames = 0;
};

// One effect instance, released with the object.
class Effect {
public:
    Effect(const Library &library, int32_t session_id);
    Effect(const Effect &) = delete;
    Effect &operator=(const Effect &) = delete;
    ~Effect();

    effect_handle_t handle() const { return handle_; }
    effect_descriptor_t descriptor() const;

    void init();
    void set_config(const StreamConfig &config);
    void set_device(uint32_t device);
    void set_audio_mode(int32_t mode);
    void set_gains(const Gains &gains);
    void request_pause();
    void enable();
    void disable();
    std::string status();
    // The result of the effect's process entry: 0 while enabled.
    int32_t process(audio_buffer_t &in, audio_buffer_t &out);

private:
    int32_t command_with_reply_word(uint32_t code, const char *name, uint32_t size, void *data);
    void set_param(int32_t id, const void *value, uint32_t value_size, const char *name);

    const Library &library_;
    effect_handle_t handle_ = nullptr;
};

}  // namespace tesk_tool
