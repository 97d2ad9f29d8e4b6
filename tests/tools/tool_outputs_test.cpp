// Where tesk-eq writes: devices and FIFOs in place, regular files replaced only with --force and
// keeping their mode, symlinks followed; standard input and output through pipes; and no
// temporary file left behind by any ending, signals included.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

extern char **environ;

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

class TeskEqOutputs : public TeskEqTool {
protected:
    void SetUp() override {
        TeskEqTool::SetUp();
        write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                    test_signal(2, 48000, 4800));
        // What a plain run writes, to compare every other way of writing with.
        ASSERT_EQ(process(path("reference.wav")).exit_code, 0);
        reference_ = read_text(path("reference.wav"));
        // The same file as a FIFO gets it: a WAV streamed with sizes of unknown length.
        streamed_reference_ = reference_;
        const uint32_t unknown = 0xFFFFFFFFu;
        std::memcpy(streamed_reference_.data() + 4, &unknown, 4);
        std::memcpy(streamed_reference_.data() + 40, &unknown, 4);
    }

    ToolRun process(const std::string &out, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"process",           path("in.wav"),    out,
                                      "--gains",           gains_text(kLift), "--library",
                                      TESK_EQ_LIBRARY_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Reads everything written into the FIFO at `fifo` while `write` runs. The test holds a
    // writer of its own open meanwhile, so that the reader ends when `write` is done whatever the
    // tool did with the FIFO.
    std::string through_fifo(const std::string &fifo, const std::function<void()> &write) const {
        const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int held = open(fifo.c_str(), O_WRONLY);
        EXPECT_GE(in, 0);
        EXPECT_GE(held, 0);
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
        std::string received;
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(got));
        });
        write();
        close(held);
        reader.join();
        close(in);
        return received;
    }

    std::string reference_;
    std::string streamed_reference_;
};

mode_t mode_of(const std::string &path, bool follow = true) {
    struct stat status {};
    (follow ? stat : lstat)(path.c_str(), &status);
    return status.st_mode;
}

TEST_F(TeskEqOutputs, WritesDevicesAndFifosInPlaceWithoutForce) {
    const ToolRun to_null = process("/dev/null");
    EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null", false)));

    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    for (const bool force : {false, true}) {
        ToolRun result;
        const std::string received = through_fifo(path("fifo"), [&] {
            result = process(path("fifo"), force ? std::vector<std::string>{"--force"}
                                                 : std::vector<std::string>{});
        });
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Through a FIFO the WAV file is staged and comes out whole.
        EXPECT_EQ(received, streamed_reference_) << (force ? "with --force" : "without --force");
        EXPECT_TRUE(S_ISFIFO(mode_of(path("fifo"), false)));
    }
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "reference.wav", "fifo"}));
}

TEST_F(TeskEqOutputs, ReplacesARegularFileOnlyWithForceKeepingItsMode) {
    std::ofstream(path("old.wav")) << "old\n";
    ASSERT_EQ(chmod(path("old.wav").c_str(), 0640), 0);
    const ToolRun refused = process(path("old.wav"));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("old.wav: already exists (use --force to replace it)"));
    EXPECT_EQ(read_text(path("old.wav")), "old\n");

    const ToolRun replaced = process(path("old.wav"), {"--force"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(read_text(path("old.wav")), reference_);
    EXPECT_EQ(mode_of(path("old.wav")) & 07777, 0640u);
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "reference.wav", "old.wav"}));
}

TEST_F(TeskEqOutputs, FollowsSymlinksAndTreatsTheTargetByTheSameRules) {
    std::ofstream(path("target.wav")) << "old\n";
    ASSERT_EQ(chmod(path("target.wav").c_str(), 0600), 0);
    ASSERT_EQ(symlink("target.wav", path("link.wav").c_str()), 0);
    EXPECT_EQ(process(path("link.wav")).exit_code, 1);
    EXPECT_EQ(read_text(path("target.wav")), "old\n");

    ASSERT_EQ(process(path("link.wav"), {"--force"}).exit_code, 0);
    EXPECT_TRUE(S_ISLNK(mode_of(path("link.wav"), false)));
    EXPECT_EQ(read_text(path("target.wav")), reference_);
    EXPECT_EQ(mode_of(path("target.wav")) & 07777, 0600u);

    // A dangling link: its target is created.
    ASSERT_EQ(symlink("made.wav", path("dangling.wav").c_str()), 0);
    ASSERT_EQ(process(path("dangling.wav")).exit_code, 0);
    EXPECT_TRUE(S_ISLNK(mode_of(path("dangling.wav"), false)));
    EXPECT_EQ(read_text(path("made.wav")), reference_);

    // A link to a FIFO: written in place through it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", path("to-fifo").c_str()), 0);
    ToolRun through_link;
    const std::string received =
        through_fifo(path("fifo"), [&] { through_link = process(path("to-fifo")); });
    EXPECT_EQ(through_link.exit_code, 0) << through_link.err;
    EXPECT_EQ(received, streamed_reference_);
    EXPECT_TRUE(S_ISFIFO(mode_of(path("fifo"), false)));
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "reference.wav", "target.wav", "link.wav",
                                              "dangling.wav", "made.wav", "fifo", "to-fifo"}));
}

struct PipeCase {
    const char *name;
    std::vector<std::string> extra;
    int container;  // of what comes out of the pipe
};
void PrintTo(const PipeCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqPipes : public TeskEqOutputs, public ::testing::WithParamInterface<PipeCase> {};

// Standard input to standard output through a pipe: the samples of a run between files, the
// summary on stderr, nothing left in the temporary directory.
TEST_P(TeskEqPipes, StdinToAPipeOnStdout) {
    const PipeCase &c = GetParam();
    const std::string staging = root_ + "/staging";
    ASSERT_EQ(mkdir(staging.c_str(), 0755), 0);
    std::vector<std::string> args{
        "process", "-", "-", "--gains", gains_text(kLift), "--library", TESK_EQ_LIBRARY_PATH};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun result = [&] {
        const support::ScopedEnv tmpdir("TMPDIR", staging);
        return run(args, {path("in.wav"), true});
    }();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("read:    standard input (4800 frames"));
    EXPECT_THAT(result.err, HasSubstr("wrote:   standard output"));
    std::ofstream(path("piped"), std::ios::binary) << result.out;
    const Audio piped = read_audio(path("piped"));
    const Audio expected = read_audio(path("reference.wav"));
    EXPECT_EQ(piped.info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(piped.info.frames, 4800);
    EXPECT_EQ(piped.samples, expected.samples);
    // A WAV streams with a header of unknown length; the others are made whole first.
    EXPECT_EQ(read_text(path("piped")).substr(4, 4) == std::string(4, '\xff'),
              c.container == SF_FORMAT_WAV);
    EXPECT_EQ(std::system(("rmdir '" + staging + "'").c_str()), 0) << "staging file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TeskEqPipes,
    ::testing::Values(PipeCase{"wav_by_default_streamed", {}, SF_FORMAT_WAV},
                      PipeCase{"flac_staged", {"--container", "flac"}, SF_FORMAT_FLAC},
                      PipeCase{"au_streamed", {"--container", "au"}, SF_FORMAT_AU}),
    support::PrintedName());

// A run ended by a signal leaves no temporary file and ends by that signal; SIGKILL too, where
// the file system makes unnamed files (this test's scratch directory is on one that does). The
// input is a FIFO that the test feeds a header and a little audio, so the tool is mid-run, its
// temporary file made, when the signal comes.
class TeskEqSignals : public TeskEqOutputs, public ::testing::WithParamInterface<int> {};

TEST_P(TeskEqSignals, RemoveTheTemporaryFile) {
    const int signal_number = GetParam();
    ASSERT_EQ(mkfifo(path("feed").c_str(), 0644), 0);
    const pid_t pid = spawn({"process", path("feed"), path("out.wav"), "--library",
                             TESK_EQ_LIBRARY_PATH, "--block", "64"});
    const int feed = open(path("feed").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // A header promising a second, and a tenth of it.
    const std::string wav = read_text(path("in.wav"));
    std::string header = wav.substr(0, 44);
    const uint32_t promised = 48000 * 4;
    std::memcpy(header.data() + 40, &promised, 4);
    ASSERT_EQ(write(feed, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    ASSERT_EQ(write(feed, wav.data() + 44, wav.size() - 44), static_cast<ssize_t>(wav.size() - 44));
    // The output in the making, named or (where the file system allows) not: a file in the
    // scratch directory that the tool holds open.
    const auto temporary = [&] {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DIR *directory = opendir(fds.c_str());
        if (!directory) return false;
        bool found = false;
        while (const dirent *entry = readdir(directory)) {
            char target[4096];
            const ssize_t length =
                readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            const std::string name(target, static_cast<std::size_t>(length));
            found = found || (name.starts_with(work_ + "/") && name != path("feed"));
        }
        closedir(directory);
        return found;
    };
    for (int tries = 0; tries < 500 && !temporary(); ++tries) usleep(10000);
    ASSERT_TRUE(temporary()) << "the tool never made its temporary file";
    kill(pid, signal_number);
    const ToolRun result = finish(pid);
    close(feed);
    EXPECT_EQ(result.exit_code, 128 + signal_number) << result.err;
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "reference.wav", "feed"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, TeskEqSignals,
                         ::testing::Values(SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return std::string(sigabbrev_np(param.param));
                         });

// The way SIGPIPE comes in practice: the reader of the messages went away ('... -v 2>&1 | head').
TEST_F(TeskEqOutputs, AReaderThatWentAwayLeavesNoTemporaryFile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> args{TESK_EQ_TOOL_PATH,   "process", path("in.wav"),
                                  path("out.wav"),     "-v",      "--library",
                                  TESK_EQ_LIBRARY_PATH};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TESK_EQ_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    const ToolRun result = finish(pid);
    EXPECT_EQ(result.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "reference.wav"}));
}

}  // namespace

namespace {

// Every container the manual lists as readable from a pipe, read from one: the same output as
// from the file, and no warning. WAV and AU stream; the others are staged first.
struct PipeInput {
    const char *name;
    int format;
};
void PrintTo(const PipeInput &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqPipeInputs : public TeskEqTool, public ::testing::WithParamInterface<PipeInput> {};

TEST_P(TeskEqPipeInputs, GiveWhatTheFileGives) {
    const PipeInput &c = GetParam();
    const std::string in = path(std::string("in.") + c.name);
    write_audio(in, c.format, 2, 48000, test_signal(2, 48000, 4800));
    const std::vector<std::string> gains{"--gains", gains_text(kLift), "--library",
                                         TESK_EQ_LIBRARY_PATH};
    std::vector<std::string> from_file{"process", in, path("file.wav")};
    from_file.insert(from_file.end(), gains.begin(), gains.end());
    ASSERT_EQ(run(from_file).exit_code, 0);
    std::vector<std::string> from_pipe{"process", "-", path("pipe.wav")};
    from_pipe.insert(from_pipe.end(), gains.begin(), gains.end());
    const ToolRun piped = run(from_pipe, Io{in, false, true});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_THAT(piped.err, ::testing::Not(HasSubstr("warning"))) << piped.err;
    EXPECT_EQ(read_audio(path("pipe.wav")).samples, read_audio(path("file.wav")).samples);
}

INSTANTIATE_TEST_SUITE_P(Containers, TeskEqPipeInputs,
                         ::testing::Values(PipeInput{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           PipeInput{"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
                                           PipeInput{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                           PipeInput{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           PipeInput{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           PipeInput{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
                                           PipeInput{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           PipeInput{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                           PipeInput{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                           PipeInput{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                                           PipeInput{"mp3",
                                                     SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}),
                         support::PrintedName());

// A WAV streamed by a writer that did not know its length (sizes of 0xFFFFFFFF, or just below)
// is read to its end without a warning, from a pipe or from a file; a WAV cut short still warns.
TEST_F(TeskEqOutputs, AStreamedWavHeaderIsNoTruncation) {
    const std::string wav = read_text(path("in.wav"));
    struct Case {
        const char *name;
        uint32_t riff;
        uint32_t data;
        bool cut;
    };
    for (const Case &c : {Case{"unknown.wav", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
                          Case{"near.wav", 0xFFFFFFFFu - 36, 0xFFFFFFFFu - 44, false},
                          Case{"cut.wav", static_cast<uint32_t>(wav.size() - 8),
                               static_cast<uint32_t>(wav.size() - 44), true}}) {
        std::string bytes = wav;
        std::memcpy(bytes.data() + 4, &c.riff, 4);
        std::memcpy(bytes.data() + 40, &c.data, 4);
        if (c.cut) bytes.resize(bytes.size() - 400);
        std::ofstream(path(c.name), std::ios::binary) << bytes;
        for (const bool pipe : {false, true}) {
            const ToolRun result = run({"process", pipe ? "-" : path(c.name), path("out.wav"),
                                        "--force", "--json", "--library", TESK_EQ_LIBRARY_PATH},
                                       Io{pipe ? path(c.name) : "", false, pipe});
            ASSERT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
            const auto report = nlohmann::json::parse(result.out);
            EXPECT_EQ(report["input"]["frames"], c.cut ? 4700 : 4800) << c.name;
            EXPECT_EQ(report["warnings"].dump().find("premature end") != std::string::npos, c.cut)
                << c.name << (pipe ? " from a pipe" : "");
        }
    }
}

// A WAV to a pipe goes out as it is made: an endless stream gives output while it lasts.
TEST_F(TeskEqOutputs, AWavToAPipeStreamsAsItGoes) {
    int feed[2];
    int drain[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(pipe(drain), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, drain[1], STDOUT_FILENO);
    for (const int fd : {feed[0], feed[1], drain[0], drain[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    const std::vector<std::string> args{TESK_EQ_TOOL_PATH, "process",           "-", "-", "-q",
                                        "--library",       TESK_EQ_LIBRARY_PATH};
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TESK_EQ_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(feed[0]);
    close(drain[1]);
    // The input's header says "until the stream ends", and the stream stays open.
    std::string wav = read_text(path("in.wav"));
    const uint32_t unknown = 0xFFFFFFFFu;
    std::memcpy(wav.data() + 4, &unknown, 4);
    std::memcpy(wav.data() + 40, &unknown, 4);
    ASSERT_EQ(write(feed[1], wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
    std::string received;
    char buffer[65536];
    while (received.size() < 44 + 2000 * 4) {
        const ssize_t got = read(drain[0], buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    close(feed[1]);
    for (ssize_t got; (got = read(drain[0], buffer, sizeof buffer)) > 0;) {}
    close(drain[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GE(received.size(), 44u + 2000 * 4) << "no output before the input ended";
    EXPECT_EQ(received.substr(0, 4), "RIFF");
    EXPECT_EQ(received.substr(4, 4), std::string(4, '\xff'));
}

}  // namespace

namespace {

// A staging file that cannot grow (here a file size limit, as a full TMPDIR would) is named as
// the cause, not the standard output it stands in for.
TEST_F(TeskEqOutputs, AStagingFileThatCannotGrowIsNamed) {
    const std::string staging = root_ + "/staging";
    ASSERT_EQ(mkdir(staging.c_str(), 0755), 0);
    const std::string command = "trap '' XFSZ; ulimit -f 4; TMPDIR='" + staging + "' '" +
                                TESK_EQ_TOOL_PATH + "' process '" + path("in.wav") +
                                "' - --container flac --library '" + TESK_EQ_LIBRARY_PATH +
                                "' 2> '" + root_ + "/logs/staging' | cat > /dev/null";
    // The pipeline's status is cat's: the message tells.
    (void)std::system(("/bin/sh -c \"" + command + "\"").c_str());
    EXPECT_THAT(read_text(root_ + "/logs/staging"),
                HasSubstr("cannot write the staging file for standard output in " + staging));
}

}  // namespace

namespace {

// A pipe that ends before the few bytes that tell its container: refused, not waited on.
TEST_F(TeskEqTool, AStreamShorterThanAnyHeaderIsRefused) {
    std::ofstream(path("four"), std::ios::binary) << "RIFF";
    const ToolRun result = run({"process", "-", path("out.wav"), "--library", TESK_EQ_LIBRARY_PATH},
                               Io{path("four"), false, true});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("standard input: not an audio file libsndfile can read"));
}

}  // namespace
