// The command line of tesk-eq fit, read into FitOptions.

#include <charconv>
#include <cmath>

#include "cli.h"
#include "fit_command.h"

namespace tesk_tool {

namespace {

constexpr const char *kHelp = R"(Usage: tesk-eq fit TARGET [options]

Finds the ten band gains whose response, as the library designs the bands at --rate for
--device, comes closest to a target curve: the RMS of the difference in dB over frequencies
spaced evenly in log frequency from 20 Hz to 16 kHz (or over the curve's own range when that
is narrower), the overall level left free (the effect's loudness offset sets it). Gains stay
within -24 to +24 dB, in 0.1 dB steps. Prints the gains as a --gains list, the RMS and the
largest error, and the loudness offset the effect applies with those gains.

TARGET is recognised by its content:
  parametric   'Preamp: -6 dB' and 'Filter N: ON PK|LSC|HSC Fc F Hz Gain G dB Q Q' lines: the
               response of those filters (cookbook biquads at --rate)
  graphic      'GraphicEQ: F G; F G; ...': the points joined in log frequency
  table        rows of frequency (Hz) and level (dB), optionally a phase column, separated by
               commas, semicolons, tabs or spaces; one header line may come first
Lines starting with '#', '*' or '//' are comments; blank lines are allowed.

Options:
  --measurement           TARGET is a measurement of the device (a table): the fit aims at
                          the correction, --target minus the measurement
  --target FILE           the curve the measurement is brought to (any of the formats;
                          default: flat)
  --rate HZ               sampling rate, 44100 to 96000 (default 48000)
  --device NAME|MASK      output device: speaker, headset, headphone (default), earpiece, or a
                          mask such as 0x8; on the speaker the 31 and 63 Hz bands stay flat and
                          the fit leaves them at 0 dB
  --max-boost DB          no gain above +DB
  --max-cut DB            no gain below -DB
  -o, --output FILE       write the gains to FILE, a gains file for --gains @FILE and the page
  --plot FILE             draw the target, the fitted response and their difference (.png, .svg)
  --json                  print the result as one JSON object
  --force                 replace FILE (-o, --plot) if it is a file
  --library PATH          the effect library (default: libtesk_eq.so beside tesk-eq, or in
                          ../lib from it once installed)
  -v, --verbose           show the library's log lines
  -h, --help              show this help
  --version               show the version

Exit status: 0 done, 1 failure (including a target file that cannot be used: the message names
its line), 2 usage error.
)";

double parse_db(const std::string &text, const char *option) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0.0)
        throw UsageError(std::string(option) + ": '" + text + "' is not a number of dB, 0 or more");
    return value;
}

}  // namespace

int run_fit_command(std::span<char *const> args) {
    FitOptions options;
    ArgReader reader(args);
    while (reader.next()) {
        if (reader.answered_help_or_version(kHelp)) {
            return 0;
        } else if (reader.is("--measurement")) {
            reader.refuse_value();
            options.measurement = true;
        } else if (reader.is("--target")) {
            options.target_curve = reader.value();
        } else if (reader.is("--rate")) {
            options.rate = parse_rate(reader.value(), "--rate");
        } else if (reader.is("--device")) {
            options.device = parse_device(reader.value());
        } else if (reader.is("--max-boost")) {
            options.max_boost_db = parse_db(reader.value(), "--max-boost");
        } else if (reader.is("--max-cut")) {
            options.max_cut_db = parse_db(reader.value(), "--max-cut");
        } else if (reader.is("--output", "-o")) {
            options.output = reader.value();
        } else if (reader.is("--plot")) {
            options.plot = reader.value();
        } else if (reader.is("--json")) {
            reader.refuse_value();
            options.json = true;
        } else if (reader.is("--force")) {
            reader.refuse_value();
            options.force = true;
        } else if (reader.is("--verbose", "-v")) {
            reader.refuse_value();
            options.verbose = true;
        } else if (reader.is("--library")) {
            options.library = reader.value();
        } else if (!reader.is_option() && options.target.empty()) {
            options.target = std::string(reader.current());
        } else {
            reader.unknown();
        }
    }
    return run_fit(options);
}

}  // namespace tesk_tool
