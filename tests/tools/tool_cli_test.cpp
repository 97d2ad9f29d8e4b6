// The conventions every subcommand shares, and the times users type.

#include <unistd.h>

#include <sndfile.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

const std::vector<std::string> kCommands{"process", "response", "info", "generate"};

TEST_F(TeskEqTool, EveryCommandHelpsAndNamesTheSharedOptions) {
    for (const std::string &command : kCommands) {
        const ToolRun help = run({command, "-h"});
        EXPECT_EQ(help.exit_code, 0) << command;
        for (const char *option : {"-h, --help", "--version", "-q, --quiet"})
            EXPECT_THAT(help.out, HasSubstr(option)) << command;
        EXPECT_EQ(run({command, "--no-such-option"}).exit_code, 2) << command;
    }
}

// One run per way of writing the same command line; each must succeed quietly.
struct QuietCase {
    const char *name;
    std::vector<std::string> args;  // "@name" stands for a file in the scratch directory
};
void PrintTo(const QuietCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqQuiet : public TeskEqTool, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(TeskEqQuiet, SaysNothingAndSucceeds) {
    write_audio(path("-dash.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(2, 48000, 48000));
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg.starts_with("@") ? path(arg.substr(1)) : arg);
    // Before the rest: after "--" it would be a file name.
    if (args.front() != "generate")
        args.insert(args.begin() + 1, {"--library", TESK_EQ_LIBRARY_PATH});
    // From the scratch directory, where "-dash.wav" names the file.
    char *const previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    const ToolRun result = run(args);
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TeskEqQuiet,
    ::testing::Values(QuietCase{"process_dash_file_after_double_dash",
                                {"process", "-q", "--gains=1,2,3,4,5,6,7,8,9,10", "--", "-dash.wav",
                                 "out.wav"}},
                      QuietCase{"process_minutes_and_seconds",
                                {"process", "@-dash.wav", "@out.wav", "--quiet", "--pause-at",
                                 "0:00.5", "--gains-at=0:00.25:1,2,3,4,5,6,7,8,9,10"}},
                      QuietCase{"response", {"response", "-q", "-o", "@r.csv", "--rate=44100"}},
                      QuietCase{"info", {"info", "--quiet"}},
                      QuietCase{"generate", {"generate", "-q", "--seconds=0:01", "@g.wav"}}),
    support::PrintedName());

// A time in minutes and seconds sends the command at the same block as the same time in seconds.
TEST_F(TeskEqTool, MinutesAndSecondsMeanTheSameTimeAsSeconds) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                test_signal(2, 48000, 96000));
    const auto processed = [&](const std::string &name, const std::string &time) {
        const ToolRun result = run({"process", path("in.wav"), path(name), "--pause-at", time, "-q",
                                    "--library", TESK_EQ_LIBRARY_PATH});
        EXPECT_EQ(result.exit_code, 0) << time << ": " << result.err;
        return read_text(path(name));
    };
    EXPECT_EQ(processed("a.wav", "0:01.5"), processed("b.wav", "1.5"));
    for (const char *bad : {"1:60", "0.5:10", "1:2:3:4", "-1", "1:", "abc"}) {
        const ToolRun result = run({"process", path("in.wav"), path("c.wav"), "--pause-at", bad});
        EXPECT_EQ(result.exit_code, 2) << bad;
        EXPECT_THAT(result.err, HasSubstr("is not a time")) << bad;
    }
}

}  // namespace
