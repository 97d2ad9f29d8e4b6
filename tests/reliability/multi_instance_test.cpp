// Separate effect instances share nothing but constant data: eight instances, each created,
// configured and driven by its own host thread, all at the same time, must produce exactly
// the output each one produces when it runs alone. Built with ThreadSanitizer (the tsan
// preset), the run must also be free of data races.
#include <cstdlib>
#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/scripted_session.h"

namespace {

using reliability::SessionOptions;

constexpr int kInstances = 8;

// Per block: the result of process and a digest of the output's bytes.
struct InstanceRun {
    std::vector<int32_t> results;
    std::vector<uint64_t> digests;
    std::string error;
};

uint64_t digest(const uint8_t *bytes, size_t size) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<SessionOptions> instance_options() {
    struct Stream {
        uint32_t rate;
        audio_format_t format;
        uint8_t access;
    };
    // Rates, formats and access modes differ between the instances, one unsupported rate
    // (bypass) among them.
    const Stream streams[kInstances] = {
        {48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE},
        {44100, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
        {96000, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {48000, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
        {48000, AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {88200, AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_WRITE},
        {32000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE},
        {48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE},
    };
    std::vector<SessionOptions> options;
    for (int i = 0; i < kInstances; ++i) {
        SessionOptions o;
        o.seed = 1000 + static_cast<uint32_t>(i);
        o.rate = streams[i].rate;
        o.format = streams[i].format;
        o.output_access = streams[i].access;
        o.max_frames = i == kInstances - 1 ? 6000 : 2048;
        options.push_back(o);
    }
    return options;
}

int blocks_per_instance() {
    const char *text = std::getenv("TESK_EQ_THREADS_BLOCKS");
    return text != nullptr && *text != '\0' ? std::atoi(text) : 400;
}

InstanceRun play(const SessionOptions &options, int blocks) {
    InstanceRun run;
    try {
        reliability::ScriptedSession session(options);
        for (int b = 0; b < blocks; ++b) {
            const reliability::BlockRecord &r = session.step();
            run.results.push_back(r.result);
            run.digests.push_back(digest(r.output_bytes, r.output_size));
        }
    } catch (const std::exception &e) {
        run.error = e.what();
    }
    return run;
}

class ManyInstances : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("ANDROID_LOG_TAGS", "*:s", 1);
        host::library();  // opened once, before any thread needs it
    }
};

TEST_F(ManyInstances, EightThreadsMatchEachInstanceAlone) {
    const std::vector<SessionOptions> options = instance_options();
    const int blocks = blocks_per_instance();

    std::vector<InstanceRun> alone;
    for (const SessionOptions &o : options) alone.push_back(play(o, blocks));

    std::vector<InstanceRun> together(kInstances);
    std::latch start(kInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            together[i] = play(options[i], blocks);
        });
    }
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i) + " at " + std::to_string(options[i].rate) +
                     " Hz, format " + std::to_string(options[i].format));
        ASSERT_EQ(alone[i].error, "");
        ASSERT_EQ(together[i].error, "");
        ASSERT_EQ(together[i].results, alone[i].results);
        for (int b = 0; b < blocks; ++b) {
            ASSERT_EQ(together[i].digests[b], alone[i].digests[b])
                << "first difference in block " << b;
        }
    }
}

}  // namespace
