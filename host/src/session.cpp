/*
 * Drives one effect instance through its C function table. The constructor obtains the handle, and
 * the typed commands funnel through command_word or get_param_block into `command`, which refuses
 * when there is no instance. Audio takes the parallel path through the `process` overloads. The
 * record given at construction is held by reference and is needed again for the release, so it and
 * its library must outlive the session.
 */
#include "tesk_host/session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tesk_host/params.h"

namespace tesk::host {

std::string command_name(uint32_t code) {
    switch (code) {
        case EFFECT_CMD_INIT: return "EFFECT_CMD_INIT";
        case EFFECT_CMD_SET_CONFIG: return "EFFECT_CMD_SET_CONFIG";
        case EFFECT_CMD_RESET: return "EFFECT_CMD_RESET";
        case EFFECT_CMD_ENABLE: return "EFFECT_CMD_ENABLE";
        case EFFECT_CMD_DISABLE: return "EFFECT_CMD_DISABLE";
        case EFFECT_CMD_SET_PARAM: return "EFFECT_CMD_SET_PARAM";
        case EFFECT_CMD_GET_PARAM: return "EFFECT_CMD_GET_PARAM";
        case EFFECT_CMD_SET_DEVICE: return "EFFECT_CMD_SET_DEVICE";
        case EFFECT_CMD_SET_AUDIO_MODE: return "EFFECT_CMD_SET_AUDIO_MODE";
        default: return "command " + std::to_string(code);
    }
}

Session::Session(const audio_effect_library_t &library, int32_t session_id, int32_t io_id,
                 const effect_uuid_t &uuid)
    : library_(library) {
    effect_handle_t handle = nullptr;
    // The 3.1 entry is touched only when the version says the record has that field, and the older
    // entry serves when it is null. The extra argument, the device id, is passed as 0.
    if (library.version >= EFFECT_LIBRARY_API_VERSION_3_1 && library.create_effect_3_1)
        create_result_ = library.create_effect_3_1(&uuid, session_id, io_id, 0, &handle);
    else if (library.create_effect)
        create_result_ = library.create_effect(&uuid, session_id, io_id, &handle);
    else
        create_result_ = -ENOSYS;
    // A zero result without a handle also counts as refused, so create_result() can be 0 here.
    if (create_result_ != 0 || handle == nullptr) {
        created_ = Created::Refused;
        return;
    }
    // The handle points to a pointer to the function table, hence the two null checks. An instance
    // was made, so it is given back at once, and handle_ stays null. A missing get_descriptor is
    // tolerated here because descriptor() checks for it.
    if (*handle == nullptr || (*handle)->process == nullptr || (*handle)->command == nullptr) {
        if (library.release_effect) library.release_effect(handle);
        created_ = Created::Incomplete;
        return;
    }
    handle_ = handle;
    created_ = Created::Yes;
}

int32_t Session::release() {
    if (handle_ == nullptr) return 0;
    const int32_t result = library_.release_effect(handle_);
    // Makes a second call harmless, including the destructor's after an explicit release, and
    // turns later commands into -EINVAL.
    handle_ = nullptr;
    return result;
}

bool Session::descriptor(effect_descriptor_t &out) const {
    if (handle_ == nullptr || (*handle_)->get_descriptor == nullptr) return false;
    return (*handle_)->get_descriptor(handle_, &out) == 0;
}

int32_t Session::command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                         void *reply) const {
    // Covers both a failed creation and a released instance, so the typed commands need no check
    // of their own.
    if (handle_ == nullptr) return -EINVAL;
    return (*handle_)->command(handle_, code, cmd_size, cmd, reply_size, reply);
}

Reply Session::command_word(uint32_t code, uint32_t cmd_size, void *cmd) const {
    // The filler is nonzero, so an effect that returns 0 but never writes its reply word does not
    // pass ok().
    Reply reply{code, 0, kUnwrittenReply};
    uint32_t reply_size = sizeof reply.word;
    reply.result = command(code, cmd_size, cmd, &reply_size, &reply.word);
    return reply;
}

Reply Session::init() const {
    return command_word(EFFECT_CMD_INIT);
}

Reply Session::configure(const StreamConfig &stream) const {
    return configure(effect_config(stream));
}

Reply Session::configure(const effect_config_t &config) const {
    // `command` takes a non-const pointer, so the effect gets a copy and the caller's
    // configuration cannot change.
    effect_config_t copy = config;
    return command_word(EFFECT_CMD_SET_CONFIG, sizeof copy, &copy);
}

Reply Session::set_device(uint32_t device) const {
    return command_word(EFFECT_CMD_SET_DEVICE, sizeof device, &device);
}

Reply Session::set_audio_mode(int32_t mode) const {
    return command_word(EFFECT_CMD_SET_AUDIO_MODE, sizeof mode, &mode);
}

Reply Session::set_param(int32_t id, const void *value, uint32_t vsize) const {
    // The block only has to live until `command` returns, at the end of the next statement.
    std::vector<uint8_t> block = param_block(id, value, vsize);
    return set_param_block(block);
}

Reply Session::set_param_block(std::span<uint8_t> block) const {
    return command_word(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()), block.data());
}

ParamReply Session::get_param_block(std::span<uint8_t> request, uint32_t reply_size) const {
    ParamReply reply;
    reply.block.assign(reply_size, 0);
    uint32_t returned = reply_size;
    reply.result = command(EFFECT_CMD_GET_PARAM, static_cast<uint32_t>(request.size()),
                           request.data(), &returned, reply.block.data());
    // `returned` is the effect's own claim and may exceed the offer: with 272 bytes offered and
    // 300 claimed, 272 are kept. A smaller claim shortens the block.
    reply.block.resize(std::min(returned, reply_size));
    return reply;
}

Reply Session::set_gains(const Gains &gains) const {
    GainsBlock block = gains_block(gains);
    return set_param_block(block);
}

Reply Session::pause() const {
    return set_param(kParamToPause);
}

Reply Session::enable() const {
    return command_word(EFFECT_CMD_ENABLE);
}

Reply Session::disable() const {
    return command_word(EFFECT_CMD_DISABLE);
}

Tail Session::disable_with_tail(TailFeed &feed, std::size_t frame_limit) const {
    Tail tail;
    tail.disable = disable();
    // Only the command's result stops the tail here; a nonzero reply word stays in tail.disable
    // for the caller to judge.
    if (tail.disable.result != 0) return tail;
    // The limit is tested before each block and blocks are never cut, so the total may pass it:
    // with 96000 and blocks of 1024, the 94th block still runs and makes 96256.
    while (tail.frames < frame_limit) {
        const TailBlock block = feed.next();
        if (block.frames == 0) break;
        tail.last_result = process(block.in, block.out, block.frames);
        // The feed hears of the block that ended the tail too, and that block is counted, before
        // the result is tested.
        feed.played(block, tail.last_result);
        ++tail.blocks;
        tail.frames += block.frames;
        if (tail.last_result != 0) break;
    }
    return tail;
}

Reply Session::reset() const {
    // RESET answers with nothing: no reply buffer is offered.
    return Reply{EFFECT_CMD_RESET, command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr), 0};
}

Status Session::status() const {
    std::vector<uint8_t> request = param_request(kParamGetStatus, kStatusValueSize);
    // The request is a full 16 bytes, so the optional holds a value: 12 for the header, 4 for the
    // id and 256 for the value make 272.
    const ParamReply reply = get_param_block(request, *param_reply_size(request));
    Status status;
    status.result = reply.result;
    if (status.result != 0) return status;
    // Header bytes the reply does not cover read as zero.
    effect_param_t answer{};
    std::memcpy(&answer, reply.block.data(), std::min(sizeof answer, reply.block.size()));
    status.param_status = answer.status;
    // The effect refused the parameter itself although the command went through, so no text is
    // read.
    if (answer.status != 0) return status;
    // The value is what both the effect's vsize and its reply size cover.
    const std::span<const uint8_t> value =
        std::span(reply.block).subspan(std::min(kParamHeaderSize, reply.block.size()));
    // If the effect claims 256 bytes of value but returns a block of 40, only the 24 behind the
    // 16-byte header are read.
    const std::size_t length = std::min<std::size_t>(answer.vsize, value.size());
    const char *text = reinterpret_cast<const char *>(value.data());
    // Stops at the first NUL or at `length`, so a line without a terminator cannot run past the
    // block.
    status.text.assign(text, strnlen(text, length));
    return status;
}

Reply Session::start(const Setup &setup) const {
    Reply reply = init();
    if (!reply.ok()) return reply;
    // Each step overwrites `reply` and returns on refusal, so its code tells which command failed
    // and nothing later is sent.
    if (!(reply = configure(setup.stream)).ok()) return reply;
    if (!(reply = set_device(setup.device)).ok()) return reply;
    if (!(reply = set_audio_mode(setup.mode)).ok()) return reply;
    if (setup.gains && !(reply = set_gains(*setup.gains)).ok()) return reply;
    if (setup.enable) reply = enable();
    return reply;
}

int32_t Session::process(const void *in, void *out, std::size_t frames) const {
    audio_buffer_t in_buffer{};
    in_buffer.frameCount = frames;
    // audio_buffer_t has only a non-const pointer for both directions; the cast itself writes
    // nothing.
    in_buffer.raw = const_cast<void *>(in);
    audio_buffer_t out_buffer{};
    out_buffer.frameCount = frames;
    out_buffer.raw = out;
    return process(in_buffer, out_buffer);
}

int32_t Session::process(audio_buffer_t &in, audio_buffer_t &out) const {
    if (handle_ == nullptr) return -EINVAL;
    return (*handle_)->process(handle_, &in, &out);
}

int32_t Session::process(SampleBuffer &in, SampleBuffer &out) const {
    // Each side brings its own frame count and nothing here compares them, so the caller must pass
    // buffers of matching length and of the configured format.
    audio_buffer_t in_buffer = in.audio_buffer();
    audio_buffer_t out_buffer = out.audio_buffer();
    return process(in_buffer, out_buffer);
}

}  // namespace tesk::host
