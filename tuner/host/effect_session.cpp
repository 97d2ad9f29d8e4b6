/*
 * Wraps one effect handle: the constructor obtains it from the library record, the destructor
 * releases it, and a null handle is the state every later call tests for failure. Settings go out
 * as commands through one helper that turns a refusal into false plus an error text, and `start`
 * chains them in a fixed order before audio can flow through `process`. `status` asks the effect
 * for text by command, whereas `dynamics` sends nothing and reads the library's own structures
 * behind the handle.
 */
#include "effect_session.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "effect/context.h"
#include "eq/eq_wrapper.h"

namespace tuner {

namespace {

// The effect's UUID as a host knows it from the platform's effects configuration.
constexpr effect_uuid_t kEffectUuid{
    0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

constexpr int32_t kParamSetGains = 100;
constexpr int32_t kParamGetStatus = 201;
constexpr uint32_t kStatusValueSize = 256;

// Copies bytes because the target is a plain byte array holding no object of type T. Callers name
// T explicitly to fix the field at four bytes: a bare `sizeof` would deduce size_t, eight bytes on
// a 64-bit build, and spill into the next field.
template <typename T>
void put(uint8_t *at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

// The four-byte id fills offsets 12 to 15, so the value needs no padding and starts at 16; vsize
// is 10 x 4 = 40, which ends the block at 56.
GainsBlock gains_param_block(const Gains &gains) {
    GainsBlock block{};
    put<int32_t>(block.data(), 0);                     // status
    put<uint32_t>(block.data() + 4, sizeof(int32_t));  // psize
    put<uint32_t>(block.data() + 8, sizeof gains);     // vsize
    put<int32_t>(block.data() + 12, kParamSetGains);
    std::memcpy(block.data() + 16, gains.data(), sizeof gains);
    return block;
}

// Only a reference to the record is kept, so the library must stay loaded until this session is
// destroyed.
EffectSession::EffectSession(const audio_effect_library_t &library, int32_t session_id)
    : library_(library) {
    if (library.tag != AUDIO_EFFECT_LIBRARY_TAG || !library.create_effect) {
        error_ = "not an effect library record";
        return;
    }
    const int32_t result = library.create_effect(&kEffectUuid, session_id, 0, &handle_);
    // The handle points to a pointer to the function table, so each level is tested before the
    // next is followed.
    if (result != 0 || !handle_ || !*handle_ || !(*handle_)->process || !(*handle_)->command) {
        // Something the library reported as created still has to go back to it, even if it is
        // unusable here.
        if (result == 0 && handle_) library.release_effect(handle_);
        handle_ = nullptr;
        error_ = "the library did not create the effect (" + std::to_string(result) + ")";
    }
}

EffectSession::~EffectSession() {
    if (handle_) library_.release_effect(handle_);
}

// The effect can refuse in two ways, by its return value or by the reply word, and the return
// value wins in the message: a return of 0 with a reply of -22 reports (-22). Without a handle
// `error_` keeps the constructor's reason. Success does not clear an older error.
bool EffectSession::command_with_reply_word(uint32_t code, const char *name, uint32_t size,
                                            void *data) {
    if (!handle_) return false;
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    const int32_t result = (*handle_)->command(handle_, code, size, data, &reply_size, &reply);
    if (result != 0 || reply != 0) {
        error_ = std::string("the effect refused ") + name + " (" +
                 std::to_string(result != 0 ? result : reply) + ")";
        return false;
    }
    return true;
}

// The && chain stops at the first refusal, so `error_` names that command and ENABLE is sent only
// once everything before it was accepted. Commands already accepted are not undone.
bool EffectSession::start(const StreamSettings &settings) {
    effect_config_t config{};
    for (buffer_config_t *side : {&config.inputCfg, &config.outputCfg}) {
        side->buffer.frameCount = settings.block_frames;
        side->samplingRate = settings.sample_rate;
        side->channels = AUDIO_CHANNEL_OUT_STEREO;
        side->format = AUDIO_FORMAT_PCM_FLOAT;
        side->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
    int32_t mode = AUDIO_MODE_NORMAL;
    return command_with_reply_word(EFFECT_CMD_INIT, "EFFECT_CMD_INIT", 0, nullptr) &&
           command_with_reply_word(EFFECT_CMD_SET_CONFIG, "EFFECT_CMD_SET_CONFIG", sizeof config,
                                   &config) &&
           set_device(settings.device) &&
           command_with_reply_word(EFFECT_CMD_SET_AUDIO_MODE, "EFFECT_CMD_SET_AUDIO_MODE",
                                   sizeof mode, &mode) &&
           set_gains(settings.gains) &&
           command_with_reply_word(EFFECT_CMD_ENABLE, "EFFECT_CMD_ENABLE", 0, nullptr);
}

bool EffectSession::set_gains(const Gains &gains) {
    // A local, writable copy, since the command takes a non-const pointer.
    GainsBlock block = gains_param_block(gains);
    return command_with_reply_word(EFFECT_CMD_SET_PARAM, "TESK_EQ_SET_GAINS", block.size(),
                                   block.data());
}

bool EffectSession::set_device(uint32_t device) {
    return command_with_reply_word(EFFECT_CMD_SET_DEVICE, "EFFECT_CMD_SET_DEVICE", sizeof device,
                                   &device);
}

// Both buffers must hold 2 x `frames` floats. A failure is told by the result alone; `error_` is
// left as it was.
int32_t EffectSession::process(const float *in, float *out, uint32_t frames) {
    if (!handle_) return -EINVAL;
    audio_buffer_t in_buffer{};
    in_buffer.frameCount = frames;
    in_buffer.raw = const_cast<float *>(in);
    audio_buffer_t out_buffer{};
    out_buffer.frameCount = frames;
    out_buffer.raw = out;
    return (*handle_)->process(handle_, &in_buffer, &out_buffer);
}

std::string EffectSession::status() {
    if (!handle_) return {};
    alignas(int32_t) std::array<uint8_t, 16> query{};
    put<uint32_t>(query.data() + 4, sizeof(int32_t));
    put<uint32_t>(query.data() + 8, kStatusValueSize);
    put<int32_t>(query.data() + 12, kParamGetStatus);
    // Room for the 16 bytes of header and id plus 256 of text, zeroed beforehand.
    alignas(int32_t) std::array<char, 16 + kStatusValueSize> reply{};
    uint32_t reply_size = reply.size();
    const int32_t result = (*handle_)->command(handle_, EFFECT_CMD_GET_PARAM, query.size(),
                                               query.data(), &reply_size, reply.data());
    int32_t status = 0;
    std::memcpy(&status, reply.data(), sizeof status);
    if (result != 0 || status != 0 || reply_size <= 16) return {};
    // The text ends at its first NUL or at the reported size, so it needs no terminator: a reply
    // of 36 bytes gives at most 20 characters.
    return std::string(reply.data() + 16, strnlen(reply.data() + 16, reply_size - 16));
}

Dynamics EffectSession::dynamics() const {
    Dynamics dynamics;
    if (!handle_) return dynamics;
    // Valid only while the handle is the start of a `tesk_eq_context_t` laid out as in the headers
    // compiled here.
    const auto *context = reinterpret_cast<const tesk_eq_context_t *>(handle_);
    const auto *wrapper = static_cast<const eq_wrapper_t *>(context->eq_wrapper);
    // Before the first gain set has faded in the blocks pass the equaliser untouched.
    if (!wrapper || wrapper->state < EQ_STATE_RUNNING) return dynamics;
    const stereo_eq_t *eq = wrapper->eq_current;
    if (!eq || !eq->active || !eq->rms_limiter || !eq->limiter) return dynamics;
    const zd3_dynamic_processor_t *sides[2] = {eq->rms_limiter->left, eq->rms_limiter->right};
    for (int side = 0; side < 2; ++side) {
        if (!sides[side]) return dynamics;
        dynamics.rms_level[side] = sides[side]->level;
        // A level of 0 gives minus infinity here.
        dynamics.rms_level_log10[side] = log10f(sides[side]->level);
        dynamics.rms_gain[side] = sides[side]->gain;
    }
    dynamics.peak_gain = eq->limiter->gain;
    // Set last: an early return above may leave the left side filled in, but `running` is then
    // still false.
    dynamics.running = true;
    return dynamics;
}

}  // namespace tuner
