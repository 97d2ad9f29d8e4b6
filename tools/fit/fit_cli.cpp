// The command line of tesk-eq fit, read into FitOptions.

#include <charconv>
#include <cmath>
#include <memory>

#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "fit_command.h"

namespace tesk_tool {

namespace {

constexpr const char *kDescription =
    "Finds the ten band gains whose response, as the library designs the bands at --rate for "
    "--device, comes closest to a target curve: the RMS of the difference in dB over "
    "frequencies spaced evenly in log frequency from 20 Hz to 16 kHz (or over the curve's own "
    "range when that is narrower), the overall level left free (the effect's loudness offset "
    "sets it). Gains stay within -24 to +24 dB, in 0.1 dB steps. Prints the gains as a --gains "
    "list, the RMS and the largest error, and the loudness offset the effect applies with those "
    "gains.\n\n"
    "TARGET is recognised by its content: 'Preamp: -6 dB' and 'Filter N: ON PK|LSC|HSC Fc F Hz "
    "Gain G dB Q Q' lines (parametric: the response of those filters, cookbook biquads at "
    "--rate); 'GraphicEQ: F G; F G; ...' (graphic: the points joined in log frequency); rows of "
    "frequency (Hz) and level (dB), optionally a phase column, separated by commas, semicolons, "
    "tabs or spaces, one header line allowed (a table). Lines starting with '#', '*' or '//' "
    "are comments; blank lines are allowed.";

constexpr const char *kFooter =
    "Exit status: 0 done, 1 failure (including a target file that cannot be used: the message "
    "names its line), 2 usage error.";

// Takes the text only when from_chars consumes all of it: "6.5" gives 6.5, while "6dB" stops at
// the d and is refused. A leading space or '+' is refused too, because from_chars skips neither.
// The option name is passed in for the message, so that both limits can share the function.
double parse_db(const std::string &text, const char *option) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", and NaN is not below zero, so isfinite is what keeps
    // it out. Zero is a valid limit: for --max-boost it means no gain above 0 dB.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0.0)
        throw UsageError(std::string(option) + ": '" + text + "' is not a number of dB, 0 or more");
    return value;
}

}  // namespace

// Registers the command and returns what runs it. No fitting happens here: the callbacks fill the
// shared FitOptions while the command line is read, and run_fit sees the finished values when the
// caller invokes the runner.
CommandRunner declare_fit(CLI::App &root) {
    CLI::App &command = add_command(
        root, "fit", "fit the ten gains to a target curve (headphone or speaker correction)",
        "TARGET [options]", kDescription, kFooter);
    // The options have to outlive this function, since the parser writes to them after it has
    // returned. The callbacks hold a plain reference to the struct; the runner returned at the end
    // holds the shared pointer that keeps it alive, so the runner must be kept for as long as
    // parsing can still happen.
    auto options = std::make_shared<FitOptions>();
    FitOptions &o = *options;
    add_positional(command, "TARGET", o.target,
                   "the curve to fit, or with --measurement what to correct");
    add_switch(command, "--measurement", o.measurement,
               "TARGET is a measurement of the device (a table): the fit aims at the correction, "
               "--target minus the measurement");
    add_value(command, "--target", "FILE",
              "the curve the measurement is brought to (any of the formats; default: flat)",
              [&o](const std::string &path) { o.target_curve = path; });
    add_value(command, "--rate", "HZ", "sampling rate, 44100 to 96000 (default 48000)",
              [&o](const std::string &text) { o.rate = parse_rate(text, "--rate"); });
    add_value(command, "--device", "NAME|MASK",
              std::string(kDeviceHelp) + "; the fit leaves the bands the speaker holds at 0 dB",
              [&o](const std::string &text) { o.device = parse_device(text); });
    add_value(command, "--max-boost", "DB", "no gain above +DB",
              [&o](const std::string &text) { o.max_boost_db = parse_db(text, "--max-boost"); });
    // Kept as a positive number here; run_fit turns 6 into a lower bound of -6 dB.
    add_value(command, "--max-cut", "DB", "no gain below -DB",
              [&o](const std::string &text) { o.max_cut_db = parse_db(text, "--max-cut"); });
    add_value(command, "-o,--output", "FILE",
              "write the gains to FILE, a gains file for --gains @FILE and the page",
              [&o](const std::string &path) { o.output = path; });
    add_value(command, "--plot", "FILE",
              "draw the target, the fitted response and their difference (.png, .svg)",
              [&o](const std::string &path) { o.plot = path; });
    add_switch(command, "--json", o.json, "print the result as one JSON object");
    add_switch(command, "--force", o.force, "replace FILE (-o, --plot) if it is a file");
    add_library_options(command, o.library, o.verbose);
    return [options] { return run_fit(*options); };
}

}  // namespace tesk_tool
