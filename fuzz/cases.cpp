/*
 * Turns a fuzz input into calls on one effect instance. The bytes of a single ByteSource choose
 * the operations and their arguments, a Host carries them out, and the first fault message ends
 * the run with the operation's number in front. The command case throws raw commands at a fresh
 * instance, while the process case first configures it, sets gains and a device and usually
 * enables it, then streams blocks. Since the helpers draw from the same source, adding, dropping
 * or reordering a draw gives stored inputs another meaning.
 */
#include "cases.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <system/audio.h>
#include <system/audio_effect.h>

#include "effect/context.h"
#include "fuzz_host.h"

namespace fuzz {
namespace {

// Needed beside the frame budgets, because commands, gain changes and zero-frame blocks use up no
// frames.
constexpr int kMaxOperations = 256;
// Bound one run, so that an input costs milliseconds: enough audio for a pause (five blocks)
// or the silence muting (5000 frames) in mid-sized blocks.
constexpr size_t kMaxFramesPerCommandRun = 1 << 14;
// Four blocks of the longest size, 8192 frames.
constexpr size_t kMaxFramesPerProcessRun = 1 << 15;

constexpr std::array<uint32_t, 11> kRates = {44100,  48000, 88200, 96000, 32000, 8000,
                                             192000, 0,     1,     44099, 96001};
// The order matters: any_format() draws from the first four entries alone most of the time, so
// those have to stay in front.
constexpr std::array<uint8_t, 8> kFormats = {
    AUDIO_FORMAT_PCM_FLOAT,    AUDIO_FORMAT_PCM_16_BIT,
    AUDIO_FORMAT_PCM_8_24_BIT, AUDIO_FORMAT_PCM_32_BIT,
    AUDIO_FORMAT_PCM_8_BIT,    AUDIO_FORMAT_PCM_24_BIT_PACKED,
    AUDIO_FORMAT_DEFAULT,      0xFF};
// 4 fits a reply word, 16 is a parameter header with its id and 20 adds a four-byte value; 19 and
// 21 miss that by one byte.
constexpr std::array<uint32_t, 12> kReplySizes = {0, 4, 8, 16, 19, 20, 21, 64, 271, 272, 273, 1024};
constexpr std::array<int32_t, 3> kParamIds = {TESK_EQ_SET_GAINS, TESK_EQ_TO_PAUSE,
                                              TESK_EQ_GET_STATUS};
constexpr std::array<uint32_t, 6> kDevices = {AUDIO_DEVICE_OUT_SPEAKER,
                                              AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                              AUDIO_DEVICE_OUT_WIRED_HEADSET,
                                              AUDIO_DEVICE_OUT_EARPIECE,
                                              3,
                                              AUDIO_DEVICE_NONE};

// The choice wraps around the table, so a byte of 13 on the eleven rates gives index 2, 88200. A
// table longer than 256 entries would have some that no byte reaches.
template <typename T, size_t N>
T pick(const std::array<T, N> &table, uint8_t choice) {
    return table[choice % N];
}

uint32_t any_rate(ByteSource &in) {
    const uint8_t choice = in.byte();
    // Any rate now and then: far above the supported ones the limiters' delay lines take
    // hundreds of megabytes, which slows every run that meets one.
    return choice < 248 ? pick(kRates, choice) : in.u32();
}

// Three choices in four give one of the first four formats, 192 to 239 the whole table (197 % 8 =
// 5, packed 24-bit), and the rest a raw byte.
uint8_t any_format(ByteSource &in) {
    const uint8_t choice = in.byte();
    return choice < 192   ? pick(kFormats, choice % 4)
           : choice < 240 ? pick(kFormats, choice)
                          : in.byte();
}

// Without the first range a free 32-bit code would hardly ever meet one that has a handler.
uint32_t any_code(ByteSource &in) {
    const uint8_t choice = in.byte();
    if (choice < 24) return choice;  // every platform code, and a few past them
    if (choice < 32) return EFFECT_CMD_FIRST_PROPRIETARY + in.byte();
    return in.u32();
}

// Where the input runs out early, the rest of the block keeps the zeros GuardedBuffer fills it
// with.
std::unique_ptr<GuardedBuffer> bytes_block(ByteSource &in, size_t size) {
    auto block = std::make_unique<GuardedBuffer>(size);
    in.bytes(block->data(), size);
    return block;
}

// A configuration that is mostly well formed, so that the checks behind the first ones get
// their turn; every byte the effect must not rely on (buffers, providers, mask) is noise.
std::unique_ptr<GuardedBuffer> config_block(ByteSource &in) {
    effect_config_t config;
    auto *raw = reinterpret_cast<uint8_t *>(&config);
    // The noise is computed, not drawn: it costs no input bytes, and a replay sees the same values
    // in the fields that are not set below. Byte 0 is 11, byte 1 is 48 and byte 7 wraps from 270
    // to 14.
    for (size_t i = 0; i < sizeof config; ++i) raw[i] = static_cast<uint8_t>(i * 37 + 11);
    // Each bit lets one field stray. With none set, both sides share a rate and a format and are
    // stereo, the input is read, and the output is written or accumulated.
    const uint8_t flags = in.byte();
    config.inputCfg.samplingRate = any_rate(in);
    config.outputCfg.samplingRate = flags & 0x01 ? any_rate(in) : config.inputCfg.samplingRate;
    config.inputCfg.channels = flags & 0x02 ? in.u32() : AUDIO_CHANNEL_OUT_STEREO;
    config.outputCfg.channels = flags & 0x04 ? in.u32() : AUDIO_CHANNEL_OUT_STEREO;
    config.inputCfg.format = any_format(in);
    config.outputCfg.format = flags & 0x08 ? any_format(in) : config.inputCfg.format;
    config.inputCfg.accessMode = flags & 0x10 ? in.byte() : uint8_t{EFFECT_BUFFER_ACCESS_READ};
    // The low bit doubled gives 0 or 2, write or accumulate, and skips 1, which is read.
    config.outputCfg.accessMode = flags & 0x20 ? in.byte() : (in.byte() & 1) * 2;
    auto block = std::make_unique<GuardedBuffer>(sizeof config);
    std::memcpy(block->data(), &config, sizeof config);
    return block;
}

// A parameter block: header, id, value; sometimes cut short of its header.
std::unique_ptr<GuardedBuffer> param_block(ByteSource &in) {
    const uint8_t flags = in.byte();
    effect_param_t header{};
    header.status = static_cast<int32_t>(in.u32());
    header.psize = flags & 0x01 ? in.u32() : sizeof(int32_t);
    const uint16_t value_size = in.u16() % 300;
    // value_size is the number of value bytes really present; with this flag the header claims
    // some other length.
    header.vsize = flags & 0x02 ? in.u32() : value_size;
    const int32_t id = flags & 0x04 ? static_cast<int32_t>(in.u32()) : pick(kParamIds, in.byte());
    const size_t full = sizeof header + sizeof id + value_size;
    // A cut block keeps 0 to 15 bytes, so it never holds the whole id. A draw of 40 leaves 8:
    // status and psize, but no vsize. The block is built in full first, so the copy at the end
    // stays within `bytes` either way.
    const size_t size = flags & 0x08 ? in.byte() % (sizeof header + sizeof id) : full;
    std::vector<uint8_t> bytes(full);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &id, sizeof id);
    in.bytes(bytes.data() + sizeof header + sizeof id, value_size);
    auto block = std::make_unique<GuardedBuffer>(size);
    std::memcpy(block->data(), bytes.data(), size);
    return block;
}

std::string any_command(Host &host, ByteSource &in) {
    const uint32_t code = any_code(in);
    std::unique_ptr<GuardedBuffer> cmd;
    uint32_t null_size = 0;
    switch (in.byte() % 5) {
        // A null pointer together with a size that may well be nonzero.
        case 0: null_size = in.byte() & 1 ? in.u32() : in.byte(); break;
        case 1: cmd = bytes_block(in, in.u16() % 600); break;
        case 2: cmd = config_block(in); break;
        case 3: cmd = param_block(in); break;
        default: {
            // Usually exactly one word, otherwise 0 to 8 bytes: a short block gets only the word's
            // first bytes, and a longer one ends in zeros.
            cmd = std::make_unique<GuardedBuffer>(in.byte() % 4 == 0 ? in.byte() % 9 : 4);
            const uint32_t word = in.byte() & 1 ? in.u32() : pick(kDevices, in.byte());
            std::memcpy(cmd->data(), &word, std::min(cmd->size(), sizeof word));
            break;
        }
    }
    const uint8_t flags = in.byte();
    Host::Reply reply;
    // Size and buffer go missing independently, each for one flag pattern in four.
    reply.size_given = (flags & 0x03) != 0;
    reply.buffer_given = (flags & 0x0C) != 0;
    reply.declared = flags & 0x10 ? in.u16() : pick(kReplySizes, in.byte());
    return host.command(code, cmd.get(), null_size, reply);
}

Host::Block any_block(ByteSource &in, size_t max_frames, bool mostly_valid) {
    Host::Block block;
    const uint8_t flags = in.byte();
    block.frames = in.u16() % (max_frames + 1);
    block.shared = flags & 0x01;
    // In the mostly valid mode all three top bits must be set, one flags value in eight; otherwise
    // a single bit decides, one in two. For example 0xE4 is odd in both modes and selects case 1,
    // the null input. A zero frame count can come up even when the call is not odd.
    const bool odd_call = mostly_valid ? (flags & 0xE0) == 0xE0 : (flags & 0x20) != 0;
    if (!odd_call) {
        block.output_frames = block.frames;
        return block;
    }
    // This count matters only for separate buffers; Host::process() gives a shared one the input's
    // count.
    block.output_frames = flags & 0x02 ? in.u16() % (max_frames + 1) : block.frames;
    switch ((flags >> 2) & 0x07) {
        case 1: block.null_input = true; break;
        case 2: block.null_output = true; break;
        case 3: block.null_input_data = true; break;
        case 4: block.null_output_data = true; break;
        default: break;
    }
    return block;
}

std::string play(Host &host, ByteSource &in, size_t max_frames, bool mostly_valid,
                 size_t &frames_left) {
    Host::Block block = any_block(in, std::min(max_frames, frames_left), mostly_valid);
    // The longer side is charged: 1024 frames in and 300 out cost 1024.
    frames_left -= std::min(frames_left, std::max(block.frames, block.output_frames));
    return host.process(block, in);
}

// Gains in half-dB steps from -64 to +63.5 dB, bands off now and then, or any bits at all.
std::string any_gains(Host &host, ByteSource &in) {
    // One byte settles both the kind of values and the length: 40 gives raw bits and a short
    // value, 56 half-dB steps and a short value.
    std::array<float, kEqBands> gains{};
    const uint8_t kind = in.byte();
    for (float &g : gains) {
        g = kind < 48 ? in.f32() : 0.5f * static_cast<float>(static_cast<int8_t>(in.byte()));
    }
    // A short value changes only the leading bands.
    const uint32_t vsize = kind % 8 == 0 ? in.byte() % 44 : sizeof gains;
    // The drawn length may end inside a float, and the minimum keeps set_param() from reading
    // beyond the array.
    return host.set_param(TESK_EQ_SET_GAINS, gains.data(), std::min<uint32_t>(vsize, sizeof gains));
}

std::string any_mode(Host &host, ByteSource &in) {
    const uint8_t choice = in.byte();
    // The middle range covers the modes from -2 to 5, negative ones included.
    const int32_t mode = choice < 160   ? AUDIO_MODE_NORMAL
                         : choice < 240 ? choice % 8 - 2
                                        : static_cast<int32_t>(in.u32());
    return host.word_command(EFFECT_CMD_SET_AUDIO_MODE, static_cast<uint32_t>(mode));
}

std::string any_device(Host &host, ByteSource &in) {
    const uint8_t choice = in.byte();
    return host.word_command(EFFECT_CMD_SET_DEVICE,
                             choice < 240 ? pick(kDevices, choice) : in.u32());
}

std::string configure(Host &host, ByteSource &in) {
    // Drawing into locals fixes the order of the reads; C++ leaves the order unspecified when they
    // are written as call arguments.
    const uint32_t rate = any_rate(in);
    const uint8_t format = any_format(in);
    const uint8_t access = in.byte();
    const uint8_t output_access = access < 240 ? (access & 1) * 2 : in.byte();
    return host.set_config(rate, format, output_access);
}

}  // namespace

// Changes the environment of the whole process, so call it before any other thread starts.
void prepare_environment() {
    setenv("ANDROID_LOG_TAGS", "*:s", 1);
    unsetenv("audio_tesk_eq_dump");
}

std::string run_command_case(const uint8_t *data, size_t size) {
    ByteSource in(data, size);
    Host host;
    size_t frames_left = kMaxFramesPerCommandRun;
    for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
        std::string fault;
        switch (in.byte() % 8) {
            case 5:
            // Once the frame budget is spent, these calls go on with zero frames, which
            // Host::process() expects to be refused.
            case 6: fault = play(host, in, 1024, false, frames_left); break;
            case 7: fault = host.recreate(); break;
            default: fault = any_command(host, in); break;
        }
        if (!fault.empty()) return "operation " + std::to_string(op) + ": " + fault;
    }
    return {};
}

std::string run_process_case(const uint8_t *data, size_t size) {
    ByteSource in(data, size);
    Host host;
    bool enabled = in.byte() < 224;
    std::string fault = configure(host, in);
    // Each step runs only if the ones before it were clean, so a later success cannot overwrite an
    // earlier fault.
    if (fault.empty()) fault = any_gains(host, in);
    if (fault.empty()) fault = any_device(host, in);
    if (fault.empty() && enabled) fault = host.enable_or_disable(true);
    if (!fault.empty()) return "setup: " + fault;

    size_t frames_left = kMaxFramesPerProcessRun;
    for (int op = 0; op < kMaxOperations && !in.empty() && frames_left > 0; ++op) {
        switch (in.byte() % 16) {
            case 9: fault = any_gains(host, in); break;
            case 10: fault = host.set_param(TESK_EQ_TO_PAUSE, nullptr, 0); break;
            case 11: fault = any_device(host, in); break;
            case 12: fault = any_mode(host, in); break;
            case 13:
                // Flipped before the call, so that each request asks for the other state and
                // Host::command() expects 0, not -ENOSYS.
                enabled = !enabled;
                fault = host.enable_or_disable(enabled);
                break;
            case 14: fault = configure(host, in); break;
            default: fault = play(host, in, 8192, true, frames_left); break;
        }
        if (!fault.empty()) return "operation " + std::to_string(op) + ": " + fault;
    }
    return {};
}

}  // namespace fuzz
