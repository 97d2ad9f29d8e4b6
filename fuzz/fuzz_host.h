// A host for the fuzz targets: it calls the effect's entry points with whatever the input asks
// for, inside the contract a host keeps (pCmdData holds cmdSize bytes; a reply buffer holds
// *replySize bytes, or 4 where replySize is null; audio buffers hold frameCount frames of
// the configured format), and checks after every call what the effect may do:
//   - return one of the results specified for the call;
//   - read and write the host's buffers only within their bounds: each buffer has guard zones
//     on both sides, poisoned for AddressSanitizer where it runs, and checked byte by byte
//     where it does not;
//   - never write the command data or a separate input buffer, and leave the reply and
//     *replySize alone where the command writes nothing (refusals included).
// A fault comes back as a message; an empty string means the run was clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hardware/audio_effect.h>

#include "tesk_host/session.h"

namespace fuzz {

// Reads the fuzz input front to back; past its end everything reads as zero.
class ByteSource {
public:
    ByteSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - pos_; }
    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    float f32();  // any bit pattern, NaNs and infinities included
    // Copies up to n bytes into out and returns how many there were.
    size_t bytes(uint8_t *out, size_t n);

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Host memory of a declared size between two guard zones.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return storage_.get() + kGuard; }
    const uint8_t *data() const { return storage_.get() + kGuard; }
    size_t size() const { return size_; }
    bool guards_intact() const;
    std::vector<uint8_t> copy() const { return {data(), data() + size_}; }
    bool equals(const std::vector<uint8_t> &bytes) const;

private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xEB;
    void poison_guards(bool poisoned) const;
    size_t size_;
    std::unique_ptr<uint8_t[]> storage_;
};

// One effect instance and what the host knows about it from the answers it got.
class Host {
public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The raw command call, with its checks. Without cmd, pCmdData is null and cmdSize is
    // null_cmd_size; with it, cmdSize is its size. The reply buffer, when given, holds
    // *replySize bytes, or 4 without replySize.
    struct Reply {
        bool size_given = true;
        uint32_t declared = 4;
        bool buffer_given = true;
    };
    std::string command(uint32_t code, GuardedBuffer *cmd, uint32_t null_cmd_size,
                        const Reply &reply);

    // Convenience senders, checked the same way.
    std::string set_config(uint32_t rate, uint8_t format, uint8_t output_access);
    std::string set_param(int32_t id, const void *value, uint32_t vsize);
    std::string word_command(uint32_t code, uint32_t word);
    std::string enable_or_disable(bool enable);

    // One process call; `samples` fills the input and, when separate, the output (what an
    // accumulating host mixes onto). Degenerate calls (null buffers, zero or mismatched frame
    // counts) included.
    struct Block {
        size_t frames = 0;
        size_t output_frames = 0;
        bool null_input = false;
        bool null_output = false;
        bool null_input_data = false;
        bool null_output_data = false;
        bool shared = false;
    };
    std::string process(const Block &block, ByteSource &samples);

    // Releases the instance and creates a new one.
    std::string recreate();

    size_t sample_bytes() const;

private:
    std::string create();
    void note_config_answer(const effect_config_t &config, int32_t result, int32_t reply);

    std::unique_ptr<tesk::host::Session> session_;
    bool enabled_ = false;
    // Disabled, and no -ENODATA since: the effect may still be playing its tail out.
    bool tail_ = false;
    // The format the host streams in: the one of the last configuration the effect took, float
    // before any.
    uint8_t format_ = 5;
};

}  // namespace fuzz
