// The session against a stand-in effect whose answers each case scripts: how long the
// switching-off tail runs, what the status query makes of the replies it gets, and how whole
// parameter blocks travel.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_host/params.h"
#include "tesk_host/session.h"

namespace {

using tesk::host::Session;
using tesk::host::TailBlock;

// One instance of the stand-in: the interface pointer first, as a handle points at it.
struct Scripted {
    const effect_interface_s *itf;
    std::vector<int32_t> process_results;  // one per call; -ENODATA once they run out
    size_t calls = 0;
    int32_t disable_result = 0;
    // The GET_PARAM answer.
    int32_t get_result = 0;
    int32_t param_status = 0;
    uint32_t vsize = 0;
    uint32_t reply_size = 0;
    std::string value;
    // What the last command was given: its data, and the reply size offered.
    std::vector<uint8_t> data;
    uint32_t offered = 0;
};

Scripted *scripted(effect_handle_t self) {
    return reinterpret_cast<Scripted *>(self);
}

int32_t scripted_process(effect_handle_t self, audio_buffer_t *in, audio_buffer_t *out) {
    Scripted *effect = scripted(self);
    std::memcpy(out->raw, in->raw, in->frameCount * 2 * sizeof(float));
    const size_t call = effect->calls++;
    return call < effect->process_results.size() ? effect->process_results[call] : -ENODATA;
}

int32_t scripted_command(effect_handle_t self, uint32_t code, uint32_t size, void *data,
                         uint32_t *reply_size, void *reply) {
    Scripted *effect = scripted(self);
    const auto *bytes_in = static_cast<const uint8_t *>(data);
    effect->data.assign(bytes_in, bytes_in + size);
    effect->offered = reply_size != nullptr ? *reply_size : 0;
    if (code == EFFECT_CMD_DISABLE) {
        if (effect->disable_result == 0) std::memset(reply, 0, sizeof(int32_t));
        return effect->disable_result;
    }
    if (code == EFFECT_CMD_SET_PARAM) {
        std::memset(reply, 0, sizeof(int32_t));
        return 0;
    }
    if (code != EFFECT_CMD_GET_PARAM) return 0;
    if (effect->get_result != 0) return effect->get_result;
    const effect_param_t header{effect->param_status, sizeof(int32_t), effect->vsize};
    auto *bytes = static_cast<uint8_t *>(reply);
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + 16, effect->value.data(),
                std::min<size_t>(effect->value.size(), *reply_size - 16));
    *reply_size = effect->reply_size;
    return 0;
}

const effect_interface_s kInterface{scripted_process, scripted_command, nullptr, nullptr};

// The record hands out the one instance a test set up.
Scripted *g_next = nullptr;

int32_t create(const effect_uuid_t *, int32_t, int32_t, effect_handle_t *handle) {
    g_next->itf = &kInterface;
    *handle = reinterpret_cast<effect_handle_t>(g_next);
    return 0;
}

int32_t release(effect_handle_t) {
    return 0;
}

audio_effect_library_t scripted_record(Scripted &effect) {
    g_next = &effect;
    audio_effect_library_t record{};
    record.tag = AUDIO_EFFECT_LIBRARY_TAG;
    record.version = EFFECT_LIBRARY_API_VERSION_3_0;
    record.create_effect = create;
    record.release_effect = release;
    return record;
}

// A host that plays blocks of `frames` frames from a counter, up to `blocks` of them, and keeps
// what it got back.
struct CountingFeed final : tesk::host::TailFeed {
    size_t frames = 4;
    size_t blocks = 1000;
    std::vector<float> in, out;
    std::vector<int32_t> results;
    std::vector<float> heard;

    TailBlock next() override {
        if (results.size() == blocks) return {};
        in.resize(2 * frames);
        out.assign(2 * frames, -1.0f);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(heard.size() + i);
        return {in.data(), out.data(), frames};
    }
    void played(const TailBlock &block, int32_t result) override {
        results.push_back(result);
        const auto *samples = static_cast<const float *>(block.out);
        heard.insert(heard.end(), samples, samples + 2 * block.frames);
    }
};

struct TailCase {
    const char *name;
    std::vector<int32_t> process_results;
    size_t feed_blocks;
    size_t frame_limit;
    std::vector<int32_t> expected;  // process's results, block by block
    bool finished;
};

TEST(SessionTail, PlaysUntilTheFirstNoDataAndGivesEveryBlockToTheHost) {
    const TailCase cases[] = {
        {"done at once", {}, 1000, tesk::host::kTailFrameLimit, {-ENODATA}, true},
        {"three blocks of tail",
         {0, 0, 0},
         1000,
         tesk::host::kTailFrameLimit,
         {0, 0, 0, -ENODATA},
         true},
        {"a result after -61 is never asked for",
         {0, -ENODATA, 0},
         1000,
         tesk::host::kTailFrameLimit,
         {0, -ENODATA},
         true},
        {"a failing block ends it",
         {0, -EINVAL, 0},
         1000,
         tesk::host::kTailFrameLimit,
         {0, -EINVAL},
         false},
        {"the stream ends first", {0, 0, 0, 0}, 2, tesk::host::kTailFrameLimit, {0, 0}, false},
        {"an effect that never ends is stopped",
         std::vector<int32_t>(100, 0),
         1000,
         12,
         {0, 0, 0},
         false},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.name);
        Scripted effect;
        effect.process_results = c.process_results;
        const audio_effect_library_t record = scripted_record(effect);
        const Session session(record);
        ASSERT_TRUE(session.ok());
        CountingFeed host;
        host.blocks = c.feed_blocks;
        const tesk::host::Tail tail = session.disable_with_tail(host, c.frame_limit);
        EXPECT_TRUE(tail.disable.ok());
        EXPECT_EQ(host.results, c.expected);
        EXPECT_EQ(tail.blocks, c.expected.size());
        EXPECT_EQ(tail.frames, 4 * c.expected.size());
        EXPECT_EQ(tail.finished(), c.finished);
        // Every block's output reached the host, in order.
        ASSERT_EQ(host.heard.size(), 8 * c.expected.size());
        for (size_t i = 0; i < host.heard.size(); ++i) ASSERT_EQ(host.heard[i], float(i));
    }
}

TEST(SessionTail, ARefusedDisablePlaysNothing) {
    Scripted effect;
    effect.disable_result = -ENOSYS;
    const audio_effect_library_t record = scripted_record(effect);
    const Session session(record);
    CountingFeed host;
    const tesk::host::Tail tail = session.disable_with_tail(host);
    EXPECT_EQ(tail.disable.result, -ENOSYS);
    EXPECT_EQ(tail.blocks, 0u);
    EXPECT_EQ(effect.calls, 0u);
}

struct StatusCase {
    const char *name;
    int32_t get_result;
    int32_t param_status;
    uint32_t vsize;
    uint32_t reply_size;
    std::string value;
    bool ok;
    std::string text;
};

// The text is what both the effect's vsize and its reply size cover, up to a NUL, and never
// past the buffer the session offered (16 + 256 bytes).
TEST(SessionStatus, ReadsOnlyWhatTheReplyCovers) {
    const std::string long_line(300, 'x');
    const StatusCase cases[] = {
        {"a line and its NUL", 0, 0, 6, 22, std::string("sid: 1\0", 7), true, "sid: 1"},
        {"reply size shorter than vsize", 0, 0, 6, 19, "sid: 1", true, "sid"},
        {"vsize shorter than the reply", 0, 0, 2, 22, "sid: 1", true, "si"},
        {"no NUL within the value", 0, 0, 6, 22, "sid: 1 and more", true, "sid: 1"},
        {"reply size beyond the buffer", 0, 0, 1000, 1000, long_line, true, std::string(256, 'x')},
        {"header only", 0, 0, 0, 16, "", true, ""},
        {"refused in status", 0, -EINVAL, 0, 16, "", false, ""},
        {"refused by command", -EINVAL, 0, 0, 0, "", false, ""},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Scripted effect;
        effect.get_result = c.get_result;
        effect.param_status = c.param_status;
        effect.vsize = c.vsize;
        effect.reply_size = c.reply_size;
        effect.value = c.value;
        const audio_effect_library_t record = scripted_record(effect);
        const Session session(record);
        const tesk::host::Status status = session.status();
        EXPECT_EQ(status.ok(), c.ok);
        EXPECT_EQ(status.text, c.text);
    }
}

// A whole block goes to the effect as the caller built it; a GET_PARAM's reply is as long as
// the effect says, never longer than what was offered for it.
TEST(SessionParamBlocks, GoAsTheyAreAndTheReplyStaysWithinWhatWasOffered) {
    Scripted effect;
    effect.vsize = 6;
    effect.value = "abcdef";
    const audio_effect_library_t record = scripted_record(effect);
    const Session session(record);

    std::vector<uint8_t> block = tesk::host::param_block(300, "xyz", 3);
    EXPECT_TRUE(session.set_param_block(block).ok());
    EXPECT_EQ(effect.data, block);

    struct ReplyCase {
        uint32_t offered;
        uint32_t said;  // the reply size the effect writes back
        size_t kept;
    };
    for (const ReplyCase c : {ReplyCase{22, 22, 22}, {22, 19, 19}, {20, 1000, 20}}) {
        SCOPED_TRACE(c.said);
        effect.reply_size = c.said;
        std::vector<uint8_t> request = tesk::host::param_request(300, 6);
        const tesk::host::ParamReply reply = session.get_param_block(request, c.offered);
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(effect.data, request);
        EXPECT_EQ(effect.offered, c.offered);
        ASSERT_EQ(reply.block.size(), c.kept);
        EXPECT_EQ(std::string(reply.block.begin() + 16, reply.block.end()),
                  effect.value.substr(0, c.kept - 16));
    }
    effect.get_result = -EINVAL;
    std::vector<uint8_t> request = tesk::host::param_request(300, 6);
    EXPECT_EQ(session.get_param_block(request, 22).result, -EINVAL);
}

}  // namespace
