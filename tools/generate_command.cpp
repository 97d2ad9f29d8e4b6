// tesk-eq generate: writes the project's example signal.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "example_signal.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

constexpr const char *kDescription =
    "Writes a few seconds of music-like stereo to OUT: a I-V-vi-IV chord progression as a pad "
    "and a plucked arpeggio, a bass line, kick, snare and hi-hat, panned across the stereo "
    "field, at 120 beats per minute, peaking at -3 dBFS. It is computed from a fixed seed, so "
    "every run writes the same samples. The signal is the project's own work and in the public "
    "domain (CC0).";
constexpr const char *kFooter = "Exit status: 0 done, 1 failure, 2 usage error.";

// The bound is inclusive: 60 is accepted. The option's help text and its error message spell the
// figure out, so they must change along with it.
constexpr double kMaxSeconds = 60.0;

// The parser's callbacks fill this in and run_generate reads it later. An empty container or
// sample_type means the option was not given.
struct Options {
    std::string output;
    double seconds = 8.0;
    int rate = 48000;
    bool force = false;
    std::string container;
    std::string sample_type;
};

int run_generate(const Options &options) {
    if (options.output.empty()) throw UsageError("needs an output file OUT");
    const std::string &path = options.output;
    const int rate = options.rate;
    // The OutputFile constructor makes this check again; doing it here reports an existing file
    // before any complaint about the format.
    check_output_allowed(path, options.force);
    const FileFormat format =
        choose_output_format(std::nullopt, path, options.container, options.sample_type, 2, rate);
    OutputFile output(path, options.force);
    // The samples are interleaved stereo, so the frame count is half the size: 768000 values are
    // 384000 frames, reported as 8.00 s at 48000 Hz.
    const std::vector<double> samples = make_example(rate, options.seconds);
    AudioWriter writer(output, format, 2, rate);
    writer.write(samples, samples.size() / 2);
    // The writer must finish before commit, which gives a regular file its final name. An
    // exception up to here leaves an existing OUT as it was.
    writer.close();
    output.commit();
    if (quiet()) return 0;
    // With the signal on standard output, the line that says so goes to stderr.
    std::fprintf(
        output.is_stdout() ? stderr : stdout, "wrote:   %s (%.2f s, %d Hz, stereo, %s, %s)\n",
        output.name().c_str(), static_cast<double>(samples.size() / 2) / rate, rate,
        container_name(format.container).c_str(), sample_type_name(format.sample_type).c_str());
    return 0;
}

}  // namespace

CommandRunner declare_generate(CLI::App &root) {
    CLI::App &command =
        add_command(root, "generate", "write the project's example signal (music-like stereo)",
                    "OUT [options]", kDescription, kFooter);
    // The callbacks below hold plain references into this object. The returned runner owns a share
    // of it, so the runner must be kept until parsing and the run are over.
    auto options = std::make_shared<Options>();
    add_positional(command, "OUT", options->output, "the file to write ('-': standard output)");
    add_value(command, "--seconds", "TIME", "length, up to 60 s (default 8: four bars)",
              [&seconds = options->seconds](const std::string &text) {
                  seconds = parse_seconds(text, "--seconds");
                  // Zero and negative lengths are refused here, so run_generate is not asked for
                  // an empty signal from the command line.
                  if (seconds <= 0.0 || seconds > kMaxSeconds)
                      throw UsageError("--seconds must be more than 0 and at most 60");
              });
    add_value(command, "--rate", "HZ", "sampling rate, 8000 to 384000 (default 48000)",
              [&rate = options->rate](const std::string &text) {
                  rate = static_cast<int>(parse_integer(text, "--rate", 8000, 384000));
              });
    add_value(command, "--container", "NAME",
              "container: wav (default), flac, aiff, ... or what OUT's extension names",
              [&container = options->container](const std::string &name) { container = name; });
    add_value(command, "--sample-type", "TYPE", "sample type: s16 (default), s24, s32, float, ...",
              [&type = options->sample_type](const std::string &name) { type = name; });
    add_switch(command, "--force", options->force, "replace OUT if it is a file");
    return [options] { return run_generate(*options); };
}

}  // namespace tesk_tool
