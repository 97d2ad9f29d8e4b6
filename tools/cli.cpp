/*
 * Reads the values typed on the command line (gains, devices, times, whole numbers) and keeps the
 * notes and warnings of a run. The parsers cut their text into views, convert the pieces with
 * std::from_chars and refuse leftover characters; bad text leaves as UsageError, a gains file that
 * cannot be opened as Failure. Messages go into two process-wide lists whether or not they are
 * printed, so the quiet and collecting switches affect printing alone and must be set before the
 * messages they are to silence.
 */
#include "cli.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "eq/band_design.h"

namespace tesk_tool {

namespace {

// Plain globals without a lock, so messages belong on one thread at a time. The lists only grow,
// and warnings_given() and notes_given() return references to them, so a caller sees later
// messages too.
std::vector<std::string> g_warnings;
std::vector<std::string> g_notes;
bool g_quiet = false;
bool g_collect = false;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts what people write for a number: an optional '+', decimals, exponents.
bool parse_double(std::string_view text, double &out) {
    // std::from_chars takes neither leading blanks nor a '+', so both are removed first: " +3.5"
    // is read as 3.5.
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "3dB" stops at the 'd' and is refused. "inf" and "nan" do
    // pass here, which is why the callers test for a finite value.
    return ec == std::errc() && end == text.data() + text.size();
}

// N separators give N + 1 parts, empty ones included: "1::2" gives "1", "" and "2", and an empty
// text gives one empty part. The parts are views into `text`, whose characters must outlive them.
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
    // std::isspace is undefined for negative values other than EOF, and a plain char can be
    // negative for bytes above 127.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Fields separated by commas or runs of whitespace; an empty field between two commas stays a
// field, so that "1,,3" is reported rather than read as two numbers.
std::vector<std::string_view> gain_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (const std::string_view part : split(text, ',')) {
        // The count before this part shows afterwards whether the part gave any field. One part
        // may give several, as "1 2,3" gives three fields in all, while a blank one adds a single
        // empty field: "1, ,3" gives "1", "" and "3".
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
    // gain_fields() turns an empty or blank text into one empty field, which is reported as no
    // gains rather than as one.
    if (fields.size() == 1 && fields.front().empty())
        throw UsageError(what +
                         " needs ten gains in dB separated by commas (31 Hz to 16 kHz), got none");
    if (fields.size() != kEqBands)
        throw UsageError(what +
                         " needs ten gains in dB separated by commas (31 Hz to 16 kHz), got " +
                         std::to_string(fields.size()));
    Gains gains{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        double value = 0.0;
        // Finiteness is tested after narrowing to float, the type that is kept: 1e39 is a finite
        // double but too large for a float. The message counts gains from 1.
        if (!parse_double(fields[i], value) || !std::isfinite(static_cast<float>(value)))
            throw UsageError(what + ": gain " + std::to_string(i + 1) + " ('" +
                             std::string(fields[i]) + "') is not a finite number");
        gains[i] = static_cast<float>(value);
    }
    return gains;
}

// The one line of gains in a file, with "#" comments and blank lines around it.
Gains gains_from_file(const std::string &file, const std::string &what) {
    if (file.empty())
        throw UsageError(what +
                         " @: needs a file name after '@' (@FILE reads the gains from FILE)");
    struct stat status {};
    // Checked before opening, because a directory can often be opened as a stream and would fail
    // only on reading, looking like a file with no gains.
    if (stat(file.c_str(), &status) != 0)
        throw Failure(what + " @" + file + ": cannot read " + file + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw Failure(what + " @" + file + ": cannot read " + file + ": it is a directory");
    std::ifstream in(file);
    if (!in)
        throw Failure(what + " @" + file + ": cannot read " + file + ": " + std::strerror(errno));
    std::string line;
    std::string gains_line;
    int lines_with_gains = 0;
    while (std::getline(in, line)) {
        // std::getline leaves the carriage return of a CRLF file in place, and trim() removes only
        // spaces and tabs.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without a '#', find() gives npos and substr() keeps the whole line. "0,0 # flat" keeps
        // "0,0", and a line with only a comment becomes empty and is skipped.
        const std::string_view content = trim(std::string_view(line).substr(0, line.find('#')));
        if (content.empty()) continue;
        ++lines_with_gains;
        gains_line = std::string(content);
    }
    // Lines are counted to the end of the file, so ten gains written one per line are refused with
    // "found 10" rather than cut down to the last.
    if (lines_with_gains != 1)
        throw UsageError(what + " @" + file + ": needs one line of ten gains, found " +
                         std::to_string(lines_with_gains));
    // Goes straight to the fields and not back through parse_gains(), so an '@' inside the file
    // does not lead to another file.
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

const char *const kGainsHelp =
    "band gains in dB, 31 Hz first, 16 kHz last (default: all 0, which leaves the audio "
    "untouched); bands 31 63 125 250 500 1k 2k 4k 8k 16k Hz, separated by commas or spaces; a "
    "gain of 0 switches its band off. @FILE reads the ten from a file (one line, '#' comments). "
    "The design is made and tested for -24 to +24 dB: outside that a warning is given, and a "
    "band the library cannot design is switched off (a warning says which)";
const char *const kDeviceHelp =
    "output device: speaker, headset, headphone (default), earpiece, or a mask such as 0x8; on "
    "the speaker alone the 31 and 63 Hz bands stay flat";

void warn(std::string_view message) {
    // Stored before the test, so a collected warning is kept for later. Quiet mode has no say
    // here, unlike in note().
    g_warnings.emplace_back(message);
    if (g_collect) return;
    // The precision bounds the output, since a string_view need not end in a null character.
    std::fprintf(stderr, "tesk-eq: warning: %.*s\n", static_cast<int>(message.size()),
                 message.data());
}

const std::vector<std::string> &warnings_given() {
    return g_warnings;
}

void note(std::string_view message) {
    g_notes.emplace_back(message);
    if (g_quiet || g_collect) return;
    std::fprintf(stderr, "tesk-eq: %.*s\n", static_cast<int>(message.size()), message.data());
}

const std::vector<std::string> &notes_given() {
    return g_notes;
}

void set_quiet(bool quiet) {
    g_quiet = quiet;
}

bool quiet() {
    return g_quiet;
}

void collect_messages() {
    g_collect = true;
}

std::string band_label(int band) {
    // `band` is used as an index without a check, so it must be a valid band number. From 1000 Hz
    // up the label counts whole thousands: 16000 gives "16k".
    const int hz = tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)];
    return hz >= 1000 ? std::to_string(hz / 1000) + "k" : std::to_string(hz);
}

Gains parse_gains(std::string_view text, std::string_view option) {
    const std::string what(option);
    if (text.starts_with("@")) return gains_from_file(std::string(text.substr(1)), what);
    return gains_from_fields(gain_fields(text), what);
}

std::string format_gains(const Gains &gains) {
    std::string text;
    for (const float gain : gains) {
        char item[32];
        // An empty `text` marks the first gain, which gets no comma. %g keeps six significant
        // digits and drops trailing zeros, so gains that begin 1.5, 0, -3 begin "1.5,0,-3".
        std::snprintf(item, sizeof item, "%s%g", text.empty() ? "" : ",",
                      static_cast<double>(gain));
        text += item;
    }
    return text;
}

uint32_t parse_device(std::string_view text) {
    for (const auto &device : kDevices)
        if (text == device.name) return device.mask;
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? text.substr(2) : text;
    // 64 bits wide, so that 0x100000000 is parsed and then refused by the UINT32_MAX test. The
    // prefix is cut off because from_chars does not accept it; "0x" alone leaves no digits and is
    // refused.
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
    // Only an exact match gets a name: 0x2 gives "speaker", while 0x6, two named bits together,
    // gives "0x6".
    for (const auto &named : kDevices)
        if (device == named.mask) return std::string(named.name);
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", device);
    return text;
}

double parse_seconds(std::string_view text, std::string_view option) {
    const auto refuse = [&] {
        return UsageError(std::string(option) + ": '" + std::string(text) +
                          "' is not a time: seconds (2.5) or minutes:seconds (1:02.5)");
    };
    const std::vector<std::string_view> fields = split(trim(text), ':');
    if (fields.size() > 3) throw refuse();
    double seconds = 0.0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        double value = 0.0;
        if (!parse_double(fields[i], value) || !std::isfinite(value) || value < 0.0) throw refuse();
        // Hours and minutes are whole; what follows them stays below 60.
        if (i + 1 < fields.size() && value != std::floor(value)) throw refuse();
        // The first field has no upper limit, so "90" and "90:00" are both accepted.
        if (i > 0 && value >= 60.0) throw refuse();
        // Each further field scales the sum by 60: "1:02.5" gives 1, then 1 * 60 + 2.5 = 62.5.
        seconds = seconds * 60.0 + value;
    }
    return seconds;
}

long long parse_integer(std::string_view text, std::string_view option, long long min,
                        long long max) {
    long long value = 0;
    const std::string_view digits = trim(text);
    // A number too large for long long already fails here, with the whole-number message and not
    // the range one.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw UsageError(std::string(option) + ": '" + std::string(text) +
                         "' is not a whole number");
    if (value < min || value > max)
        throw UsageError(std::string(option) + " must be between " + std::to_string(min) + " and " +
                         std::to_string(max) + ", got " + std::to_string(value));
    return value;
}

uint32_t parse_rate(std::string_view text, std::string_view option) {
    // Both limits fit in 32 bits, so the cast loses nothing.
    return static_cast<uint32_t>(parse_integer(text, option, 1000, 768000));
}

TimedGains parse_timed_gains(std::string_view text) {
    // The time may hold colons itself (1:30:g0,...): the gains start after the first colon that
    // leaves no other before them, or one that "@FILE" follows.
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        // In "1:30:0,..." the first colon leaves "30:0,...", which still holds a colon, so the
        // second one divides and the time is "1:30", 90 seconds. The '@' is tested as well because
        // a file name may hold colons itself.
        const std::string_view rest = text.substr(colon + 1);
        if (rest.starts_with("@") || rest.find(':') == std::string_view::npos)
            return {parse_seconds(text.substr(0, colon), "--gains-at"),
                    parse_gains(rest, "--gains-at")};
    }
    // Reached only when there is no colon at all, as the last colon always leaves a rest without
    // one.
    throw UsageError("--gains-at needs TIME:g0,...,g9, got '" + std::string(text) + "'");
}

}  // namespace tesk_tool
