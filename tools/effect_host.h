// The host side of the effect interface, as the platform's effect factory and effect module use
// it: load the library with dlopen, check its record, create one instance and talk to it only
// through `command` and `process`. The tool's face of the host library (tesk_host): the same
// calls, each refusal thrown as a Failure that names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <hardware/audio_effect.h>

#include "cli.h"
#include "tesk_host/effect.h"
#include "tesk_host/format.h"
#include "tesk_host/library.h"
#include "tesk_host/session.h"

namespace tesk_tool {

// The effect this host drives, as the platform's effects configuration would name it, and its
// private parameter ids.
using tesk::host::kEffectUuid;
using tesk::host::kParamGetStatus;
using tesk::host::kParamSetGains;
using tesk::host::kParamToPause;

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

    const audio_effect_library_t &record() const { return library_->record(); }
    // The file that was loaded.
    const std::string &path() const { return library_->path(); }
    // An exported symbol, or a Failure naming it.
    void *symbol(const char *name) const;
    bool has_symbol(const char *name) const { return library_->symbol(name) != nullptr; }
    effect_descriptor_t descriptor(const effect_uuid_t &uuid) const;

private:
    std::unique_ptr<tesk::host::Library> library_;
};

using HostFormat = tesk::host::Format;
using tesk::host::audio_format;
using tesk::host::format_name;
HostFormat parse_host_format(std::string_view text);

using StreamConfig = tesk::host::StreamConfig;

// One effect instance, released with the object.
class Effect {
public:
    Effect(const Library &library, int32_t session_id);

    const tesk::host::Session &session() const { return session_; }
    effect_handle_t handle() const { return session_.handle(); }
    effect_descriptor_t descriptor() const;

    void init();
    void set_config(const StreamConfig &config);
    void set_device(uint32_t device);
    void set_audio_mode(int32_t mode);
    void set_gains(const Gains &gains);
    void request_pause();
    void enable();
    void disable();
    // DISABLE with its tail played out from `feed` (see Session::disable_with_tail).
    tesk::host::Tail disable_with_tail(tesk::host::TailFeed &feed);
    std::string status();
    // The result of the effect's process entry: 0 while enabled.
    int32_t process(audio_buffer_t &in, audio_buffer_t &out) { return session_.process(in, out); }

private:
    static const audio_effect_library_t &checked(const Library &library);
    void require(const tesk::host::Reply &reply, const std::string &name) const;
    // The commands whose reply word says nothing more than their result.
    void require_accepted(const tesk::host::Reply &reply, const std::string &name) const;

    tesk::host::Session session_;
};

}  // namespace tesk_tool
