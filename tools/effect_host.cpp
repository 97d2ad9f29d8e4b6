/*
 * Wraps the tesk::host library and session so that what they refuse becomes a Failure with a
 * readable message. A Library comes first: its constructor returns only if the effect library
 * loaded and its record was accepted. Effect then checks the effect's descriptor before it creates
 * a session, and its methods forward to that session and test the reply. Two levels of answer are
 * kept apart, the result of the call and the status word that some commands send back.
 */
#include "effect_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tesk_tool {

namespace {

std::string result_text(int32_t result) {
    const char *name = nullptr;
    // Results are negative errno values, so the sign is turned for the lookup but kept in the
    // text: -22 gives "-22 (EINVAL)". A code without a name here is shown as the bare number.
    switch (-result) {
        case 2: name = "ENOENT"; break;
        case 22: name = "EINVAL"; break;
        case 38: name = "ENOSYS"; break;
        case 61: name = "ENODATA"; break;
        default: break;
    }
    return std::to_string(result) + (name ? std::string(" (") + name + ")" : std::string());
}

}  // namespace

std::string uuid_text(const effect_uuid_t &uuid) {
    // The text takes 36 characters, 32 hex digits and 4 dashes, and the terminating null fits in
    // the rest.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", uuid.timeLow,
                  uuid.timeMid, uuid.timeHiAndVersion, uuid.clockSeq, uuid.node[0], uuid.node[1],
                  uuid.node[2], uuid.node[3], uuid.node[4], uuid.node[5]);
    return text;
}

std::string version_text(uint32_t version) {
    return std::to_string(EFFECT_API_VERSION_MAJOR(version)) + "." +
           std::to_string(EFFECT_API_VERSION_MINOR(version));
}

std::string descriptor_text(const char (&field)[EFFECT_STRING_LEN_MAX]) {
    // The length is bounded because a name that fills the whole field has no terminating null.
    return std::string(field, strnlen(field, EFFECT_STRING_LEN_MAX));
}

void configure_library_log(bool verbose) {
    // The last argument decides who wins: verbose mode replaces an ANDROID_LOG_TAGS that is
    // already set, while the default of warnings and above applies only if the user has set none.
    if (verbose)
        setenv("ANDROID_LOG_TAGS", "*:v", 1);
    else
        setenv("ANDROID_LOG_TAGS", "*:w", 0);
}

Library::Library(const std::string &path) {
    std::string file = kDefaultLibrary;
    if (!path.empty()) {
        // dlopen searches the library paths for a bare name; a user means the file.
        file = path.find('/') == std::string::npos ? "./" + path : path;
        // Tested ahead of loading so that a mistyped path gets a plain message. The default name
        // skips this test, as it is not a path the user gave.
        if (access(file.c_str(), F_OK) != 0)
            throw Failure(path + ": no such effect library (choose one with --library PATH)");
    }
    library_ = std::make_unique<tesk::host::Library>(file);
    using Problem = tesk::host::Library::Problem;
    const std::string &error = library_->error();
    // None is the only case that returns; the others throw, which ends construction and frees
    // `library_`. The messages name the default library when `path` is empty.
    switch (library_->problem()) {
        case Problem::None: return;
        case Problem::NotLoaded:
            if (path.empty())
                throw Failure(std::string(kDefaultLibrary) +
                              ": not found beside tesk-eq nor in ../lib from it (" + error +
                              "); choose one with --library PATH");
            throw Failure("cannot load " + path + ": " + error);
        case Problem::NoRecord:
            throw Failure((path.empty() ? std::string(kDefaultLibrary) : path) + ": " + error +
                          "; not an audio effect library");
        case Problem::OtherVersion:
            throw Failure(library_->path() + ": " + error + "; this host speaks 3.x");
        case Problem::BadTag:
        case Problem::MissingEntry: throw Failure(library_->path() + ": " + error);
    }
}

void *Library::symbol(const char *name) const {
    void *address = library_->symbol(name);
    // Null is turned into an exception, so callers can use the address without a test of their
    // own.
    if (!address) throw Failure(path() + ": does not export " + name);
    return address;
}

effect_descriptor_t Library::descriptor(const effect_uuid_t &uuid) const {
    effect_descriptor_t descriptor{};
    const int32_t result = library_->descriptor(uuid, descriptor);
    if (result != 0)
        throw Failure(path() + ": no effect " + uuid_text(uuid) + " (" + result_text(result) + ")");
    // Only the major version has to match; a different minor version is accepted.
    if (EFFECT_API_VERSION_MAJOR(descriptor.apiVersion) !=
        EFFECT_API_VERSION_MAJOR(EFFECT_CONTROL_API_VERSION))
        throw Failure(path() + ": effect control interface " + version_text(descriptor.apiVersion) +
                      "; this host speaks 2.x");
    return descriptor;
}

HostFormat parse_host_format(std::string_view text) {
    if (const auto format = tesk::host::parse_format(text)) return *format;
    throw UsageError("--format '" + std::string(text) + "' is not float, s16, q8_23 or s32");
}

const audio_effect_library_t &Effect::checked(const Library &library) {
    // Called for its exceptions, and the descriptor itself is dropped. As this runs while session_
    // is being initialised, a missing effect or a foreign interface version is reported before any
    // session is created.
    library.descriptor(kEffectUuid);
    return library.record();
}

Effect::Effect(const Library &library, int32_t session_id)
    : session_(checked(library), session_id) {
    // Throwing from here still destroys session_, because members that are already constructed are
    // cleaned up when a constructor body fails.
    switch (session_.created()) {
        case tesk::host::Session::Created::Yes: return;
        case tesk::host::Session::Created::Refused:
            throw Failure(library.path() + ": cannot create the effect (" +
                          result_text(session_.create_result()) + ")");
        case tesk::host::Session::Created::Incomplete:
            throw Failure(library.path() + ": the effect has no process or command entry");
    }
}

effect_descriptor_t Effect::descriptor() const {
    effect_descriptor_t descriptor{};
    session_.descriptor(descriptor);
    return descriptor;
}

// A refusal in `command`'s result is the effect's; one in the reply word is the command's.
void Effect::require(const tesk::host::Reply &reply, const std::string &name) const {
    // The result comes first: the reply word is looked at only once the command itself was
    // accepted.
    require_accepted(reply, name);
    if (reply.word != 0) throw Failure(name + " failed: " + result_text(reply.word));
}

// For commands where only the result of the call is tested. The reply word is ignored, so
// require() is the one to use where it carries a status.
void Effect::require_accepted(const tesk::host::Reply &reply, const std::string &name) const {
    if (reply.result != 0)
        throw Failure("the effect refused " + name + ": " + result_text(reply.result));
}

void Effect::init() {
    require(session_.init(), "EFFECT_CMD_INIT");
}

void Effect::set_config(const StreamConfig &stream) {
    const tesk::host::Reply reply = session_.configure(stream);
    // An accepted command with a bad status word is singled out so that the message can show the
    // rate and format that were refused. What is left for require() is a refusal of the command
    // itself, or success.
    if (reply.result == 0 && reply.word != 0)
        throw Failure("the effect refused the stream configuration (" +
                      std::to_string(stream.sample_rate) + " Hz, stereo, " +
                      format_name(stream.format) + "): " + result_text(reply.word));
    require(reply, "EFFECT_CMD_SET_CONFIG");
}

void Effect::set_device(uint32_t device) {
    // Only the result is tested here, as for the audio mode, enable and disable; init,
    // configuration, gains and pause test the reply word too.
    require_accepted(session_.set_device(device), "EFFECT_CMD_SET_DEVICE");
}

void Effect::set_audio_mode(int32_t mode) {
    require_accepted(session_.set_audio_mode(mode), "EFFECT_CMD_SET_AUDIO_MODE");
}

void Effect::set_gains(const Gains &gains) {
    require(session_.set_gains(gains), "TESK_EQ_SET_GAINS");
}

void Effect::request_pause() {
    require(session_.pause(), "TESK_EQ_TO_PAUSE");
}

void Effect::enable() {
    require_accepted(session_.enable(), "EFFECT_CMD_ENABLE");
}

void Effect::disable() {
    require_accepted(session_.disable(), "EFFECT_CMD_DISABLE");
}

tesk::host::Tail Effect::disable_with_tail(tesk::host::TailFeed &feed) {
    // The reply to the disable command is checked after the session call has returned, so `feed`
    // may already have been used when this throws.
    const tesk::host::Tail tail = session_.disable_with_tail(feed);
    require_accepted(tail.disable, "EFFECT_CMD_DISABLE");
    return tail;
}

std::string Effect::status() {
    const tesk::host::Status status = session_.status();
    // The query can fail as a whole or for the parameter alone. The call's result is shown if it
    // is nonzero, otherwise the parameter's own status.
    if (!status.ok())
        throw Failure("the effect refused the status query: " +
                      result_text(status.result != 0 ? status.result : status.param_status));
    return status.text;
}

}  // namespace tesk_tool
