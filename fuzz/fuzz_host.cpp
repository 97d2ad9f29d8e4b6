/*
 * Makes the calls a fuzz input asks for and judges each one afterwards. Buffers are laid out
 * between guards, copied, handed to the effect and then compared with the copies: the result comes
 * first, then the bounds, then what was written. The typed senders all go through command(), while
 * process() has its own checks. Both share a small model of the instance, enabled_, tail_ and
 * format_: command() moves it on when the effect accepts a change, and process() predicts its
 * result and sizes its buffers from it. A new instance needs that model reset, which create()
 * does.
 */
#include "fuzz_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <system/audio.h>
#include <system/audio_effect.h>

#include "tesk_host/format.h"
#include "tesk_host/params.h"

// The library record, linked in statically.
extern "C" const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;

extern "C" {
// Weak, so that both resolve to null in a program linked without AddressSanitizer; test them
// before calling.
void __asan_poison_memory_region(void const volatile *addr, size_t size) __attribute__((weak));
void __asan_unpoison_memory_region(void const volatile *addr, size_t size) __attribute__((weak));
}

namespace fuzz {

uint8_t ByteSource::byte() {
    // Past the end the position stays put, so reading on is harmless and empty() stays true.
    return empty() ? 0 : data_[pos_++];
}

uint16_t ByteSource::u16() {
    return static_cast<uint16_t>(byte() | byte() << 8);
}

uint32_t ByteSource::u32() {
    return u16() | static_cast<uint32_t>(u16()) << 16;
}

float ByteSource::f32() {
    const uint32_t bits = u32();
    float value;
    // Copies the bits; a cast would convert the number and could never give a NaN.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

size_t ByteSource::bytes(uint8_t *out, size_t n) {
    const size_t taken = std::min(n, remaining());
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes. What lies beyond `taken` in `out` is left as it was.
    if (taken != 0) std::memcpy(out, data_ + pos_, taken);
    pos_ += taken;
    return taken;
}

// The layout is guard, data, guard: a size of 20 allocates 148 bytes with the data at offset 64.
// With size 0 data() points straight at the rear guard, so writing even one byte is noticed. The
// guards have to be filled before they are poisoned, since the fill itself would be reported
// afterwards.
GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill)
    : size_(size), storage_(new uint8_t[size + 2 * kGuard]) {
    std::memset(storage_.get(), kGuardByte, kGuard);
    std::memset(data(), fill, size);
    std::memset(data() + size, kGuardByte, kGuard);
    poison_guards(true);
}

GuardedBuffer::~GuardedBuffer() {
    // This body runs before storage_ is freed, so the marks are lifted while the memory still
    // belongs to the buffer.
    poison_guards(false);
}

void GuardedBuffer::poison_guards(bool poisoned) const {
    if (__asan_poison_memory_region == nullptr) return;
    auto *mark = poisoned ? __asan_poison_memory_region : __asan_unpoison_memory_region;
    mark(storage_.get(), kGuard);
    mark(data() + size_, kGuard);
}

// The check reads the guards itself, so it lifts the poison first and puts it back after. It finds
// writes only; a read out of bounds leaves no trace here and shows up only through the poisoning.
bool GuardedBuffer::guards_intact() const {
    poison_guards(false);
    const auto is_guard = [](uint8_t b) { return b == kGuardByte; };
    const bool intact = std::all_of(storage_.get(), storage_.get() + kGuard, is_guard) &&
                        std::all_of(data() + size_, data() + size_ + kGuard, is_guard);
    poison_guards(true);
    return intact;
}

bool GuardedBuffer::equals(const std::vector<uint8_t> &bytes) const {
    return bytes.size() == size_ && std::equal(bytes.begin(), bytes.end(), data());
}

namespace {

enum class ReplyUse { None, Word, ParamBlock };

// What each command may write into the reply: nothing (codes without a handler), one word, or
// a parameter block.
ReplyUse reply_use(uint32_t code) {
    // A command that gains a handler must be listed here too, or command() reports its reply as a
    // fault.
    switch (code) {
        case EFFECT_CMD_INIT:
        case EFFECT_CMD_SET_CONFIG:
        case EFFECT_CMD_ENABLE:
        case EFFECT_CMD_DISABLE:
        case EFFECT_CMD_SET_PARAM:
        case EFFECT_CMD_SET_DEVICE:
        case EFFECT_CMD_SET_AUDIO_MODE: return ReplyUse::Word;
        case EFFECT_CMD_GET_PARAM: return ReplyUse::ParamBlock;
        default: return ReplyUse::None;
    }
}

std::string describe(uint32_t code, int32_t result) {
    return "command " + std::to_string(code) + " (result " + std::to_string(result) + ")";
}

// A 16-bit count first says how many bytes of the input the buffer takes at most; what it took
// then repeats to its end, so that a short pattern can fill a long block (eight zero bytes, a
// silent one) and the operations after it still have their bytes.
void fill_from(uint8_t *out, size_t n, ByteSource &source) {
    const size_t budget = source.u16();
    const size_t taken = source.bytes(out, std::min(n, budget));
    // Also taken for an empty buffer or a zero budget. The loop below would otherwise copy each
    // byte onto itself and leave the buffer as it was.
    if (taken == 0) {
        std::memset(out, 0, n);
        return;
    }
    // Reads bytes this loop has already written, so the pattern spreads: with 8 bytes taken, byte
    // 8 repeats byte 0 and byte 16 repeats byte 8.
    for (size_t i = taken; i < n; ++i) out[i] = out[i - taken];
}

}  // namespace

// The message from create() is not kept here; without a session, command() and process() answer
// "no instance".
Host::Host() {
    create();
}

Host::~Host() = default;

std::string Host::create() {
    // The model goes back to a fresh instance's state before the attempt: disabled, no tail,
    // float.
    enabled_ = false;
    tail_ = false;
    format_ = AUDIO_FORMAT_PCM_FLOAT;
    session_ = std::make_unique<tesk::host::Session>(AUDIO_EFFECT_LIBRARY_INFO_SYM, 1);
    if (!session_->ok()) {
        // Read before the reset, which destroys the session that holds it.
        const int32_t result = session_->create_result();
        session_.reset();
        return "EffectCreate failed: " + std::to_string(result);
    }
    return {};
}

std::string Host::recreate() {
    // With no session there is nothing to release, so this simply tries to create one again. The
    // old session is gone before the new one is made.
    const int32_t result = session_ ? session_->release() : 0;
    session_.reset();
    if (result != 0) return "EffectRelease returned " + std::to_string(result);
    return create();
}

size_t Host::sample_bytes() const {
    const uint32_t bytes = audio_bytes_per_sample(static_cast<audio_format_t>(format_));
    // A format without a known sample size: the host holds the smallest there is.
    return bytes == 0 ? 1 : bytes;
}

void Host::note_config_answer(const effect_config_t &config, int32_t result, int32_t reply) {
    // A configuration counts as taken only if both the call and its reply word say 0. After a
    // refusal the earlier format stays in force, and process() must go on sizing its buffers by
    // it.
    if (result != 0 || reply != 0) return;
    format_ = config.inputCfg.format;
}

std::string Host::command(uint32_t code, GuardedBuffer *cmd, uint32_t null_cmd_size,
                          const Reply &reply) {
    if (!session_) return "no instance";
    const uint32_t cmd_size = cmd != nullptr ? static_cast<uint32_t>(cmd->size()) : null_cmd_size;
    uint32_t reply_size = reply.declared;
    std::unique_ptr<GuardedBuffer> reply_buffer;
    if (reply.buffer_given) {
        // Exactly what *replySize declares, so that a write past it lands in the guards; a
        // reply word's 4 bytes where no size is given.
        const size_t capacity = reply.size_given ? reply.declared : 4;
        // A nonzero fill, so that a reply of 0 shows up as a change.
        reply_buffer = std::make_unique<GuardedBuffer>(capacity, 0x5C);
    }
    const std::vector<uint8_t> cmd_before = cmd != nullptr ? cmd->copy() : std::vector<uint8_t>{};
    const std::vector<uint8_t> reply_before =
        reply_buffer ? reply_buffer->copy() : std::vector<uint8_t>{};

    const int32_t result = session_->command(code, cmd_size, cmd != nullptr ? cmd->data() : nullptr,
                                             reply.size_given ? &reply_size : nullptr,
                                             reply_buffer ? reply_buffer->data() : nullptr);
    const std::string what = describe(code, result);

    // The results allowed for any command; the checks below narrow them for each code.
    if (result != 0 && result != -EINVAL && result != -ENOSYS) return what + ": unspecified result";
    const bool enable_code = code == EFFECT_CMD_ENABLE || code == EFFECT_CMD_DISABLE;
    if (result == -ENOSYS && !enable_code) return what + ": -38 from a command without states";
    if (cmd != nullptr && (!cmd->guards_intact() || !cmd->equals(cmd_before))) {
        return what + ": wrote into the command data";
    }
    if (reply_buffer && !reply_buffer->guards_intact()) return what + ": wrote outside the reply";

    // A buffer that was not given counts as untouched.
    const bool reply_untouched = !reply_buffer || reply_buffer->equals(reply_before);
    const bool reply_size_untouched = reply_size == reply.declared;
    if (result != 0 && !(reply_untouched && reply_size_untouched)) {
        return what + ": a refused command wrote its reply";
    }
    switch (reply_use(code)) {
        case ReplyUse::None:
            // Codes without a handler are expected to answer 0 and write nothing.
            if (result != 0) return what + ": a command without a handler was refused";
            if (!reply_untouched || !reply_size_untouched) return what + ": touched the reply";
            break;
        case ReplyUse::Word:
            if (!reply_size_untouched) return what + ": changed *replySize";
            if (result == 0 && reply_buffer && reply_buffer->size() < 4) {
                return what + ": took a reply buffer shorter than its word";
            }
            // Only the first 4 bytes may change: in a reply of 64, bytes 4 to 63 must still hold
            // the fill. The size test comes first because a shorter copy has no position 4.
            if (reply_buffer && reply_buffer->size() >= 4 &&
                !std::equal(reply_before.begin() + 4, reply_before.end(),
                            reply_buffer->data() + 4)) {
                return what + ": wrote past the reply word";
            }
            break;
        case ReplyUse::ParamBlock: {
            if (result != 0) break;
            constexpr uint32_t kHeader = sizeof(effect_param_t) + sizeof(int32_t);
            // *replySize goes in as the room available and comes back as the length written, so it
            // must lie between the 16 bytes of header and id and the declared size.
            if (reply_size < kHeader || reply_size > reply.declared) {
                return what + ": reply size " + std::to_string(reply_size) + " for a buffer of " +
                       std::to_string(reply.declared);
            }
            if (!std::equal(reply_before.begin() + reply_size, reply_before.end(),
                            reply_buffer->data() + reply_size)) {
                return what + ": wrote past *replySize";
            }
            // Success only with a value: status 0 comes with vsize bytes of value after the
            // header, a refusal in status with none.
            effect_param_t header;
            std::memcpy(&header, reply_buffer->data(), sizeof header);
            // A four-byte value, for example, makes vsize 4 and the reply size 20.
            if (header.status == 0 && (header.vsize == 0 || reply_size != kHeader + header.vsize)) {
                return what + ": status 0 with vsize " + std::to_string(header.vsize) +
                       " and reply size " + std::to_string(reply_size);
            }
            if (header.status != 0 && reply_size != kHeader) {
                return what + ": a refused parameter came with a value";
            }
            break;
        }
    }

    // Enabling and disabling follow the effect's state, once the reply is acceptable.
    const bool reply_acceptable = reply_buffer && reply.size_given && reply.declared == 4;
    if (enable_code && reply_acceptable) {
        const bool enabling = code == EFFECT_CMD_ENABLE;
        // Asking for the state the effect is already in must give -ENOSYS: of two ENABLE calls in
        // a row, the first expects 0 and the second -ENOSYS.
        const int32_t expected = enabling != enabled_ ? 0 : -ENOSYS;
        if (result != expected) return what + ": expected " + std::to_string(expected);
        if (result == 0) {
            enabled_ = enabling;
            // Disabling opens the tail period and enabling ends it.
            tail_ = !enabling;
        }
    }
    // Noted here and not in set_config(), because a raw command can carry a valid configuration
    // too. The two size tests keep both copies below within their buffers.
    if (code == EFFECT_CMD_SET_CONFIG && cmd != nullptr && cmd->size() == sizeof(effect_config_t) &&
        reply_buffer && reply_buffer->size() >= sizeof(int32_t)) {
        effect_config_t config;
        std::memcpy(&config, cmd->data(), sizeof config);
        int32_t reply_word;
        std::memcpy(&reply_word, reply_buffer->data(), sizeof reply_word);
        note_config_answer(config, result, reply_word);
    }
    return {};
}

std::string Host::set_config(uint32_t rate, uint8_t format, uint8_t output_access) {
    const effect_config_t config =
        tesk::host::effect_config(rate, static_cast<audio_format_t>(format), output_access);
    GuardedBuffer cmd(sizeof config);
    std::memcpy(cmd.data(), &config, sizeof config);
    // The default Reply stands for a 4-byte buffer with its size given, which is what the enable
    // check in command() needs to predict a result.
    return command(EFFECT_CMD_SET_CONFIG, &cmd, 0, {});
}

std::string Host::set_param(int32_t id, const void *value, uint32_t vsize) {
    const std::vector<uint8_t> block = tesk::host::param_block(id, value, vsize);
    GuardedBuffer cmd(block.size());
    std::memcpy(cmd.data(), block.data(), block.size());
    return command(EFFECT_CMD_SET_PARAM, &cmd, 0, {});
}

std::string Host::word_command(uint32_t code, uint32_t word) {
    GuardedBuffer cmd(sizeof word);
    std::memcpy(cmd.data(), &word, sizeof word);
    return command(code, &cmd, 0, {});
}

std::string Host::enable_or_disable(bool enable) {
    return command(enable ? EFFECT_CMD_ENABLE : EFFECT_CMD_DISABLE, nullptr, 0, {});
}

std::string Host::process(const Block &block, ByteSource &samples) {
    if (!session_) return "no instance";
    // Two channels: 1024 frames take 4096 bytes in 16-bit and 8192 in float.
    const size_t frame_bytes = 2 * sample_bytes();
    GuardedBuffer input(block.frames * frame_bytes);
    // The input draws its samples first and a separate output after it, so swapping the two
    // changes what a stored input plays.
    fill_from(input.data(), input.size(), samples);
    std::unique_ptr<GuardedBuffer> separate_output;
    if (!block.shared) {
        separate_output = std::make_unique<GuardedBuffer>(block.output_frames * frame_bytes);
        fill_from(separate_output->data(), separate_output->size(), samples);
    }
    GuardedBuffer &output = block.shared ? input : *separate_output;
    const std::vector<uint8_t> input_before = input.copy();
    const std::vector<uint8_t> output_before = output.copy();

    audio_buffer_t in{};
    in.frameCount = block.frames;
    // The null cases replace only the pointer. The buffer still exists, so the checks below can
    // tell that it was left alone.
    in.raw = block.null_input_data ? nullptr : input.data();
    audio_buffer_t out{};
    out.frameCount = block.shared ? block.frames : block.output_frames;
    out.raw = block.null_output_data ? nullptr : output.data();
    const audio_buffer_t in_before = in, out_before = out;

    // Raw: the degenerate calls pass null descriptors, which no typed call sends.
    effect_handle_t handle = session_->handle();
    const int32_t result = (*handle)->process(handle, block.null_input ? nullptr : &in,
                                              block.null_output ? nullptr : &out);
    const std::string what = "process of " + std::to_string(block.frames) + "/" +
                             std::to_string(out.frameCount) + " frames (result " +
                             std::to_string(result) + ")";

    // The arguments are judged before the state: a zero or mismatched frame count expects -EINVAL
    // even while the effect is disabled.
    const bool valid = !block.null_input && !block.null_output && !block.null_input_data &&
                       !block.null_output_data && block.frames != 0 &&
                       in.frameCount == out.frameCount;
    // After DISABLE the effect may answer 0 for a while (its tail), until its first -ENODATA.
    const bool tail_block = valid && !enabled_ && tail_ && result == 0;
    const int32_t expected = !valid ? -EINVAL : enabled_ || tail_block ? 0 : -ENODATA;
    if (result != expected) return what + ": expected " + std::to_string(expected);
    // The first -ENODATA closes the tail. After DISABLE the answers 0, 0, -ENODATA are accepted,
    // but a further 0 is a fault until the effect is enabled again.
    if (valid && !enabled_ && result == -ENODATA) tail_ = false;
    if (!input.guards_intact() || !output.guards_intact())
        return what + ": wrote outside the buffers";
    if (std::memcmp(&in, &in_before, sizeof in) != 0 ||
        std::memcmp(&out, &out_before, sizeof out) != 0) {
        return what + ": changed the buffer descriptors";
    }
    // Skipped for a shared buffer, where the input is also the output and may change.
    if (!block.shared && !input.equals(input_before)) return what + ": wrote into the input";
    // Covers malformed calls only; a well-formed one answered with -ENODATA is not held to it.
    if (!valid && !output.equals(output_before)) return what + ": a refused call wrote the output";
    return {};
}

}  // namespace fuzz
