// The command channel as the host drives it: the dispatch table row by row, the state table, the
// processing gate, the device rule, the private parameters and the status text.
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effect/log_lines.h"
#include "eq/eq_wrapper.h"
#include "support/effect_host.h"

namespace {

using effect_test::line;
using testing::HasSubstr;
using testing::Not;

// Reply buffers are filled with this byte before a command, so a byte that still reads 0xA5
// afterwards counts as not written.
constexpr uint8_t kGuard = 0xA5;
// A negative marker that no uint32_t replySize can equal. This is why the table's reply_size
// column is int64_t: it holds the real sizes, 0 included, and this marker as well.
constexpr int64_t kNullReplySize = -1;
// Expected for session 17, enabled, with the loudspeaker as device, so a test must set
// AUDIO_DEVICE_OUT_SPEAKER before comparing with it. The "state" printed here is not the number in
// context()->state: that one is 2 while enabled, where the text says 1.
constexpr const char *kStatusText =
    "sid: 17  en: 1  dev: 0x2  state: 1  mute: 0  ver: Beta 20260624_0.9";

// A raw copy of the whole context struct. Comparing two copies catches a change in any field
// without naming the fields, so a field added later is covered too. Pointers are compared as
// addresses: a change inside the EQ wrapper does not show here and needs its own check through
// wrapper_of.
std::vector<uint8_t> context_bytes(const host::Effect &effect) {
    const auto *p = reinterpret_cast<const uint8_t *>(effect.context());
    return {p, p + sizeof(tesk_eq_context_t)};
}

// Gives null as long as the context has no wrapper, which is the case before a configuration is
// accepted. Check the pointer before reading through it on an effect that was not configured.
const eq_wrapper_t *wrapper_of(const host::Effect &effect) {
    return static_cast<const eq_wrapper_t *>(effect.context()->eq_wrapper);
}

// The pointer must lead to at least ten floats. Vectors compare by value, so -0 equals 0 and a NaN
// equals nothing; the read-back test therefore compares bytes instead.
std::vector<float> gains_of(const float *gains) {
    return {gains, gains + 10};
}

// A command block that the command code would accept, in a buffer larger than any command.
std::vector<uint8_t> valid_command_data(uint32_t code) {
    // The filler keeps the bytes behind the real block defined when a row sends more than the
    // block holds, such as SET_CONFIG with cmdSize 113. The 256 bytes must stay above the largest
    // cmd_size in the table, because the row's command is cut from this buffer.
    std::vector<uint8_t> data(256, 0x3C);
    // Copies to the start of the buffer without a bounds check, so a block added here has to fit
    // in 256 bytes.
    auto put = [&data](const void *p, size_t n) { std::memcpy(data.data(), p, n); };
    switch (code) {
        case EFFECT_CMD_SET_CONFIG: {
            const effect_config_t config = host::stream_config(48000);
            put(&config, sizeof config);
            break;
        }
        // The block is 20 bytes: a 12-byte header, the 4-byte id and a 4-byte value, for which the
        // id variable is simply used again. That is the cmdSize of the SET_PARAM rows. An id the
        // effect does not know is accepted and changes nothing, so those rows can be marked inert.
        case EFFECT_CMD_SET_PARAM: {
            const int32_t unknown = 999;
            const auto block = host::param_block(unknown, &unknown, sizeof unknown);
            put(block.data(), block.size());
            break;
        }
        // Id 7 is not readable, so a well-formed request gets the header-only refusal that
        // Reply::ParamRefused describes. The block is 16 bytes, header and id with no value.
        case EFFECT_CMD_GET_PARAM: {
            const auto block = host::param_block(7);
            put(block.data(), block.size());
            break;
        }
        case EFFECT_CMD_SET_DEVICE: {
            const uint32_t device = AUDIO_DEVICE_OUT_WIRED_HEADSET;
            put(&device, sizeof device);
            break;
        }
        // A new effect is already in normal mode, so this command is accepted without recomputing
        // the gate or logging; the SET_AUDIO_MODE rows rely on that to be inert.
        case EFFECT_CMD_SET_AUDIO_MODE: {
            const int32_t mode = AUDIO_MODE_NORMAL;
            put(&mode, sizeof mode);
            break;
        }
        default: break;
    }
    return data;
}

// The state a row starts from. Enabled means enabled without a configuration, so the state is 2
// while processing is still 0.
enum class Before { Created, Enabled };
// What the reply buffer and replySize must look like after the command. A value added here needs
// its own case in the dispatch test's switch, which builds the expected bytes from it.
enum class Reply {
    Untouched,     // neither the reply buffer nor replySize written
    Word0,         // reply word 0, replySize as the host left it
    ParamRefused,  // the header and id echoed with status -22 and vsize 0, replySize 16
};

// One command call and its expected outcome. The pointers are chosen by with_cmd and with_reply
// independently of the sizes, so a row can pass a null pointer together with a plausible size.
struct DispatchRow {
    const char *name;
    uint32_t code;
    uint32_t cmd_size;
    bool with_cmd;
    bool with_reply;
    int64_t reply_size;  // kNullReplySize: a null replySize
    Before before;
    int32_t result;
    Reply reply;
    bool inert;  // the context and the log stay as they were (always so for a refusal)
};

// 112 bytes, as the neighbouring rows named 111 and 113 show; SET_CONFIG accepts exactly this
// size.
constexpr uint32_t kConfigSize = sizeof(effect_config_t);
// The three one-letter constants serve the columns of the table below.
constexpr Before C = Before::Created;
constexpr Before E = Before::Enabled;
constexpr int64_t N = kNullReplySize;

// Malformed arguments give -22 and a command in the wrong state gives -38. The arguments are
// checked first: ENABLE when enabled with replySize 8 gives -22, with replySize 4 it gives -38.
// SET_CONFIG, ENABLE and DISABLE insist on a reply of exactly 4 bytes, while INIT, SET_PARAM and
// SET_DEVICE also take a null replySize. Commands the effect does not act on return 0 and leave
// the reply alone, so for them a result of 0 does not mean that an answer was written.
const DispatchRow kDispatchRows[] = {
    // name                               code  cmdSize  cmd    reply  *reply before result reply
    // inert
    {"INIT, nothing given", 0, 0, false, false, N, C, 0, Reply::Untouched, true},
    {"INIT, reply word", 0, 0, false, true, 4, C, 0, Reply::Word0, true},
    {"INIT, replySize 99", 0, 0, false, true, 99, C, 0, Reply::Word0, true},
    {"INIT, replySize 3", 0, 0, false, true, 3, C, -22, Reply::Untouched, true},
    {"INIT, null replySize", 0, 0, false, true, N, C, 0, Reply::Word0, true},
    {"SET_CONFIG accepted", 1, kConfigSize, true, true, 4, C, 0, Reply::Word0, false},
    {"SET_CONFIG, cmdSize 111", 1, kConfigSize - 1, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, cmdSize 113", 1, kConfigSize + 1, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, null cmd", 1, kConfigSize, false, true, 4, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, null reply", 1, kConfigSize, true, false, 4, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, null replySize", 1, kConfigSize, true, true, N, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, replySize 8", 1, kConfigSize, true, true, 8, C, -22, Reply::Untouched, true},
    {"SET_CONFIG, replySize 3", 1, kConfigSize, true, true, 3, C, -22, Reply::Untouched, true},
    {"RESET", 2, 4, true, true, 4, C, 0, Reply::Untouched, true},
    {"RESET, nothing given", 2, 0, false, false, N, C, 0, Reply::Untouched, true},
    {"ENABLE accepted", 3, 0, false, true, 4, C, 0, Reply::Word0, false},
    {"ENABLE, null reply", 3, 0, false, false, 4, C, -22, Reply::Untouched, true},
    {"ENABLE, null replySize", 3, 0, false, true, N, C, -22, Reply::Untouched, true},
    {"ENABLE, replySize 8", 3, 0, false, true, 8, C, -22, Reply::Untouched, true},
    {"ENABLE, replySize 0", 3, 0, false, true, 0, C, -22, Reply::Untouched, true},
    {"ENABLE when enabled, replySize 8", 3, 0, false, true, 8, E, -22, Reply::Untouched, true},
    {"ENABLE when enabled", 3, 0, false, true, 4, E, -38, Reply::Untouched, true},
    {"DISABLE accepted", 4, 0, false, true, 4, E, 0, Reply::Word0, false},
    {"DISABLE when disabled", 4, 0, false, true, 4, C, -38, Reply::Untouched, true},
    {"DISABLE when disabled, replySize 8", 4, 0, false, true, 8, C, -22, Reply::Untouched, true},
    {"DISABLE, null reply", 4, 0, false, false, 4, E, -22, Reply::Untouched, true},
    {"DISABLE, null replySize", 4, 0, false, true, N, E, -22, Reply::Untouched, true},
    {"SET_PARAM unknown id", 5, 20, true, true, 4, C, 0, Reply::Word0, true},
    {"SET_PARAM, replySize 99", 5, 20, true, true, 99, C, 0, Reply::Word0, true},
    {"SET_PARAM, replySize 0", 5, 20, true, true, 0, C, -22, Reply::Untouched, true},
    {"SET_PARAM, null replySize", 5, 20, true, true, N, C, 0, Reply::Word0, true},
    {"SET_PARAM, cmdSize 16", 5, 16, true, true, 4, C, 0, Reply::Word0, true},
    {"SET_PARAM, cmdSize 15", 5, 15, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_PARAM, null cmd", 5, 20, false, true, 4, C, -22, Reply::Untouched, true},
    {"SET_PARAM, null reply", 5, 20, true, false, 4, C, -22, Reply::Untouched, true},
    {"SET_PARAM_DEFERRED", 6, 20, true, true, 4, C, 0, Reply::Untouched, true},
    {"SET_PARAM_COMMIT", 7, 20, true, true, 4, C, 0, Reply::Untouched, true},
    {"GET_PARAM id 7", 8, 16, true, true, 20, C, 0, Reply::ParamRefused, true},
    {"GET_PARAM, replySize 19", 8, 16, true, true, 19, C, -22, Reply::Untouched, true},
    {"GET_PARAM, replySize 0", 8, 16, true, true, 0, C, -22, Reply::Untouched, true},
    {"GET_PARAM, null replySize", 8, 16, true, true, N, C, -22, Reply::Untouched, true},
    {"GET_PARAM, cmdSize 15", 8, 15, true, true, 272, C, -22, Reply::Untouched, true},
    {"GET_PARAM, null cmd", 8, 16, false, true, 272, C, -22, Reply::Untouched, true},
    {"GET_PARAM, null reply", 8, 16, true, false, 272, C, -22, Reply::Untouched, true},
    {"SET_DEVICE", 9, 4, true, true, 4, C, 0, Reply::Word0, false},
    {"SET_DEVICE, null replySize", 9, 4, true, true, N, C, 0, Reply::Word0, false},
    {"SET_DEVICE, null reply", 9, 4, true, false, 4, C, 0, Reply::Untouched, false},
    {"SET_DEVICE, null reply, replySize 0", 9, 4, true, false, 0, C, 0, Reply::Untouched, false},
    {"SET_DEVICE, cmdSize 3", 9, 3, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_DEVICE, cmdSize 5", 9, 5, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_DEVICE, null cmd", 9, 4, false, true, 4, C, -22, Reply::Untouched, true},
    {"SET_VOLUME", 10, 8, true, true, 8, C, 0, Reply::Untouched, true},
    {"SET_AUDIO_MODE, same mode", 11, 4, true, true, 4, C, 0, Reply::Word0, true},
    {"SET_AUDIO_MODE, null reply", 11, 4, true, false, 4, C, 0, Reply::Untouched, true},
    {"SET_AUDIO_MODE, cmdSize 2", 11, 2, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_AUDIO_MODE, cmdSize 8", 11, 8, true, true, 4, C, -22, Reply::Untouched, true},
    {"SET_AUDIO_MODE, null cmd", 11, 4, false, true, 4, C, -22, Reply::Untouched, true},
    {"SET_CONFIG_REVERSE", 12, kConfigSize, true, true, 4, C, 0, Reply::Untouched, true},
    {"SET_INPUT_DEVICE", 13, 4, true, true, 4, C, 0, Reply::Untouched, true},
    {"GET_CONFIG", 14, 0, false, true, kConfigSize, C, 0, Reply::Untouched, true},
    {"GET_CONFIG_REVERSE", 15, 0, false, true, kConfigSize, C, 0, Reply::Untouched, true},
    {"GET_FEATURE_SUPPORTED_CONFIGS", 16, 8, true, true, 64, C, 0, Reply::Untouched, true},
    {"GET_FEATURE_CONFIG", 17, 4, true, true, 64, C, 0, Reply::Untouched, true},
    {"SET_FEATURE_CONFIG", 18, 8, true, true, 4, C, 0, Reply::Untouched, true},
    {"SET_AUDIO_SOURCE", 19, 4, true, true, 4, C, 0, Reply::Untouched, true},
    {"OFFLOAD", 20, 8, true, true, 4, C, 0, Reply::Untouched, true},
    {"DUMP", 21, 4, true, true, 4, C, 0, Reply::Untouched, true},
    {"FIRST_PROPRIETARY", 0x10000, 16, true, true, 4, C, 0, Reply::Untouched, true},
    {"proprietary 0x10001", 0x10001, 16, true, true, 4, C, 0, Reply::Untouched, true},
    {"code 0xFFFFFFFF", 0xFFFFFFFFu, 0, false, true, 4, C, 0, Reply::Untouched, true},
};

// Builds a new effect for each row, so rows do not depend on one another and can be reordered. The
// expected reply is assembled byte by byte and compared as a whole, which also catches writes
// outside the answer.
TEST(Dispatch, EveryRowRefusesOrAnswersAsListed) {
    for (const DispatchRow &row : kDispatchRows) {
        SCOPED_TRACE(row.name);
        host::Effect effect;
        if (row.before == Before::Enabled) {
            ASSERT_EQ(effect.enable(), 0);
        }

        // The host's command block holds exactly cmdSize bytes.
        const std::vector<uint8_t> cmd = valid_command_data(row.code);
        // The exact length lets a memory checker such as AddressSanitizer notice a read beyond
        // cmdSize; handing over the 256-byte buffer would hide it.
        std::vector<uint8_t> sent(cmd.begin(), cmd.begin() + row.cmd_size);
        std::vector<uint8_t> reply(512, kGuard);
        // For a null replySize the variable is just a placeholder at 0: its address is not passed,
        // and the expected size below is 0 as well.
        uint32_t reply_size = row.reply_size < 0 ? 0 : static_cast<uint32_t>(row.reply_size);
        // Taken after the optional enable, so that the changes made by enabling are not counted
        // against the row's own command.
        const std::vector<uint8_t> before = context_bytes(effect);

        host::LogCapture log;
        const int32_t result = effect.command(
            row.code, row.cmd_size, row.with_cmd ? sent.data() : nullptr,
            row.reply_size < 0 ? nullptr : &reply_size, row.with_reply ? reply.data() : nullptr);
        const std::string logged = log.stop();

        EXPECT_EQ(result, row.result);
        std::vector<uint8_t> expected_reply(512, kGuard);
        // Each case of the switch replaces this starting value with the size worked out from the
        // row.
        uint32_t expected_size = reply_size;
        switch (row.reply) {
            case Reply::Untouched:
                expected_size = row.reply_size < 0 ? 0 : static_cast<uint32_t>(row.reply_size);
                break;
            case Reply::Word0:
                expected_size = row.reply_size < 0 ? 0 : static_cast<uint32_t>(row.reply_size);
                // The reply word is four zero bytes, status 0. The other 508 bytes must still hold
                // the guard, also when the host declared 99 bytes.
                std::memset(expected_reply.data(), 0, 4);
                break;
            // Starts from the 16 bytes that were sent and changes two fields: status at offset 0
            // becomes -22 and vsize at offset 8 becomes 0. What is left, psize at offset 4 and the
            // id at offset 12, must come back as sent.
            case Reply::ParamRefused: {
                expected_size = 16;
                std::memcpy(expected_reply.data(), cmd.data(), 16);
                const int32_t refused = -22;
                std::memcpy(expected_reply.data(), &refused, 4);
                std::memset(expected_reply.data() + 8, 0, 4);
                break;
            }
        }
        EXPECT_EQ(reply, expected_reply);
        EXPECT_EQ(reply_size, expected_size);
        // A non-zero result demands an unchanged context and an empty log whatever the row's inert
        // flag says, so a refusal row cannot be relaxed by setting the flag to false.
        if (row.inert || row.result != 0) {
            EXPECT_EQ(context_bytes(effect), before);
            EXPECT_EQ(logged, "");
        }
    }
}

// With state 0 even commands that a created effect accepts and ignores, such as RESET or
// SET_VOLUME, must give -22, so the state has to be checked before the command code is looked at.
TEST(Dispatch, ReleasedStateOrNullSelfRefusesEveryCommand) {
    host::Effect effect;
    const effect_handle_t handle = effect.handle();
    // Goes through the handle's function table directly, because this call has to pass a null self
    // in place of the handle.
    EXPECT_EQ((*handle)->command(nullptr, EFFECT_CMD_INIT, 0, nullptr, nullptr, nullptr), -22);

    // Written straight into the context to imitate a released effect while its memory is still
    // there to be compared.
    effect.context()->state = 0;
    std::vector<uint32_t> codes;
    // Codes 0 to 21 are the standard commands, INIT to DUMP, listed in the dispatch table; the
    // first proprietary code is added after them.
    for (uint32_t code = 0; code <= 21; ++code) codes.push_back(code);
    codes.push_back(EFFECT_CMD_FIRST_PROPRIETARY);
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> cmd = valid_command_data(code);
        // The sizes are the ones each command accepts on a live effect. With a wrong size the -22
        // could come from the argument check and would prove nothing about the state.
        const uint32_t cmd_size =
            code == EFFECT_CMD_SET_CONFIG                                        ? kConfigSize
            : code == EFFECT_CMD_SET_PARAM                                       ? 20u
            : code == EFFECT_CMD_GET_PARAM                                       ? 16u
            : code == EFFECT_CMD_SET_DEVICE || code == EFFECT_CMD_SET_AUDIO_MODE ? 4u
                                                                                 : 0u;
        // GET_PARAM gets room for the largest answer, 16 bytes of header and id plus 256 bytes of
        // status text, so that a short buffer cannot be the reason for the refusal.
        uint32_t reply_size = code == EFFECT_CMD_GET_PARAM ? 272 : 4;
        const uint32_t reply_size_before = reply_size;
        std::vector<uint8_t> reply(512, kGuard);
        const std::vector<uint8_t> before = context_bytes(effect);
        host::LogCapture log;
        EXPECT_EQ(effect.command(code, cmd_size, cmd.data(), &reply_size, reply.data()), -22);
        EXPECT_EQ(log.stop(), "");
        EXPECT_EQ(reply, std::vector<uint8_t>(512, kGuard));
        EXPECT_EQ(reply_size, reply_size_before);
        EXPECT_EQ(context_bytes(effect), before);
    }
    // Puts the created state back before the effect is destroyed at the end of the scope.
    effect.context()->state = 1;
}

// The state table: enable from 1, disable from 2; the wrong state is refused with -38, changing
// nothing and logging nothing.
TEST(StateTable, EnableAndDisableMoveTheStateAndRefuseTheWrongOne) {
    host::Effect effect;
    // Needed for the processing column: on an unconfigured effect, enabling moves the state to 2
    // but leaves processing at 0.
    ASSERT_EQ(effect.set_config(host::stream_config(48000)), 0);
    void *ctx = effect.context();
    // The state, enabled and processing members are the values expected after the command, whether
    // it was accepted or refused.
    struct Step {
        const char *name;
        uint32_t code;
        int32_t result;
        int32_t state;
        uint8_t enabled;
        uint8_t processing;
        std::string log;
    };
    // The order matters, since each step starts from the state the previous one left. Both
    // refusals are tried around a successful move, and the second enable shows that a full cycle
    // can be repeated.
    const Step steps[] = {
        {"disable while disabled", EFFECT_CMD_DISABLE, -38, 1, 0, 0, ""},
        {"enable", EFFECT_CMD_ENABLE, 0, 2, 1, 1, line('D', "EFFECT_CMD_ENABLE: %p 1", ctx)},
        {"enable while enabled", EFFECT_CMD_ENABLE, -38, 2, 1, 1, ""},
        {"disable", EFFECT_CMD_DISABLE, 0, 1, 0, 0, line('D', "EFFECT_CMD_DISABLE: %p 0", ctx)},
        {"disable again", EFFECT_CMD_DISABLE, -38, 1, 0, 0, ""},
        {"enable again", EFFECT_CMD_ENABLE, 0, 2, 1, 1, line('D', "EFFECT_CMD_ENABLE: %p 1", ctx)},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<uint8_t> before = context_bytes(effect);
        int32_t reply = 0x5A5A5A5A;
        uint32_t reply_size = 4;
        host::LogCapture log;
        EXPECT_EQ(effect.command(step.code, 0, nullptr, &reply_size, &reply), step.result);
        EXPECT_EQ(log.stop(), step.log);
        // The reply starts with a pattern that is not 0, so an accepted command must have written
        // the word and a refused one must have left it alone.
        EXPECT_EQ(reply, step.result == 0 ? 0 : 0x5A5A5A5A);
        EXPECT_EQ(effect.context()->state, step.state);
        EXPECT_EQ(effect.context()->enabled, step.enabled);
        EXPECT_EQ(effect.context()->processing, step.processing);
        if (step.result != 0) {
            EXPECT_EQ(context_bytes(effect), before);
        }
    }
}

// The gate is computed at enable and at a change of audio mode only, from the flags of that
// moment.
struct GateStep {
    // One action on an effect shared by the whole sequence, with the gate value expected right
    // after it.
    const char *name;
    std::function<int32_t(host::Effect &)> act;
    uint8_t processing;
    std::optional<std::string> log;  // exact log when given
};

// Runs the steps in order on the same effect, so a step's expectation depends on those before it.
// The action's return value must be 0 even for a refused configuration; that refusal is not
// visible in the return value, so a step that needs an accepted configuration checks last_reply
// itself.
void run_gate_steps(host::Effect &effect, const std::vector<GateStep> &steps) {
    for (const GateStep &step : steps) {
        SCOPED_TRACE(step.name);
        host::LogCapture log;
        EXPECT_EQ(step.act(effect), 0);
        const std::string logged = log.stop();
        EXPECT_EQ(effect.context()->processing, step.processing);
        if (step.log) {
            EXPECT_EQ(logged, *step.log);
        }
    }
}

// Three things must hold for the gate to open: enabled, configured and normal mode. Here the
// configuration arrives after the enable, and configuring does not recompute the gate. Setting
// mode 0 again is no change either, so the gate stays 0. Going to in-call recomputes it to 0, and
// the way back to normal finally gives 1.
TEST(ProcessingGate, EnableBeforeConfigurationStaysOffUntilTheModeChanges) {
    host::Effect effect;
    // The log lines print the context's address with %p, so the expected lines are built from the
    // same pointer.
    void *ctx = effect.context();
    // Checks the reply word as well, because the return value alone does not tell an accepted
    // configuration from a refused one.
    auto config = [](host::Effect &e) {
        const int32_t result = e.set_config(host::stream_config(48000));
        EXPECT_EQ(e.last_reply(), 0);
        return result;
    };
    run_gate_steps(
        effect,
        {
            {"enable unconfigured", [](host::Effect &e) { return e.enable(); }, 0,
             line('D', "EFFECT_CMD_ENABLE: %p 0", ctx)},
            {"configure", config, 0, std::nullopt},
            {"same mode again", [](host::Effect &e) { return e.set_audio_mode(0); }, 0, ""},
            {"mode in call", [](host::Effect &e) { return e.set_audio_mode(AUDIO_MODE_IN_CALL); },
             0, line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 2 0", ctx)},
            {"back to normal", [](host::Effect &e) { return e.set_audio_mode(0); }, 1,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 0 1", ctx)},
        });
    EXPECT_EQ(effect.context()->audio_mode, AUDIO_MODE_NORMAL);
}

// Starts from an open gate and takes away one condition at a time. After the refused configuration
// the gate still reads 1; the next change of mode closes it, and returning to normal does not
// reopen it because `configured` is now 0. The later steps show the same for a disabled effect,
// until the last enable finds the conditions met again.
TEST(ProcessingGate, ModeDisableAndRefusedConfigurationAsTheFlagsSay) {
    host::Effect effect;
    void *ctx = effect.context();
    // Differs from an acceptable configuration in the input channel mask alone, so the mask is
    // what gets it refused. One step captures this variable by reference, so it must outlive
    // run_gate_steps.
    effect_config_t mono = host::stream_config(48000);
    mono.inputCfg.channels = AUDIO_CHANNEL_OUT_MONO;
    run_gate_steps(
        effect,
        {
            {"configure", [](host::Effect &e) { return e.set_config(host::stream_config(48000)); },
             0, std::nullopt},
            {"enable", [](host::Effect &e) { return e.enable(); }, 1,
             line('D', "EFFECT_CMD_ENABLE: %p 1", ctx)},
            {"ringtone", [](host::Effect &e) { return e.set_audio_mode(AUDIO_MODE_RINGTONE); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 1 0", ctx)},
            {"invalid mode -2",
             [](host::Effect &e) { return e.set_audio_mode(AUDIO_MODE_INVALID); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p -2 0", ctx)},
            {"normal", [](host::Effect &e) { return e.set_audio_mode(0); }, 1,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 0 1", ctx)},
            // A refused configuration clears `configured` but leaves the gate as it stands.
            {"refused configuration", [&mono](host::Effect &e) { return e.set_config(mono); }, 1,
             std::nullopt},
            {"communication", [](host::Effect &e) { return e.set_audio_mode(3); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 3 0", ctx)},
            {"normal, not configured", [](host::Effect &e) { return e.set_audio_mode(0); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 0 0", ctx)},
            {"configure again",
             [](host::Effect &e) { return e.set_config(host::stream_config(48000)); }, 0,
             std::nullopt},
            {"disable", [](host::Effect &e) { return e.disable(); }, 0,
             line('D', "EFFECT_CMD_DISABLE: %p 0", ctx)},
            {"call screen", [](host::Effect &e) { return e.set_audio_mode(4); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 4 0", ctx)},
            {"normal, disabled", [](host::Effect &e) { return e.set_audio_mode(0); }, 0,
             line('D', "EFFECT_CMD_SET_AUDIO_MODE: %p 0 0", ctx)},
            {"enable", [](host::Effect &e) { return e.enable(); }, 1,
             line('D', "EFFECT_CMD_ENABLE: %p 1", ctx)},
        });
    // The second configuration set the flag again, and neither the disable nor the mode changes
    // after it cleared it.
    EXPECT_EQ(effect.context()->configured, 1);
}

// The loudspeaker alone (exactly 2) holds the two lowest bands flat, in what the wrapper gets.
TEST(DeviceRule, SpeakerDropsTheBassBandsOtherMasksKeepThem) {
    auto effect = host::Effect::configured();  // device: wired headphone
    // Equal gains on all bands make the two zeros of the loudspeaker rule stand out, and show that
    // the other eight bands are passed on unchanged.
    const host::Gains six = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    ASSERT_EQ(effect->set_gains(six), 0);
    const std::vector<float> all_six(10, 6.0f);
    const std::vector<float> speaker = {0, 0, 6, 6, 6, 6, 6, 6, 6, 6};
    // `handed` is what must arrive in both the context's gains and the wrapper's gains;
    // `device_after` is the mask stored once the command has run.
    struct Case {
        uint32_t mask;
        std::vector<float> handed;
        uint32_t device_after;
        std::string log;  // the command's own line ("" when it logs nothing)
    };
    // The cases run in order on one effect. Mask 3 contains the loudspeaker bit but is not equal
    // to 2, so the bass stays. Sending 3 again logs nothing, and AUDIO_DEVICE_NONE is answered
    // with 0 but keeps the stored 3, which is why its expectation repeats that value.
    const Case cases[] = {
        {AUDIO_DEVICE_OUT_SPEAKER, speaker, 2, line('D', "EFFECT_CMD_SET_DEVICE: 0x2")},
        {AUDIO_DEVICE_OUT_WIRED_HEADSET, all_six, 4, line('D', "EFFECT_CMD_SET_DEVICE: 0x4")},
        {AUDIO_DEVICE_OUT_SPEAKER, speaker, 2, line('D', "EFFECT_CMD_SET_DEVICE: 0x2")},
        {AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_EARPIECE, all_six, 3,
         line('D', "EFFECT_CMD_SET_DEVICE: 0x3")},
        {3, all_six, 3, ""},
        {AUDIO_DEVICE_NONE, all_six, 3, line('W', "EFFECT_CMD_SET_DEVICE invalid device")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        host::LogCapture log;
        EXPECT_EQ(effect->set_device(c.mask), 0);
        const std::string logged = log.stop();
        EXPECT_EQ(effect->last_reply(), 0);
        EXPECT_EQ(effect->context()->device, c.device_after);
        EXPECT_EQ(gains_of(effect->context()->gains), c.handed);
        EXPECT_EQ(gains_of(wrapper_of(*effect)->gains), c.handed);
        // The gains as received must survive the loudspeaker rule. Bands 0 and 1 can return to 6
        // after the loudspeaker because they are worked out anew from this copy, not from the
        // zeroed one.
        EXPECT_EQ(gains_of(effect->context()->user_gains), all_six);
        if (c.log.empty()) {
            EXPECT_EQ(logged, "");
        } else {
            // A substring match, since handing new gains to the wrapper may add lines of its own
            // to the log. A case without an expected line demands an empty log instead.
            EXPECT_THAT(logged, HasSubstr(c.log));
        }
    }
}

// A reply buffer declared shorter than the reply word is refused by the commands that write the
// word without requiring a buffer: nothing is written, changed or logged.
TEST(ShortReply, RefusedWithNothingDone) {
    const host::Gains six = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    // The commands carry values that would leave a trace if they were carried out: non-zero gains,
    // a pause, another device and another mode. A command that changes nothing anyway could not
    // show that the refusal came first.
    const std::vector<uint8_t> gains = host::param_block(TESK_EQ_SET_GAINS, &six, sizeof six);
    const std::vector<uint8_t> pause = host::param_block(TESK_EQ_TO_PAUSE);
    const uint32_t speaker = AUDIO_DEVICE_OUT_SPEAKER;
    const int32_t in_call = AUDIO_MODE_IN_CALL;
    struct Case {
        const char *name;
        uint32_t code;
        std::vector<uint8_t> cmd;
    };
    // Copies the four bytes of a command word, so the pointer must lead to at least four readable
    // bytes.
    const auto word = [](const void *p) {
        const auto *b = static_cast<const uint8_t *>(p);
        return std::vector<uint8_t>(b, b + 4);
    };
    const Case cases[] = {
        {"INIT", EFFECT_CMD_INIT, {}},
        {"SET_PARAM gains", EFFECT_CMD_SET_PARAM, gains},
        {"SET_PARAM pause", EFFECT_CMD_SET_PARAM, pause},
        {"SET_DEVICE", EFFECT_CMD_SET_DEVICE, word(&speaker)},
        {"SET_AUDIO_MODE", EFFECT_CMD_SET_AUDIO_MODE, word(&in_call)},
    };
    for (const Case &c : cases) {
        // Covers each size too small for the 4-byte reply word, 0 included; 4 is the first size
        // that is accepted.
        for (uint32_t declared = 0; declared < 4; ++declared) {
            SCOPED_TRACE(testing::Message() << c.name << ", replySize " << declared);
            // A new effect for each size, so that a trace left by one case cannot hide in the
            // snapshot of the next.
            auto effect = host::Effect::configured();
            std::vector<uint8_t> cmd = c.cmd;
            // The buffer really holds 8 bytes and is just declared shorter, so a stray write lands
            // on guard bytes and is reported instead of running over the end.
            std::vector<uint8_t> reply(8, kGuard);
            uint32_t reply_size = declared;
            const std::vector<uint8_t> before = context_bytes(*effect);
            host::LogCapture log;
            EXPECT_EQ(
                effect->command(c.code, static_cast<uint32_t>(cmd.size()),
                                cmd.empty() ? nullptr : cmd.data(), &reply_size, reply.data()),
                -22);
            EXPECT_EQ(log.stop(), "");
            EXPECT_EQ(reply, std::vector<uint8_t>(8, kGuard));
            EXPECT_EQ(reply_size, declared);
            EXPECT_EQ(context_bytes(*effect), before);
            // The context comparison sees the wrapper as an address only. Accepted gains would
            // have moved it to EQ_STATE_FADE_IN, so its state is checked separately.
            EXPECT_EQ(wrapper_of(*effect)->state, EQ_STATE_READY);
        }
    }
}

// Without a wrapper the device rule is not evaluated: the 6 dB gains are kept as received, and the
// gains derived from them stay at their initial zeros until a configuration creates the wrapper.
TEST(DeviceRule, WithoutAWrapperOnlyTheDeviceIsStored) {
    host::Effect effect;
    ASSERT_EQ(effect.set_gains({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}), 0);
    host::LogCapture log;
    EXPECT_EQ(effect.set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    EXPECT_EQ(log.stop(), line('D', "EFFECT_CMD_SET_DEVICE: 0x2"));
    EXPECT_EQ(effect.context()->device, 2u);
    EXPECT_EQ(gains_of(effect.context()->gains), std::vector<float>(10, 0.0f));
}

// TESK_EQ_SET_GAINS takes vsize bytes, at most 40 and never past cmdSize; a shorter value
// overwrites only its leading bytes.
TEST(SetGains, TakesTheValueUpToFortyBytesAndTheEndOfTheCommand) {
    // The value starts at byte 16 of the command, so the bytes taken are the smallest of vsize, 40
    // and cmd_size - 16.
    struct Case {
        uint32_t vsize;
        uint32_t cmd_size;
        size_t bytes_taken;
    };
    // With vsize 40 and cmdSize 28 there are 28 - 16 = 12 bytes, three gains. With cmdSize 22
    // there are 6 bytes, one gain and half of the next, so the limit works on bytes and not on
    // whole floats. With vsize 1000 and cmdSize 60 there are 44 bytes to read, but the limit of 40
    // holds.
    const Case cases[] = {
        {8, 60, 8},  {44, 60, 40}, {40, 56, 40}, {40, 28, 12},   {40, 22, 6},
        {40, 16, 0}, {0, 60, 0},   {4, 60, 4},   {1000, 60, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "vsize " << c.vsize << ", cmdSize " << c.cmd_size);
        host::Effect effect;
        // Ones as a background: none of the new values is 1, so a gain that should have kept its
        // old value can be told from one that was overwritten.
        ASSERT_EQ(effect.set_gains({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 0);
        const std::vector<uint8_t> before = context_bytes(effect);

        const std::vector<float> value = {9, -9, 8, -8, 7, -7, 6, -6, 5, -5, 4};  // 44 bytes
        auto block = host::param_block(TESK_EQ_SET_GAINS, value.data(), 44);
        // Changes the declared size after the block is built, so that vsize can disagree with the
        // 44 bytes that really follow.
        std::memcpy(block.data() + offsetof(effect_param_t, vsize), &c.vsize, sizeof c.vsize);
        block.resize(c.cmd_size);  // nothing of the value lies past cmdSize
        int32_t reply = 0x5A5A5A5A;
        host::LogCapture log;
        // Passes a null replySize, which SET_PARAM accepts; the reply word is written all the
        // same.
        EXPECT_EQ(effect.command(EFFECT_CMD_SET_PARAM, c.cmd_size, block.data(), nullptr, &reply),
                  0);
        EXPECT_EQ(log.stop(), "");
        EXPECT_EQ(reply, 0);

        // The expectation is the earlier snapshot with just the taken bytes replaced at
        // user_gains. Comparing the whole context shows both a gain copied short and a write that
        // runs into the fields behind the gains.
        std::vector<uint8_t> expected = before;
        std::memcpy(expected.data() + offsetof(tesk_eq_context_t, user_gains), value.data(),
                    c.bytes_taken);
        EXPECT_EQ(context_bytes(effect), expected);
    }
}

// The device is chosen first and the gains follow, the reverse of the order in the loudspeaker
// test above. Either order must end with bands 0 and 1 at zero in the context and in the wrapper.
TEST(SetGains, WithAWrapperTheDeviceRuleIsAppliedAndHandedOver) {
    auto effect = host::Effect::configured();
    ASSERT_EQ(effect->set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    host::LogCapture log;
    ASSERT_EQ(effect->set_gains({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0);
    EXPECT_THAT(log.stop(), Not(HasSubstr("_Q_tesk_eq_sfx")));
    const std::vector<float> handed = {0, 0, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(gains_of(effect->context()->gains), handed);
    EXPECT_EQ(gains_of(wrapper_of(*effect)->gains), handed);
    // New gains move the wrapper out of EQ_STATE_READY, the state ShortReply expects when no gains
    // were accepted.
    EXPECT_EQ(wrapper_of(*effect)->state, EQ_STATE_FADE_IN);
}

// Gains and device sent before a configuration are just stored. The first accepted configuration
// creates the wrapper, applies the loudspeaker rule to the stored gains and hands over the result,
// so the host need not send them again.
TEST(SetGains, BeforeConfigurationTheyWaitForTheFirstInit) {
    host::Effect effect;
    ASSERT_EQ(effect.set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    const host::Gains gains = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    host::LogCapture log;
    ASSERT_EQ(effect.set_gains(gains), 0);
    EXPECT_EQ(log.stop(), "");
    // The gains are kept as sent, with bands 0 and 1 at 1 and 2: the loudspeaker rule has not
    // touched them although the device is already known.
    EXPECT_EQ(gains_of(effect.context()->user_gains),
              std::vector<float>(gains.begin(), gains.end()));
    EXPECT_EQ(gains_of(effect.context()->gains), std::vector<float>(10, 0.0f));
    EXPECT_EQ(effect.context()->eq_wrapper, nullptr);

    ASSERT_EQ(effect.set_config(host::stream_config(48000)), 0);
    ASSERT_EQ(effect.last_reply(), 0);
    const std::vector<float> handed = {0, 0, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(gains_of(effect.context()->gains), handed);
    ASSERT_NE(wrapper_of(effect), nullptr);
    EXPECT_EQ(gains_of(wrapper_of(effect)->gains), handed);
    EXPECT_EQ(wrapper_of(effect)->state, EQ_STATE_FADE_IN);
}

// The pause request sets vol_state to 0 unless silent in a pause or muted; the log shows the
// values before the request.
TEST(PauseRequest, FollowsTheRuleAndLogsThePreviousValues) {
    // The third member is the vol_state after the request; mute_state must stay as it was in every
    // case.
    struct Case {
        int32_t vol_state;
        int32_t mute_state;
        int32_t vol_state_after;
    };
    // The value is kept when vol_state is 1 or mute_state is 2, and becomes 0 otherwise. So {3, 2}
    // stays 3 and {1, 0} stays 1, while {3, 1} goes to 0: a mute_state of 1 does not hold the
    // request back.
    const Case cases[] = {
        {3, 0, 0}, {1, 0, 1}, {3, 2, 3}, {2, 0, 0}, {0, 0, 0}, {3, 1, 0}, {1, 2, 1}, {2, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "vol " << c.vol_state << ", mute " << c.mute_state);
        host::Effect effect(23);
        // Both values are set directly in the context, which reaches each combination without
        // playing audio through the states that lead to it.
        effect.context()->vol_state = c.vol_state;
        effect.context()->mute_state = c.mute_state;
        host::LogCapture log;
        EXPECT_EQ(effect.pause(), 0);
        EXPECT_EQ(log.stop(),
                  line('D', "%p sid 23, TESK_EQ_TO_PAUSE %d, %d",
                       static_cast<void *>(effect.context()), c.vol_state, c.mute_state));
        EXPECT_EQ(effect.last_reply(), 0);
        EXPECT_EQ(effect.context()->vol_state, c.vol_state_after);
        EXPECT_EQ(effect.context()->mute_state, c.mute_state);
    }
}

// The result of one GET_PARAM together with accessors for the reply's layout: status at byte 0,
// psize at 4, vsize at 8, the id at 12 and the value from 16 on.
struct StatusReply {
    int32_t result;
    uint32_t reply_size;
    std::vector<uint8_t> bytes;  // the whole reply buffer, guard bytes included
    int32_t status() const { return read<int32_t>(0); }
    uint32_t psize() const { return read<uint32_t>(4); }
    uint32_t vsize() const { return read<uint32_t>(8); }
    int32_t id() const { return read<int32_t>(12); }
    // Reads up to the first NUL, so it may be called only on a reply whose text is terminated; the
    // guard bytes behind it are not zero and would not stop it.
    std::string text() const { return reinterpret_cast<const char *>(bytes.data() + 16); }
    template <typename T>
    T read(size_t offset) const {
        // memcpy instead of a pointer cast, because a cast to T would break the aliasing rules and
        // might read a misaligned address.
        T v;
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
};

// `declared` is the size told to the effect and `buffer_size` the real one. Keep `declared` at or
// below `buffer_size`; the gap between the two is what makes a write past the declared size
// visible.
StatusReply get_param(const host::Effect &effect, std::vector<uint8_t> block, uint32_t declared,
                      size_t buffer_size = 400) {
    StatusReply r;
    r.bytes.assign(buffer_size, kGuard);
    r.reply_size = declared;
    r.result = effect.command(EFFECT_CMD_GET_PARAM, static_cast<uint32_t>(block.size()),
                              block.data(), &r.reply_size, r.bytes.data());
    return r;
}

// An effect without a configuration answers with the short "Not working!!" form, a configured one
// with the full line, also when it has been disabled.
TEST(Status, BothFormsWithTheirSizesAndNothingWrittenBehindTheText) {
    host::Effect unconfigured;
    StatusReply before = get_param(unconfigured, host::param_block(TESK_EQ_GET_STATUS), 272);
    EXPECT_EQ(before.result, 0);
    EXPECT_EQ(before.text(), "Not working!! sid: 17  dev: 0x0");

    auto effect = host::Effect::configured();
    ASSERT_EQ(effect->set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    StatusReply r = get_param(*effect, host::param_block(TESK_EQ_GET_STATUS), 272);
    EXPECT_EQ(r.result, 0);
    // The size is the fixed 16 + 256 bytes and not the length of the text, which is much shorter.
    EXPECT_EQ(r.reply_size, 272u);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.psize(), 4u);
    EXPECT_EQ(r.vsize(), 256u);
    EXPECT_EQ(r.id(), TESK_EQ_GET_STATUS);
    const std::string expected = kStatusText;
    EXPECT_EQ(r.text(), expected);
    // Starts behind the 16 header bytes, the text and its NUL. Although vsize claims 256 bytes,
    // the rest of the value area must not be written, not even with zeros.
    for (size_t i = 16 + expected.size() + 1; i < r.bytes.size(); ++i) {
        ASSERT_EQ(r.bytes[i], kGuard) << "byte " << i << " written";
    }

    // The fields move the text: muted, disabled (state and en 0), another session.
    effect->context()->mute_state = 2;
    ASSERT_EQ(effect->disable(), 0);
    EXPECT_EQ(effect->status(),
              "sid: 17  en: 0  dev: 0x2  state: 0  mute: 2  ver: Beta 20260624_0.9");
    // A negative session id must be printed with its sign.
    host::Effect other(-3);
    ASSERT_EQ(other.set_device(0x8), 0);
    EXPECT_EQ(other.status(), "Not working!! sid: -3  dev: 0x8");
}

// A reply buffer declared from 20 to 271 bytes gets the text shortened to the declared size less
// the 16 header bytes, NUL included; vsize and replySize say so and nothing goes past it.
TEST(Status, ShortDeclaredReplyShortensTheTextToFit) {
    auto effect = host::Effect::configured();
    ASSERT_EQ(effect->set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    const std::string full = kStatusText;
    // Runs from the smallest size that GET_PARAM accepts to well beyond the full 272, so it
    // crosses the point where the reply stops growing.
    for (uint32_t declared = 20; declared <= 300; ++declared) {
        SCOPED_TRACE(declared);
        StatusReply r = get_param(*effect, host::param_block(TESK_EQ_GET_STATUS), declared);
        const uint32_t used = std::min<uint32_t>(declared, 272);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.reply_size, used);
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(r.vsize(), used - 16);
        // One byte of the value goes to the NUL. For a declared size of 20, vsize is 4 and the
        // text is the three characters "sid". The full text has 67 characters, so it fits from a
        // declared size of 84 on, since 84 - 16 - 1 = 67.
        EXPECT_EQ(r.text(), full.substr(0, std::min<size_t>(full.size(), used - 16 - 1)));
        for (size_t i = used; i < r.bytes.size(); ++i) {
            ASSERT_EQ(r.bytes[i], kGuard) << "byte " << i << " written";
        }
    }
}

// Parameter blocks other than a 4-byte id 100 or 201: the header comes back with -22 in status
// and no value. A psize other than 4 keeps the host's vsize; any other id (200, which is
// write-only, included) answers vsize 0.
TEST(GetParam, OtherSizesAndIdsAreRefusedWithTheHeaderOnly) {
    // `vsize` is what the host sends and `reply_vsize` what must come back.
    struct Case {
        uint32_t psize;
        int32_t id;
        uint32_t vsize;
        uint32_t reply_vsize;
    };
    // The size of the id is judged before its value: {8, 201} is refused although 201 is a
    // readable id, and its vsize of 256 comes back untouched. With a correct psize of 4, the
    // unknown id 7 gets its vsize of 123 cleared to 0.
    const Case cases[] = {
        {4, 7, 0, 0},
        {4, 7, 123, 0},
        {4, TESK_EQ_TO_PAUSE, 0, 0},
        {4, TESK_EQ_TO_PAUSE, 40, 0},
        {4, -1, 256, 0},
        {8, 201, 256, 256},
        {0, 201, 0, 0},
        {2, 201, 0, 0},
        {5, 7, 9, 9},
        {8, TESK_EQ_SET_GAINS, 40, 40},
    };
    auto effect = host::Effect::configured();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "psize " << c.psize << ", id " << c.id);
        // Header and id take 16 bytes; the 8 further bytes give a psize of 8 real memory to refer
        // to.
        std::vector<uint8_t> block(16 + 8, 0);
        // The status sent is an arbitrary non-zero number, so finding -22 in the reply proves that
        // the field was written and not just echoed.
        const effect_param_t header{0x11223344, c.psize, c.vsize};
        std::memcpy(block.data(), &header, sizeof header);
        std::memcpy(block.data() + 12, &c.id, sizeof c.id);
        StatusReply r = get_param(*effect, block, 272);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.reply_size, 16u);
        EXPECT_EQ(r.status(), -22);
        EXPECT_EQ(r.psize(), c.psize);
        EXPECT_EQ(r.vsize(), c.reply_vsize);
        EXPECT_EQ(r.id(), c.id);
        for (size_t i = 16; i < r.bytes.size(); ++i) {
            ASSERT_EQ(r.bytes[i], kGuard) << "byte " << i << " written";
        }
    }
}

// Id 100 reads back the ten gains last received (their bits, before the device rule), with
// configuration or without; a reply declared too small for all ten gets none of them.
TEST(GetParam, GainsReadBackAsLastReceived) {
    // Chosen to expose a conversion or a clamp on the way: a negative zero, a NaN, a very small
    // value and one far outside the usual range must all come back bit for bit.
    const host::Gains sent = {6, -0.0f, 2.5f, -200, 0, 1e-7f, std::nanf(""), -3, 4, 24};
    auto gains_reply = [](const host::Effect &effect, uint32_t declared) {
        return get_param(effect, host::param_block(TESK_EQ_SET_GAINS), declared);
    };
    auto expect_gains = [](const StatusReply &r, const host::Gains &gains) {
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(r.psize(), 4u);
        EXPECT_EQ(r.vsize(), 40u);
        EXPECT_EQ(r.id(), TESK_EQ_SET_GAINS);
        EXPECT_EQ(r.reply_size, 56u);
        // Compares bytes, because with == the NaN would differ from itself and -0 would pass for
        // 0.
        EXPECT_EQ(std::memcmp(r.bytes.data() + 16, gains.data(), sizeof gains), 0);
        for (size_t i = 56; i < r.bytes.size(); ++i) {
            ASSERT_EQ(r.bytes[i], kGuard) << "byte " << i << " written";
        }
    };

    host::Effect unconfigured;
    // Before any gains are received, the answer is ten zeros and not a refusal.
    expect_gains(gains_reply(unconfigured, 56), host::Gains{});
    ASSERT_EQ(unconfigured.set_gains(sent), 0);
    expect_gains(gains_reply(unconfigured, 56), sent);

    auto effect = host::Effect::configured();
    ASSERT_EQ(effect->set_gains(sent), 0);
    ASSERT_EQ(effect->set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    // Makes sure that the loudspeaker rule has really zeroed band 0 in the derived gains, so that
    // reading back 6 below shows the reply comes from the gains as received.
    ASSERT_EQ(effect->context()->gains[0], 0.0f);
    // 56 is the exact need, 16 bytes of header and id plus 40 of gains. A larger declared size
    // must not make the reply longer, so replySize still comes back as 56.
    for (uint32_t declared : {56u, 57u, 272u, 400u}) {
        SCOPED_TRACE(declared);
        expect_gains(gains_reply(*effect, declared), sent);
    }

    // A short value replaces only the leading gains; the others read back as before.
    const float two[2] = {-1, 1};
    // Two floats make a vsize of 8, which replaces gains 0 and 1 and leaves the other eight.
    auto block = host::param_block(TESK_EQ_SET_GAINS, two, sizeof two);
    int32_t reply = 0;
    ASSERT_EQ(effect->command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(block.size()),
                              block.data(), nullptr, &reply),
              0);
    host::Gains changed = sent;
    changed[0] = -1;
    changed[1] = 1;
    expect_gains(gains_reply(*effect, 56), changed);

    // From the smallest accepted size, 20, to one byte short of the full reply. Unlike the status
    // text, gains are not cut to fit: with 55 bytes declared the reply is the 16-byte refusal with
    // vsize 0. The command itself still returns 0, so a host has to look at the status field.
    for (uint32_t declared : {20u, 21u, 40u, 55u}) {
        SCOPED_TRACE(declared);
        const StatusReply r = gains_reply(*effect, declared);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.status(), -22);
        EXPECT_EQ(r.vsize(), 0u);
        EXPECT_EQ(r.id(), TESK_EQ_SET_GAINS);
        EXPECT_EQ(r.reply_size, 16u);
        for (size_t i = 16; i < r.bytes.size(); ++i) {
            ASSERT_EQ(r.bytes[i], kGuard) << "byte " << i << " written";
        }
    }
}

}  // namespace
