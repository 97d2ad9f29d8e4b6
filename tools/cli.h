// Command-line plumbing shared by the subcommands: the two kinds of error and their exit codes,
// messages, an option reader, and the parsers for the values users type (gains, devices, times).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "eq/bands.h"

namespace tesk_tool {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Something went wrong with the files, the library or the audio: exit 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line itself is wrong: exit 2, with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "tesk-eq: warning: ..." on stderr, always, unless they are collected for a JSON summary.
void warn(std::string_view message);
const std::vector<std::string> &warnings_given();
// "tesk-eq: ..." on stderr, unless the run is quiet or they are collected.
void note(std::string_view message);
const std::vector<std::string> &notes_given();
// --quiet: no summary, progress or notes.
void set_quiet(bool quiet);
bool quiet();
// --json: notes and warnings are kept for the JSON summary and not printed, so that nothing
// but the JSON reaches the stream it is written to.
void collect_messages();

// One gain in dB per band of the library's equaliser (eq/bands.h), band 0 (31 Hz) first.
using Gains = std::array<float, kEqBands>;

// A band's centre as the tool prints it: "31", "500", "1k", "16k".
std::string band_label(int band);

// Ten finite numbers in dB separated by commas or whitespace, or "@FILE": a file holding them
// on one line, with "#" comments. `option` names the option in messages.
Gains parse_gains(std::string_view text, std::string_view option);
std::string format_gains(const Gains &gains);

// The help of --gains and --device, the same for every command that takes them.
extern const char *const kGainsHelp;
extern const char *const kDeviceHelp;

// speaker, headset, headphone, earpiece, or a mask in hex (0x...) or decimal; never 0.
uint32_t parse_device(std::string_view text);
std::string device_name(uint32_t device);

// A time: seconds ("2.5"), or minutes and seconds ("1:02.5"), or hours too ("1:00:00").
double parse_seconds(std::string_view text, std::string_view option);
// A whole number within [min, max].
long long parse_integer(std::string_view text, std::string_view option, long long min,
                        long long max);
// A sampling rate in Hz, 1000 to 768000.
uint32_t parse_rate(std::string_view text, std::string_view option);

// --gains-at TIME:g0,...,g9 (TIME as parse_seconds reads it)
struct TimedGains {
    double seconds;
    Gains gains;
};
TimedGains parse_timed_gains(std::string_view text);

}  // namespace tesk_tool
