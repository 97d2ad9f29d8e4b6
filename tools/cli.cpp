/*
 * Turns command-line text into checked values and prints the tool's messages. ArgReader steps
 * through the arguments: next moves on, is tests the current one, and value fetches what belongs
 * to it. The parse functions take such text and either return a checked value or throw UsageError
 * with the option's name; a gains file that cannot be opened throws Failure instead. Warnings are
 * printed and also collected, while notes can be switched off.
 */
#include "cli.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "eq/band_design.h"

namespace tesk_tool {

namespace {

std::vector<std::string> g_warnings;
bool g_notes_shown = true;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts what people write for a number: an optional '+', decimals, exponents.
bool parse_double(std::string_view text, double &out) {
    text = trim(text);
    // std::from_chars does not accept a leading plus sign, so it is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The number has to use up the whole text, so "3dB" fails. "inf" and "nan" do pass, which is
    // why callers test for a finite value themselves.
    return ec == std::errc() && end == text.data() + text.size();
}

// Returns at least one part: empty text gives one empty part, and "a," gives "a" and an empty one.
// The parts are views, valid only while the text behind them lives.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Fields separated by commas or runs of whitespace; an empty field between two commas stays a
// field, so that "1,,3" is reported rather than read as two numbers.
std::vector<std::string_view> gain_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (const std::string_view part : split(text, ',')) {
        // Remembers the count so that a part which adds no field can be told apart below. "1, 2 3"
        // gives three fields, and "1,,3" also three, with the middle one empty.
        std::size_t before = fields.size();
        std::size_t at = 0;
        while (at < part.size()) {
            while (at < part.size() && is_space(part[at])) ++at;
            const std::size_t start = at;
            while (at < part.size() && !is_space(part[at])) ++at;
            if (at > start) fields.push_back(part.substr(start, at - start));
        }
        if (fields.size() == before) fields.push_back({});
    }
    return fields;
}

Gains gains_from_fields(const std::vector<std::string_view> &fields, const std::string &what) {
    if (fields.size() != kEqBands)
        throw UsageError(what +
                         " needs ten gains in dB separated by commas (31 Hz to 16 kHz), got " +
                         std::to_string(fields.size()));
    Gains gains{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        double value = 0.0;
        // Tested after narrowing to float, so that 1e39, finite as a double but too large for a
        // float, is refused as well.
        if (!parse_double(fields[i], value) || !std::isfinite(static_cast<float>(value)))
            throw UsageError(what + ": gain " + std::to_string(i + 1) + " ('" +
                             std::string(fields[i]) + "') is not a finite number");
        gains[i] = static_cast<float>(value);
    }
    return gains;
}

// The one line of gains in a file, with "#" comments and blank lines around it.
Gains gains_from_file(const std::string &file, const std::string &what) {
    std::ifstream in(file);
    if (!in) throw Failure(what + " @" + file + ": cannot read " + file);
    std::string line;
    std::string gains_line;
    int lines_with_gains = 0;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a carriage return here, which trim would not remove.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without a "#", find returns npos and substr keeps the whole line.
        const std::string_view content = trim(std::string_view(line).substr(0, line.find('#')));
        if (content.empty()) continue;
        ++lines_with_gains;
        // Later lines overwrite earlier ones, which does no harm because any count other than one
        // is refused below.
        gains_line = std::string(content);
    }
    if (lines_with_gains != 1)
        throw UsageError(what + " @" + file + ": needs one line of ten gains, found " +
                         std::to_string(lines_with_gains));
    return gains_from_fields(gain_fields(gains_line), what + " @" + file);
}

struct NamedDevice {
    std::string_view name;
    uint32_t mask;
};
// Output device bits of the platform's audio_devices_t.
constexpr std::array<NamedDevice, 4> kDevices{{
    {"earpiece", 0x1},
    {"speaker", 0x2},
    {"headset", 0x4},
    {"headphone", 0x8},
}};

}  // namespace

void warn(std::string_view message) {
    g_warnings.emplace_back(message);
    // A string_view need not end in a null character, so the length is passed along with the
    // pointer.
    std::fprintf(stderr, "tesk-eq: warning: %.*s\n", static_cast<int>(message.size()),
                 message.data());
}

const std::vector<std::string> &warnings_given() {
    return g_warnings;
}

void note(std::string_view message) {
    if (!g_notes_shown) return;
    std::fprintf(stderr, "tesk-eq: %.*s\n", static_cast<int>(message.size()), message.data());
}

void set_notes_shown(bool shown) {
    g_notes_shown = shown;
}

void print_version() {
    std::printf("tesk-eq %s\n", TESK_EQ_TOOL_VERSION);
}

// Loads the next argument into current_ and returns false once none are left. A long option is
// split at its first "=", so "--name=a=b" gives "--name" with the value "a=b"; short options are
// not split.
bool ArgReader::next() {
    if (index_ >= args_.size()) return false;
    current_ = args_[index_++];
    has_inline_value_ = false;
    // The first "--" is skipped and ends the options; a later one is an ordinary argument, as is
    // anything that starts with a dash.
    if (!options_ended_ && current_ == "--") {
        options_ended_ = true;
        return next();
    }
    if (is_option() && current_.starts_with("--")) {
        const auto equals = current_.find('=');
        if (equals != std::string_view::npos) {
            inline_value_ = current_.substr(equals + 1);
            current_ = current_.substr(0, equals);
            has_inline_value_ = true;
        }
    }
    return true;
}

// A lone "-" does not count as an option.
bool ArgReader::is_option() const {
    return !options_ended_ && current_.size() > 1 && current_.front() == '-';
}

bool ArgReader::is(std::string_view long_name, std::string_view short_name) const {
    return is_option() &&
           (current_ == long_name || (!short_name.empty() && current_ == short_name));
}

// Takes the value after "=" if there is one, even an empty one, and otherwise consumes the next
// argument whatever it looks like, so a gain list that starts with a minus sign works.
std::string ArgReader::value() {
    if (has_inline_value_) {
        // Marks the inline value as used, so a later refuse_value does not object and a second
        // call moves on to the next argument.
        has_inline_value_ = false;
        return std::string(inline_value_);
    }
    if (index_ >= args_.size()) throw UsageError(std::string(current_) + " needs a value");
    return args_[index_++];
}

void ArgReader::unknown() const {
    if (is_option()) throw UsageError("unknown option '" + std::string(current_) + "'");
    throw UsageError("unexpected argument '" + std::string(current_) + "'");
}

// For options that are plain switches: without this call, a value given as "--name=x" would go
// unnoticed.
void ArgReader::refuse_value() const {
    if (has_inline_value_) throw UsageError(std::string(current_) + " takes no value");
}

bool ArgReader::answered_help_or_version(const char *help) const {
    if (is("--help", "-h")) {
        std::fputs(help, stdout);
        return true;
    }
    if (is("--version")) {
        print_version();
        return true;
    }
    return false;
}

std::string band_label(int band) {
    const int hz = tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)];
    // Whole thousands are shortened, so 16000 becomes "16k" while 31 stays "31".
    return hz >= 1000 ? std::to_string(hz / 1000) + "k" : std::to_string(hz);
}

// A leading "@" makes the rest a file name. The option's name goes along only for the error
// messages.
Gains parse_gains(std::string_view text, std::string_view option) {
    const std::string what(option);
    if (text.starts_with("@")) return gains_from_file(std::string(text.substr(1)), what);
    return gains_from_fields(gain_fields(text), what);
}

std::string format_gains(const Gains &gains) {
    std::string text;
    for (const float gain : gains) {
        // The comma is left out while text is still empty, that is, before the first gain. %g
        // keeps six significant digits and drops trailing zeros, giving "3,-1.5,0", a form
        // parse_gains reads back.
        char item[32];
        std::snprintf(item, sizeof item, "%s%g", text.empty() ? "" : ",",
                      static_cast<double>(gain));
        text += item;
    }
    return text;
}

// Names are tried first and must match exactly; other text is read as hexadecimal after "0x" and
// as decimal otherwise. "0x8" and "headphone" give the same mask, and "0xc" combines headset and
// headphone.
uint32_t parse_device(std::string_view text) {
    for (const auto &device : kDevices)
        if (text == device.name) return device.mask;
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? text.substr(2) : text;
    // Parsed in 64 bits, so that a value just over 32 bits is caught by the range test instead of
    // being cut off.
    uint64_t mask = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), mask, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        mask > UINT32_MAX)
        throw UsageError(
            "--device '" + std::string(text) +
            "' is not speaker, headset, headphone, earpiece or a 32-bit mask like 0x8");
    if (mask == 0)
        throw UsageError(
            "--device 0 means no device, which the effect ignores; name an output device");
    return static_cast<uint32_t>(mask);
}

std::string device_name(uint32_t device) {
    // Only a single known bit has a name; a combination such as 12 is shown as "0xc".
    for (const auto &named : kDevices)
        if (device == named.mask) return std::string(named.name);
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", device);
    return text;
}

double parse_seconds(std::string_view text, std::string_view option) {
    double seconds = 0.0;
    if (!parse_double(text, seconds) || !std::isfinite(seconds) || seconds < 0.0)
        throw UsageError(std::string(option) + ": '" + std::string(text) +
                         "' is not a time in seconds (a number, 0 or more)");
    return seconds;
}

// Both bounds are allowed values. A number too large for long long is reported as not a whole
// number, since from_chars fails before the range is tested.
long long parse_integer(std::string_view text, std::string_view option, long long min,
                        long long max) {
    long long value = 0;
    const std::string_view digits = trim(text);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing stops at a decimal point, so "48000.0" leaves text over and is refused.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw UsageError(std::string(option) + ": '" + std::string(text) +
                         "' is not a whole number");
    if (value < min || value > max)
        throw UsageError(std::string(option) + " must be between " + std::to_string(min) + " and " +
                         std::to_string(max) + ", got " + std::to_string(value));
    return value;
}

uint32_t parse_rate(std::string_view text, std::string_view option) {
    // The bounds keep the value positive and well within 32 bits, so the cast loses nothing.
    return static_cast<uint32_t>(parse_integer(text, option, 1000, 768000));
}

TimedGains parse_timed_gains(std::string_view text) {
    // Splits at the first colon, so a file name after "@" may contain colons of its own.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        throw UsageError("--gains-at needs SECONDS:g0,...,g9, got '" + std::string(text) + "'");
    // Braced initialisers are evaluated left to right, so a bad time is reported before bad gains.
    return {parse_seconds(text.substr(0, colon), "--gains-at"),
            parse_gains(text.substr(colon + 1), "--gains-at")};
}

}  // namespace tesk_tool
