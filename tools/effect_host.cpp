/*
 * Loads an effect library, validates the record it exports and drives one effect instance through
 * the C function table behind its handle. A Library owns the loaded image and a record pointer
 * into it, and an Effect keeps a reference to its Library, so the Library must outlive the Effects
 * made from it. Commands go through command_with_reply_word, apart from the status query, which
 * needs a longer reply. Load problems and refused commands leave as Failure, while process hands
 * its result back unchanged.
 */
#include "effect_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tesk_tool {

namespace {

// Effects report negated errno values, so the sign is flipped before the lookup: -22 becomes "-22
// (EINVAL)". A code not listed here, such as -5, is printed as the bare number.
std::string result_text(int32_t result) {
    const char *name = nullptr;
    switch (-result) {
        case 2: name = "ENOENT"; break;
        case 22: name = "EINVAL"; break;
        case 38: name = "ENOSYS"; break;
        case 61: name = "ENODATA"; break;
        default: break;
    }
    return std::to_string(result) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

// The text is 36 characters plus the NUL, which fits the 40-byte array.
std::string uuid_text(const effect_uuid_t &uuid) {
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

void configure_library_log(bool verbose) {
    // The last argument of setenv is the overwrite flag. Verbose replaces a value already in the
    // environment; the quiet default gives way to one the user has set.
    if (verbose)
        setenv("ANDROID_LOG_TAGS", "*:v", 1);
    else
        setenv("ANDROID_LOG_TAGS", "*:w", 0);
}

void Library::Closer::operator()(void *handle) const {
    dlclose(handle);
}

// Every check after the load may simply throw: handle_ is a finished member by then, so its
// destructor closes the library even though the Library itself was never completed.
Library::Library(const std::string &path) : path_(path.empty() ? kDefaultLibrary : path) {
    std::string file = kDefaultLibrary;
    if (!path.empty()) {
        // dlopen searches the library paths for a bare name; a user means the file.
        file = path.find('/') == std::string::npos ? "./" + path : path;
        // Tested ahead of dlopen so that a mistyped path gets a short message. A file that exists
        // but cannot be loaded goes on to dlopen and is reported with the loader's reason.
        if (access(file.c_str(), F_OK) != 0)
            throw Failure(path + ": no such effect library (choose one with --library PATH)");
    }
    // Discards any older loader error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols from satisfying references in
    // libraries loaded afterwards.
    handle_.reset(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) {
        const char *why = dlerror();
        if (path.empty())
            throw Failure(std::string(kDefaultLibrary) +
                          ": not found beside tesk-eq nor in ../lib from it (" +
                          (why ? why : "unknown error") + "); choose one with --library PATH");
        throw Failure("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    // The symbol is the record itself, not a function returning it. The pointer is valid only
    // while handle_ keeps the library open.
    record_ = static_cast<const audio_effect_library_t *>(
        dlsym(handle_.get(), AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    // Name the file the loader chose, wherever the search found it.
    Dl_info where{};
    // dladdr maps the record's address back to the file containing it. This runs before the null
    // check because the later messages use path_; without a record, path_ keeps the name it was
    // given.
    if (record_ && dladdr(record_, &where) != 0 && where.dli_fname) {
        std::array<char, PATH_MAX> real{};
        path_ = realpath(where.dli_fname, real.data()) ? real.data() : where.dli_fname;
    }
    if (!record_)
        throw Failure(path_ + ": no " AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR
                              " record; not an audio effect library");
    // The tag comes before the other fields, which mean nothing if the record is of another kind.
    if (record_->tag != AUDIO_EFFECT_LIBRARY_TAG)
        throw Failure(path_ + ": library record tag is " + hex32(record_->tag) + ", not 'AELT'");
    // Only the major number has to match, so 3.0 and 3.1 records both pass; the Effect constructor
    // picks the creation entry by the full version.
    if (EFFECT_API_VERSION_MAJOR(record_->version) !=
        EFFECT_API_VERSION_MAJOR(EFFECT_LIBRARY_API_VERSION))
        throw Failure(path_ + ": effect library interface " + version_text(record_->version) +
                      "; this host speaks 3.x");
    // create_effect_3_1 is not required here, since the Effect constructor falls back to
    // create_effect without it.
    if (!record_->create_effect || !record_->release_effect || !record_->get_descriptor)
        throw Failure(path_ + ": library record lacks an entry point");
}

void *Library::symbol(const char *name) const {
    void *address = dlsym(handle_.get(), name);
    if (!address) throw Failure(path_ + ": does not export " + name);
    return address;
}

std::string descriptor_text(const char (&field)[EFFECT_STRING_LEN_MAX]) {
    return std::string(field, strnlen(field, EFFECT_STRING_LEN_MAX));
}

bool Library::has_symbol(const char *name) const {
    return dlsym(handle_.get(), name) != nullptr;
}

// Fails if the library does not know the uuid or if the effect's control interface has another
// major version, so a returned descriptor has passed both tests.
effect_descriptor_t Library::descriptor(const effect_uuid_t &uuid) const {
    effect_descriptor_t descriptor{};
    const int32_t result = record_->get_descriptor(&uuid, &descriptor);
    if (result != 0)
        throw Failure(path_ + ": no effect " + uuid_text(uuid) + " (" + result_text(result) + ")");
    if (EFFECT_API_VERSION_MAJOR(descriptor.apiVersion) !=
        EFFECT_API_VERSION_MAJOR(EFFECT_CONTROL_API_VERSION))
        throw Failure(path_ + ": effect control interface " + version_text(descriptor.apiVersion) +
                      "; this host speaks 2.x");
    return descriptor;
}

audio_format_t audio_format(HostFormat format) {
    switch (format) {
        case HostFormat::S16: return AUDIO_FORMAT_PCM_16_BIT;
        // HostBuffer matches this format by storing 1.0 as 8388608 in a 32-bit word.
        case HostFormat::Q8_23: return AUDIO_FORMAT_PCM_8_24_BIT;
        case HostFormat::S32: return AUDIO_FORMAT_PCM_32_BIT;
        case HostFormat::Float: break;
    }
    return AUDIO_FORMAT_PCM_FLOAT;
}

const char *format_name(HostFormat format) {
    switch (format) {
        case HostFormat::S16: return "s16";
        case HostFormat::Q8_23: return "q8_23";
        case HostFormat::S32: return "s32";
        case HostFormat::Float: break;
    }
    return "float";
}

// Compares with format_name, so the accepted spellings are exactly the printed ones. A new
// HostFormat must also join this list to be selectable.
HostFormat parse_host_format(std::string_view text) {
    for (const HostFormat format :
         {HostFormat::Float, HostFormat::S16, HostFormat::Q8_23, HostFormat::S32})
        if (text == format_name(format)) return format;
    throw UsageError("--format '" + std::string(text) + "' is not float, s16, q8_23 or s32");
}

Effect::Effect(const Library &library, int32_t session_id) : library_(library) {
    // Called for its checks alone; the descriptor is dropped, and an unknown or incompatible
    // effect throws before anything is created.
    library.descriptor(kEffectUuid);
    const audio_effect_library_t &record = library.record();
    int32_t result = 0;
    // The version is tested first, so the newer field is not read from a record that predates it.
    if (record.version >= EFFECT_LIBRARY_API_VERSION_3_1 && record.create_effect_3_1)
        result = record.create_effect_3_1(&kEffectUuid, session_id, 0, 0, &handle_);
    else
        result = record.create_effect(&kEffectUuid, session_id, 0, &handle_);
    // A zero result without a handle counts as a failure too.
    if (result != 0 || !handle_) {
        handle_ = nullptr;
        throw Failure(library.path() + ": cannot create the effect (" + result_text(result) + ")");
    }
    // The handle points to a pointer to the function table, so both levels are tested before use.
    // The instance is released by hand because a constructor that throws never reaches the
    // destructor.
    if (!*handle_ || !(*handle_)->process || !(*handle_)->command) {
        record.release_effect(handle_);
        handle_ = nullptr;
        throw Failure(library.path() + ": the effect has no process or command entry");
    }
}

Effect::~Effect() {
    if (handle_) library_.record().release_effect(handle_);
}

effect_descriptor_t Effect::descriptor() const {
    effect_descriptor_t descriptor{};
    if ((*handle_)->get_descriptor) (*handle_)->get_descriptor(handle_, &descriptor);
    return descriptor;
}

// Two results come back. A nonzero return from command throws here, while the reply word is
// returned for the caller to judge. The word starts at 0, so an effect that writes no reply reads
// as success.
int32_t Effect::command_with_reply_word(uint32_t code, const char *name, uint32_t size,
                                        void *data) {
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    const int32_t result = (*handle_)->command(handle_, code, size, data, &reply_size, &reply);
    if (result != 0)
        throw Failure(std::string("the effect refused ") + name + ": " + result_text(result));
    return reply;
}

void Effect::init() {
    const int32_t reply = command_with_reply_word(EFFECT_CMD_INIT, "EFFECT_CMD_INIT", 0, nullptr);
    if (reply != 0) throw Failure("EFFECT_CMD_INIT failed: " + result_text(reply));
}

void Effect::set_config(const StreamConfig &stream) {
    effect_config_t config{};
    // Input and output share rate, channels, format and block size; only the access mode differs.
    // With accumulate the effect adds to what the output buffer already holds instead of
    // overwriting it.
    for (buffer_config_t *side : {&config.inputCfg, &config.outputCfg}) {
        side->buffer.frameCount = stream.block_frames;
        side->samplingRate = stream.sample_rate;
        side->channels = AUDIO_CHANNEL_OUT_STEREO;
        side->format = static_cast<uint8_t>(audio_format(stream.format));
        side->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.outputCfg.accessMode =
        stream.accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE;
    const int32_t reply = command_with_reply_word(EFFECT_CMD_SET_CONFIG, "EFFECT_CMD_SET_CONFIG",
                                                  sizeof config, &config);
    if (reply != 0)
        throw Failure("the effect refused the stream configuration (" +
                      std::to_string(stream.sample_rate) + " Hz, stereo, " +
                      format_name(stream.format) + "): " + result_text(reply));
}

void Effect::set_device(uint32_t device) {
    command_with_reply_word(EFFECT_CMD_SET_DEVICE, "EFFECT_CMD_SET_DEVICE", sizeof device, &device);
}

void Effect::set_audio_mode(int32_t mode) {
    command_with_reply_word(EFFECT_CMD_SET_AUDIO_MODE, "EFFECT_CMD_SET_AUDIO_MODE", sizeof mode,
                            &mode);
}

void Effect::set_param(int32_t id, const void *value, uint32_t value_size, const char *name) {
    // effect_param_t: status, psize, vsize, then the 4-byte id and the value right after it.
    std::vector<uint32_t> block(4 + (value_size + 3) / 4, 0);
    block[1] = sizeof id;
    block[2] = value_size;
    std::memcpy(&block[3], &id, sizeof id);
    // A parameter without a value passes null and size 0, as request_pause does, and memcpy must
    // not be given a null pointer.
    if (value_size > 0) std::memcpy(&block[4], value, value_size);
    const int32_t reply = command_with_reply_word(
        EFFECT_CMD_SET_PARAM, name, static_cast<uint32_t>(16 + value_size), block.data());
    if (reply != 0) throw Failure(std::string(name) + " failed: " + result_text(reply));
}

void Effect::set_gains(const Gains &gains) {
    set_param(kParamSetGains, gains.data(), sizeof gains, "TESK_EQ_SET_GAINS");
}

void Effect::request_pause() {
    set_param(kParamToPause, nullptr, 0, "TESK_EQ_TO_PAUSE");
}

void Effect::enable() {
    command_with_reply_word(EFFECT_CMD_ENABLE, "EFFECT_CMD_ENABLE", 0, nullptr);
}

void Effect::disable() {
    command_with_reply_word(EFFECT_CMD_DISABLE, "EFFECT_CMD_DISABLE", 0, nullptr);
}

// The query uses the layout of set_param: status 0, a 4-byte id, room for 256 value bytes, then
// the id. The reply repeats that 16-byte header, with the status at offset 0, the value size at 8
// and the text at 16.
std::string Effect::status() {
    constexpr uint32_t kValueSize = 256;
    const std::array<int32_t, 4> query{0, sizeof(int32_t), kValueSize, kParamGetStatus};
    alignas(int32_t) std::array<char, 16 + kValueSize> reply{};
    uint32_t reply_size = reply.size();
    const int32_t result =
        (*handle_)->command(handle_, EFFECT_CMD_GET_PARAM, sizeof query,
                            const_cast<int32_t *>(query.data()), &reply_size, reply.data());
    int32_t status = 0;
    uint32_t value_size = 0;
    std::memcpy(&status, reply.data(), sizeof status);
    std::memcpy(&value_size, reply.data() + 8, sizeof value_size);
    if (result != 0 || status != 0)
        throw Failure("the effect refused the status query: " +
                      result_text(result != 0 ? result : status));
    // Takes the smaller of the size the effect claims and the bytes following the header: a
    // reply_size of 20 leaves 4. Below 16 the unsigned subtraction would wrap, so that counts as
    // none.
    const std::size_t room =
        std::min<std::size_t>(value_size, reply_size > 16 ? reply_size - 16 : 0);
    return std::string(reply.data() + 16, strnlen(reply.data() + 16, room));
}

// Unlike the commands this does not throw, so the caller has to check the result of each block.
int32_t Effect::process(audio_buffer_t &in, audio_buffer_t &out) {
    return (*handle_)->process(handle_, &in, &out);
}

}  // namespace tesk_tool
