// One effect instance, driven as the platform's effect framework drives it: created through the
// library record (AELI), every setting sent through `command` with the platform's own blocks,
// audio through `process`, released with the object. Nothing here throws: each call answers
// with the effect's own result codes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <hardware/audio_effect.h>
#include <system/audio.h>

#include "tesk_host/effect.h"
#include "tesk_host/format.h"

namespace tesk::host {

// The reply word before a command writes it: a reply still holding it was left alone.
inline constexpr int32_t kUnwrittenReply = 0x5A5A5A5A;

// A command's outcome: what `command` returned and the reply word it wrote (0 for the commands
// that have none).
struct Reply {
    uint32_t code = 0;
    int32_t result = 0;
    int32_t word = 0;
    bool ok() const { return result == 0 && word == 0; }
    // The refusal: `command`'s result, or the reply word when only that says no.
    int32_t error() const { return result != 0 ? result : word; }
};

// "EFFECT_CMD_SET_CONFIG" and so on; "command N" for a code without a name.
std::string command_name(uint32_t code);

// The answer to the status query: `command`'s result, the parameter's status and the line.
struct Status {
    int32_t result = 0;
    int32_t param_status = 0;
    std::string text;
    bool ok() const { return result == 0 && param_status == 0; }
};

// A GET_PARAM's outcome: `command`'s result and the reply block, as long as the effect says it
// is and never longer than the reply size offered.
struct ParamReply {
    int32_t result = 0;
    std::vector<uint8_t> block;
};

// A block of the switching-off tail: the host's buffers (in == out for in place) of `frames`
// frames in the configured format, the input filled and, when accumulating, the output holding
// what is mixed onto. No frames: the stream has ended.
struct TailBlock {
    const void *in = nullptr;
    void *out = nullptr;
    std::size_t frames = 0;
};

// What the host plays during the tail and where the output goes.
class TailFeed {
public:
    virtual TailBlock next() = 0;
    // The block just processed, with process's result (0 while the tail lasts, then -ENODATA
    // for the first block that is the plain pass-through).
    virtual void played(const TailBlock &block, int32_t result) = 0;

protected:
    ~TailFeed() = default;
};

// A feed from two callables: TailBlock() and void(const TailBlock &, int32_t).
template <typename Next, typename Played>
class TailFeedOf final : public TailFeed {
public:
    TailFeedOf(Next next, Played played) : next_(next), played_(played) {}
    TailBlock next() override { return next_(); }
    void played(const TailBlock &block, int32_t result) override { played_(block, result); }

private:
    Next next_;
    Played played_;
};

// How the tail went: the DISABLE's reply, the blocks and frames processed after it, and the last
// block's result.
struct Tail {
    Reply disable;
    std::size_t blocks = 0;
    std::size_t frames = 0;
    int32_t last_result = 0;
    // The effect said it was done (-ENODATA); otherwise the feed ended, the limit was reached or
    // process failed.
    bool finished() const { return last_result == -ENODATA; }
};

// One second at the highest rate: far beyond any tail the effect plays, and a stop for one that
// would never end.
inline constexpr std::size_t kTailFrameLimit = 96000;

// A host's usual start, sent in this order; the gains only when given, ENABLE only when asked.
struct Setup {
    StreamConfig stream;
    uint32_t device = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
    int32_t mode = AUDIO_MODE_NORMAL;
    std::optional<Gains> gains;
    bool enable = true;
};

class Session {
public:
    enum class Created { Yes, Refused, Incomplete };

    // An instance of `uuid` from the record; created() says whether there is one.
    explicit Session(const audio_effect_library_t &library, int32_t session_id = 0,
                     int32_t io_id = 0, const effect_uuid_t &uuid = kEffectUuid);
    ~Session() { release(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok() const { return handle_ != nullptr; }
    Created created() const { return created_; }
    // What create_effect returned.
    int32_t create_result() const { return create_result_; }
    effect_handle_t handle() const { return handle_; }
    const audio_effect_library_t &library() const { return library_; }
    // Releases the instance now: release_effect's result (0 when there was none).
    int32_t release();
    // The instance's descriptor through its own get_descriptor; false when it has none.
    bool descriptor(effect_descriptor_t &out) const;

    // The raw call, for tests and for hosts that must send what no typed command sends.
    int32_t command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                    void *reply) const;
    // A command answered with one reply word (4 bytes offered for it).
    Reply command_word(uint32_t code, uint32_t cmd_size = 0, void *cmd = nullptr) const;

    Reply init() const;
    Reply configure(const StreamConfig &stream) const;
    Reply configure(const effect_config_t &config) const;
    Reply set_device(uint32_t device) const;
    Reply set_audio_mode(int32_t mode) const;
    Reply set_param(int32_t id, const void *value = nullptr, uint32_t vsize = 0) const;
    // SET_PARAM with a whole effect_param_t block as the caller has it (one the platform handed
    // over, one a test malforms).
    Reply set_param_block(std::span<uint8_t> block) const;
    // GET_PARAM with a whole request block, `reply_size` bytes offered for the reply.
    ParamReply get_param_block(std::span<uint8_t> request, uint32_t reply_size) const;
    Reply set_gains(const Gains &gains) const;
    Reply pause() const;
    Reply enable() const;
    // DISABLE alone: a host that keeps calling process plays the tail itself.
    Reply disable() const;
    // DISABLE, then blocks from `feed` until process returns -ENODATA (that block included),
    // the feed ends, process fails otherwise or `frame_limit` frames have gone.
    Tail disable_with_tail(TailFeed &feed, std::size_t frame_limit = kTailFrameLimit) const;
    Reply reset() const;
    Status status() const;
    // The setup's commands in order; the first refusal, or the last reply.
    Reply start(const Setup &setup) const;

    // One block; in == out processes in place.
    int32_t process(const void *in, void *out, std::size_t frames) const;
    int32_t process(audio_buffer_t &in, audio_buffer_t &out) const;
    int32_t process(SampleBuffer &in, SampleBuffer &out) const;

private:
    const audio_effect_library_t &library_;
    effect_handle_t handle_ = nullptr;
    Created created_ = Created::Refused;
    int32_t create_result_ = 0;
};

}  // namespace tesk::host
