/*
 * Checks the text, return value and filtering of __android_log_print, and where its lines go. Most
 * tests put a LogCapture in place, print, and compare what stop() returns; the threading and sink
 * tests capture standard error itself. The fixture controls ANDROID_LOG_TAGS, so a filter in the
 * caller's environment cannot hide the expected lines.
 */
#include <android/log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped.h"

namespace {

// ANDROID_LOG_TAGS unset for each test, as the test sets it, and restored afterwards.
class LogTest : public testing::Test {
protected:
    // A null pointer unsets the variable, while "" leaves it set but empty; the filter cases cover
    // both.
    void set_tags(const char *tags) {
        tags_.set(tags == nullptr ? std::nullopt : std::optional<std::string>(tags));
    }

private:
    support::ScopedEnv tags_{"ANDROID_LOG_TAGS", std::nullopt};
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
        // A new capture for each case keeps the text of one priority out of the next comparison.
        support::LogCapture log;
        const int result = __android_log_print(c.prio, "tag", "n=%d s=%s", 42, "ok");
        EXPECT_EQ(log.stop(), c.line) << "priority " << c.prio;
        // The return value counts the whole line with prefix and line break: "I/tag: n=42 s=ok\n"
        // gives 17.
        EXPECT_EQ(result, static_cast<int>(std::string(c.line).size())) << "priority " << c.prio;
    }
}

TEST_F(LogTest, SilentPriorityIsNeverPrinted) {
    support::LogCapture log;
    // The fixture leaves the filter unset here, so it is the priority itself that suppresses the
    // line and makes the result 0.
    EXPECT_EQ(__android_log_print(ANDROID_LOG_SILENT, "tag", "hidden"), 0);
    EXPECT_EQ(log.stop(), "");
}

TEST_F(LogTest, TrailingLineBreaksOfTheMessageAreDropped) {
    support::LogCapture log;
    __android_log_print(ANDROID_LOG_INFO, "tag", "done\n\n");
    // Both line breaks of the message go and the log adds its own single one.
    EXPECT_EQ(log.stop(), "I/tag: done\n");
}

TEST_F(LogTest, MessageIsCutAfter1023Characters) {
    const std::string message(1500, 'x');
    support::LogCapture log;
    __android_log_print(ANDROID_LOG_INFO, "tag", "%s", message.c_str());
    // The limit applies to the formatted message alone; with the 7 characters of "I/tag: " and the
    // line break the whole line is 1031 long.
    EXPECT_EQ(log.stop(), "I/tag: " + std::string(1023, 'x') + "\n");
}

TEST_F(LogTest, FilterspecsDecideWhichLinesAreShown) {
    struct Case {
        const char *tags;
        int prio;
        const char *tag;
        bool shown;
    };
    // An entry for the tag beats "*" wherever it stands: "*:e a:d" shows a debug line of a but
    // hides a warning of b. Tags match whole, so "ab:e" leaves a alone, and a tag that no entry
    // covers is shown from verbose up. A bare "a" also means verbose, priority letters work in
    // either case, and blanks or tabs separate entries. Entries with an unknown or empty priority,
    // such as "*:x" or "a:", hide nothing. ANDROID_LOG_DEFAULT is filtered as info, hence hidden
    // by "*:w".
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
        // The variable changes between prints in one process, so the cases pass only if the log
        // takes up its current value each time instead of keeping the first one.
        set_tags(c.tags);
        support::LogCapture log;
        __android_log_print(c.prio, c.tag, "m");
        const std::string output = log.stop();
        EXPECT_EQ(!output.empty(), c.shown)
            << "ANDROID_LOG_TAGS=\"" << (c.tags ? c.tags : "(unset)") << "\" priority " << c.prio
            << " tag " << c.tag;
    }
}

// Without a sink each line is one write to standard error, so lines of several threads stay
// whole there.
TEST_F(LogTest, LinesFromSeveralThreadsStayWholeOnStandardError) {
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 200;
    const std::string payload(600, 'p');
    support::StderrCapture stderr_capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; payload can be a reference
        // because every thread is joined before it goes out of scope.
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                __android_log_print(ANDROID_LOG_INFO, "mt", "%d %s", t, payload.c_str());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Read only after the joins, when all 800 lines have been written.
    std::istringstream output(stderr_capture.stop());
    int lines = 0;
    for (std::string line; std::getline(output, line); ++lines) {
        // The regex must match the entire line, so a line broken up by another thread fails here
        // or upsets the count below. The digit range follows from kThreads being 4.
        EXPECT_THAT(line, testing::MatchesRegex("I/mt: [0-3] p{600}")) << "line " << lines;
    }
    EXPECT_EQ(lines, kThreads * kLinesPerThread);
}

// A sink takes the lines instead of standard error, and the log returns to standard error when
// it is removed.
TEST_F(LogTest, SinkReplacesStandardErrorWhileInstalled) {
    // Captures across both prints, so a line that reached standard error despite the sink would
    // show up in the last comparison.
    support::StderrCapture stderr_capture;
    std::string sunk;
    {
        // The inner scope ends the capture's lifetime before the second print; sunk is declared
        // outside to carry the text past it.
        support::LogCapture log;
        __android_log_print(ANDROID_LOG_WARN, "tag", "to the sink");
        sunk = log.stop();
    }
    __android_log_print(ANDROID_LOG_WARN, "tag", "to standard error");
    EXPECT_EQ(sunk, "W/tag: to the sink\n");
    EXPECT_EQ(stderr_capture.stop(), "W/tag: to standard error\n");
}

}  // namespace
