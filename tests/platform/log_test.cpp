#include <android/log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets ANDROID_LOG_TAGS for one test and restores what the environment held before.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        if (const char *old = std::getenv(kVariable)) {
            saved_ = old;
        }
        unsetenv(kVariable);
    }
    void TearDown() override {
        if (saved_) {
            setenv(kVariable, saved_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }

    static void set_tags(const char *tags) {
        if (tags == nullptr) {
            unsetenv(kVariable);
        } else {
            setenv(kVariable, tags, 1);
        }
    }

    static constexpr const char *kVariable = "ANDROID_LOG_TAGS";

private:
    std::optional<std::string> saved_;
};

TEST_F(LogTest, PrintsOneLineWithPriorityLetterTagAndMessage) {
    struct Case {
        int prio;
        const char *line;
    };
    const Case cases[] = {
        {ANDROID_LOG_VERBOSE, "V/tag: n=42 s=ok\n"}, {ANDROID_LOG_DEBUG, "D/tag: n=42 s=ok\n"},
        {ANDROID_LOG_INFO, "I/tag: n=42 s=ok\n"},    {ANDROID_LOG_WARN, "W/tag: n=42 s=ok\n"},
        {ANDROID_LOG_ERROR, "E/tag: n=42 s=ok\n"},   {ANDROID_LOG_FATAL, "F/tag: n=42 s=ok\n"},
        {ANDROID_LOG_DEFAULT, "I/tag: n=42 s=ok\n"}, {ANDROID_LOG_UNKNOWN, "V/tag: n=42 s=ok\n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        const int result = __android_log_print(c.prio, "tag", "n=%d s=%s", 42, "ok");
        EXPECT_EQ(GetCapturedStderr(), c.line) << "priority " << c.prio;
        EXPECT_EQ(result, static_cast<int>(std::string(c.line).size())) << "priority " << c.prio;
    }
}

TEST_F(LogTest, SilentPriorityIsNeverPrinted) {
    CaptureStderr();
    EXPECT_EQ(__android_log_print(ANDROID_LOG_SILENT, "tag", "hidden"), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(LogTest, TrailingLineBreaksOfTheMessageAreDropped) {
    CaptureStderr();
    __android_log_print(ANDROID_LOG_INFO, "tag", "done\n\n");
    EXPECT_EQ(GetCapturedStderr(), "I/tag: done\n");
}

TEST_F(LogTest, MessageIsCutAfter1023Characters) {
    const std::string message(1500, 'x');
    CaptureStderr();
    __android_log_print(ANDROID_LOG_INFO, "tag", "%s", message.c_str());
    EXPECT_EQ(GetCapturedStderr(), "I/tag: " + std::string(1023, 'x') + "\n");
}

TEST_F(LogTest, FilterspecsDecideWhichLinesAreShown) {
    struct Case {
        const char *tags;
        int prio;
        const char *tag;
        bool shown;
    };
    const Case cases[] = {
        {nullptr, ANDROID_LOG_VERBOSE, "a", true},
        {"", ANDROID_LOG_VERBOSE, "a", true},
        {"*:w", ANDROID_LOG_INFO, "a", false},
        {"*:w", ANDROID_LOG_WARN, "a", true},
        {"*:w", ANDROID_LOG_DEFAULT, "a", false},
        {"*:W", ANDROID_LOG_INFO, "a", false},
        {"*:s", ANDROID_LOG_FATAL, "a", false},
        {"*:f", ANDROID_LOG_FATAL, "a", true},
        {"*:v", ANDROID_LOG_VERBOSE, "a", true},
        {"a:e *:v", ANDROID_LOG_WARN, "a", false},
        {"a:e *:v", ANDROID_LOG_ERROR, "a", true},
        {"a:e *:v", ANDROID_LOG_VERBOSE, "b", true},
        {"*:e a:d", ANDROID_LOG_DEBUG, "a", true},
        {"*:e a:d", ANDROID_LOG_VERBOSE, "a", false},
        {"*:e a:d", ANDROID_LOG_WARN, "b", false},
        {"a *:s", ANDROID_LOG_VERBOSE, "a", true},
        {"a *:s", ANDROID_LOG_FATAL, "b", false},
        {"a:i", ANDROID_LOG_DEBUG, "a", false},
        {"a:i", ANDROID_LOG_VERBOSE, "b", true},
        {"ab:e", ANDROID_LOG_INFO, "a", true},
        {"a:e", ANDROID_LOG_INFO, "ab", true},
        {"a:e a:v", ANDROID_LOG_VERBOSE, "a", true},
        {"  a:e\t*:s ", ANDROID_LOG_ERROR, "a", true},
        {"  a:e\t*:s ", ANDROID_LOG_ERROR, "b", false},
        {"*:x", ANDROID_LOG_VERBOSE, "a", true},
        {"*:ww a:", ANDROID_LOG_VERBOSE, "a", true},
        {"_Q_tesk_eq_sfx:i", ANDROID_LOG_DEBUG, "_Q_tesk_eq_sfx", false},
    };
    for (const Case &c : cases) {
        set_tags(c.tags);
        CaptureStderr();
        __android_log_print(c.prio, c.tag, "m");
        const std::string output = GetCapturedStderr();
        EXPECT_EQ(!output.empty(), c.shown)
            << "ANDROID_LOG_TAGS=\"" << (c.tags ? c.tags : "(unset)") << "\" priority " << c.prio
            << " tag " << c.tag;
    }
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 200;
    const std::string payload(600, 'p');
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                __android_log_print(ANDROID_LOG_INFO, "mt", "%d %s", t, payload.c_str());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::istringstream output(GetCapturedStderr());
    int lines = 0;
    for (std::string line; std::getline(output, line); ++lines) {
        EXPECT_THAT(line, testing::MatchesRegex("I/mt: [0-3] p{600}")) << "line " << lines;
    }
    EXPECT_EQ(lines, kThreads * kLinesPerThread);
}

}  // namespace
