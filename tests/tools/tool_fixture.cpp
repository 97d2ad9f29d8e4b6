/*
 * Starts the tool as a child process, collects its exit code, standard output and standard error,
 * and makes, writes and reads the audio the tests compare. run() does a whole call, with files or
 * pipes on the standard streams, while spawn() returns at once and leaves the waiting to finish().
 * Both ways write to the same files under root_/logs, truncated at each start, so the results of
 * one call must be collected before the next begins.
 */
#include "tools/tool_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

extern char **environ;

namespace tool_test {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The logs sit beside work_, not in it, so files() does not list them.
void TeskEqTool::SetUp() {
    ASSERT_FALSE(root_dir_.path().empty());
    root_ = root_dir_.path().string();
    work_ = root_ + "/work";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0755), 0);
}

std::set<std::string> TeskEqTool::files() const {
    std::set<std::string> names;
    DIR *directory = opendir(work_.c_str());
    while (const dirent *entry = readdir(directory))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.insert(entry->d_name);
    closedir(directory);
    return names;
}

namespace {

// Returns -1 when the spawn fails, which exit_code_of() hands on as the exit code. The child
// inherits the current directory, so a test may chdir() before run().
pid_t start(const std::vector<std::string> &args, posix_spawn_file_actions_t &actions) {
    std::vector<std::string> all{TESK_EQ_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must not change until posix_spawn
    // returns.
    std::vector<char *> argv;
    for (std::string &arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, TESK_EQ_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Blocks until the child ends. A child killed by a signal gives 128 plus its number: SIGKILL, 9,
// gives 137.
int exit_code_of(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

pid_t TeskEqTool::spawn(const std::vector<std::string> &args) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root_ + "/logs/stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ + "/logs/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = start(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The wait comes first, so the logs are complete when they are read.
ToolRun TeskEqTool::finish(pid_t pid) const {
    ToolRun result;
    result.exit_code = exit_code_of(pid);
    result.out = read_text(root_ + "/logs/stdout");
    result.err = read_text(root_ + "/logs/stderr");
    return result;
}

ToolRun TeskEqTool::run(const std::vector<std::string> &args, const Io &io) const {
    const std::string out_path = root_ + "/logs/stdout";
    const std::string err_path = root_ + "/logs/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int feed_fds[2] = {-1, -1};
    if (io.stdin_from_pipe) {
        EXPECT_EQ(pipe(feed_fds), 0);
        // The child carries these out in the order added: the copy to standard input first, then
        // the closing of both original ends. A write end left open in the child would keep it from
        // ever seeing the end of its input.
        posix_spawn_file_actions_adddup2(&actions, feed_fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, feed_fds[0]);
        posix_spawn_file_actions_addclose(&actions, feed_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(
            &actions, STDIN_FILENO, io.stdin_path.empty() ? "/dev/null" : io.stdin_path.c_str(),
            O_RDONLY, 0);
    }
    int pipe_fds[2] = {-1, -1};
    if (io.stdout_to_pipe) {
        EXPECT_EQ(pipe(pipe_fds), 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = start(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    std::thread feeder;
    if (io.stdin_from_pipe) {
        // With the child holding the only read end, its exit makes a pending write fail instead of
        // blocking for good.
        close(feed_fds[0]);
        // A thread feeds the pipe because input larger than the pipe's buffer would block here,
        // while the child may itself be waiting for its output to be read.
        feeder = std::thread([content = read_text(io.stdin_path), fd = feed_fds[1]] {
            // A reader that stops early ends the feed with EPIPE, not a signal: SIGPIPE stays
            // blocked in this thread, and pending there until the thread ends.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < content.size()) {
                const ssize_t written = write(fd, content.data() + done, content.size() - done);
                if (written <= 0) break;
                done += static_cast<std::size_t>(written);
            }
            // This close is what the child sees as the end of its input.
            close(fd);
        });
    }
    ToolRun result;
    if (io.stdout_to_pipe) {
        // While this end stayed open, the read loop below would never get its 0.
        close(pipe_fds[1]);
        char buffer[65536];
        // Drained before the wait: a child with more output than the pipe holds cannot exit until
        // someone reads it.
        for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            result.out.append(buffer, static_cast<std::size_t>(got));
        close(pipe_fds[0]);
    }
    result.exit_code = exit_code_of(pid);
    if (feeder.joinable()) feeder.join();
    if (!io.stdout_to_pipe) result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

// Interleaved samples, the same on every call. The phase of two of the tones depends on the
// channel, so swapped or merged channels show up.
std::vector<double> test_signal(int channels, int rate, std::size_t frames, double level) {
    std::vector<double> samples(frames * static_cast<std::size_t>(channels));
    uint32_t seed = 12345;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / rate;
            // The top 24 bits of the seed, 0 to 16777215, become -0.05 to just under 0.05. Level
            // does not scale this noise: at level 0.9 samples stay within 0.95.
            const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.05;
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                level * (0.5 * std::sin(2 * std::numbers::pi * 80.0 * t + c) +
                         0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t) +
                         0.2 * std::sin(2 * std::numbers::pi * 9000.0 * t + 2 * c)) +
                noise;
        }
    return samples;
}

std::vector<double> sine(int rate, std::size_t frames, double frequency, double amplitude) {
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate);
    return samples;
}

// Takes interleaved samples; 9600 values in 2 channels make 4800 frames. A failed open marks the
// test as failed but returns to the caller, which carries on.
void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<double> &samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Values beyond full scale saturate in integer formats instead of wrapping round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

Audio read_audio(const std::string &path) {
    Audio audio;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &audio.info);
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then gets
    // no samples.
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return audio;
    audio.samples.resize(static_cast<std::size_t>(audio.info.frames * audio.info.channels));
    sf_readf_double(file, audio.samples.data(), audio.info.frames);
    sf_close(file);
    return audio;
}

// The comma-separated form --gains takes, with six decimals each: 1.5 becomes 1.500000.
std::string gains_text(const host::Gains &gains) {
    std::string text;
    for (const float gain : gains) {
        if (!text.empty()) text += ',';
        text += std::to_string(gain);
    }
    return text;
}

}  // namespace tool_test
