// Command-line plumbing shared by the subcommands: the two kinds of error and their exit codes,
// messages, an option reader, and the parsers for the values users type (gains, devices, times).
#pragma once

#include <array>
#include <cstdint>
#include <span>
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

// "tesk-eq: warning: ..." on stderr, always; each is also kept for a JSON summary.
void warn(std::string_view message);
const std::vector<std::string> &warnings_given();
// "tesk-eq: ..." on stderr, unless notes are off (--quiet).
void note(std::string_view message);
void set_notes_shown(bool shown);

// Walks one subcommand's arguments. Options take "--name value" or "--name=value"; "--" ends
// the options.
class ArgReader {
public:
    explicit ArgReader(std::span<char *const> args) : args_(args) {}

    bool next();
    bool is_option() const;
    // True when the current argument is this option (long form, optionally a short alias).
    bool is(std::string_view long_name, std::string_view short_name = {}) const;
    std::string value();
    std::string_view current() const { return current_; }
    [[noreturn]] void unknown() const;
    void refuse_value() const;
    // --help / -h prints `help`, --version the version; both mean the command is done.
    bool answered_help_or_version(const char *help) const;

private:
    std::span<char *const> args_;
    std::size_t index_ = 0;
    std::string_view current_;
    bool options_ended_ = false;
    bool has_inline_value_ = false;
    std::string_view inline_value_;
};

// One gain in dB per band of the library's equaliser (eq/bands.h), band 0 (31 Hz) first.
using Gains = std::array<float, kEqBands>;

// A band's centre as the tool prints it: "31", "500", "1k", "16k".
std::string band_label(int band);

// Ten finite numbers in dB separated by commas or whitespace, or "@FILE": a file holding them
// on one line, with "#" comments. `option` names the option in messages.
Gains parse_gains(std::string_view text, std::string_view option);
std::string format_gains(const Gains &gains);

// speaker, headset, headphone, earpiece, or a mask in hex (0x...) or decimal; never 0.
uint32_t parse_device(std::string_view text);
std::string device_name(uint32_t device);

double parse_seconds(std::string_view text, std::string_view option);
// A whole number within [min, max].
long long parse_integer(std::string_view text, std::string_view option, long long min,
                        long long max);
// A sampling rate in Hz, 1000 to 768000.
uint32_t parse_rate(std::string_view text, std::string_view option);

void print_version();

// --gains-at SECONDS:g0,...,g9
struct TimedGains {
    double seconds;
    Gains gains;
};
TimedGains parse_timed_gains(std::string_view text);

}  // namespace tesk_tool
