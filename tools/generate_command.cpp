// tesk-eq generate: writes the project's example signal.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "example_signal.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

// Printed as it stands, so the defaults and the 60-second limit are written out here and must be
// changed together with the code below.
constexpr const char *kHelp = R"(Usage: tesk-eq generate OUT [options]

Writes a few seconds of music-like stereo to OUT: a I-V-vi-IV chord progression as a pad and a
plucked arpeggio, a bass line, kick, snare and hi-hat, panned across the stereo field, at 120
beats per minute, peaking at -3 dBFS. It is computed from a fixed seed, so every run writes the
same samples. The signal is the project's own work and in the public domain (CC0).

Options:
  --seconds N             length in seconds, up to 60 (default 8: four bars)
  --rate HZ               sampling rate (default 48000)
  --container NAME        container: wav (default), flac, aiff, ... or what OUT's extension names
  --sample-type TYPE      sample type: s16 (default), s24, s32, float, ...
  --force                 replace OUT if it is a file ('-' writes standard output)
  -h, --help              show this help
  --version               show the version

Exit status: 0 done, 1 failure, 2 usage error.
)";

constexpr double kMaxSeconds = 60.0;

}  // namespace

// Reads all the arguments, settles the format, opens the output, synthesises the whole signal in
// memory and writes it in one call. Usage problems found here are thrown before the output is
// opened.
int run_generate(std::span<char *const> args) {
    std::vector<std::string> positional;
    double seconds = 8.0;
    int rate = 48000;
    bool force = false;
    std::string container;
    std::string sample_type;
    ArgReader reader(args);
    while (reader.next()) {
        // Positional arguments are only collected here and counted after the loop, so --help works
        // without an output file.
        if (!reader.is_option()) {
            positional.emplace_back(reader.current());
        } else if (reader.answered_help_or_version(kHelp)) {
            return 0;
        } else if (reader.is("--seconds")) {
            seconds = parse_seconds(reader.value(), "--seconds");
            // The lower bound is exclusive, since a length of 0 would leave nothing to play. The
            // message spells out the limit, so it must follow kMaxSeconds.
            if (seconds <= 0.0 || seconds > kMaxSeconds)
                throw UsageError("--seconds must be more than 0 and at most 60");
        } else if (reader.is("--rate")) {
            // These bounds also guarantee that the value fits an int.
            rate = static_cast<int>(parse_integer(reader.value(), "--rate", 8000, 384000));
        } else if (reader.is("--container")) {
            container = reader.value();
        } else if (reader.is("--sample-type")) {
            sample_type = reader.value();
        } else if (reader.is("--force")) {
            reader.refuse_value();
            force = true;
        } else {
            reader.unknown();
        }
    }
    if (positional.size() != 1)
        throw UsageError(positional.empty() ? "needs an output file OUT" : "takes one output file");
    const std::string &path = positional[0];

    // Chosen before the output is opened, so a container or sample type rejected here leaves OUT
    // untouched.
    const FileFormat format =
        choose_output_format(std::nullopt, path, container, sample_type, 2, rate);
    OutputFile output(path, force);
    const std::vector<double> samples = make_example(rate, seconds);
    AudioWriter writer(output, format, 2, rate);
    // The count is in frames, so the interleaved samples are halved: 768000 values are 384000
    // frames.
    writer.write(samples, samples.size() / 2);
    // The writer must finish the file before commit accepts it. If writing or closing throws,
    // commit is never reached.
    writer.close();
    output.commit();
    // With the signal on standard output, the line that says so goes to stderr.
    std::fprintf(
        output.is_stdout() ? stderr : stdout, "wrote:   %s (%.2f s, %d Hz, stereo, %s, %s)\n",
        output.name().c_str(), static_cast<double>(samples.size() / 2) / rate, rate,
        container_name(format.container).c_str(), sample_type_name(format.sample_type).c_str());
    return 0;
}

}  // namespace tesk_tool
