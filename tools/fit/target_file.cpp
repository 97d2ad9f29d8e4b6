/*
 * Turns the text of a target file into a TargetCurve and evaluates that curve in dB at given
 * frequencies. The parser splits the text into lines, picks one of three formats from the first
 * line that is neither blank nor a comment, and throws TargetError with the file name when
 * something does not fit. Points are accepted only in strictly rising frequency, which the
 * interpolation in at() depends on. Filters are kept as specifications and become coefficients
 * only in at(), where the sampling rate is known.
 */
#include "target_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "cookbook.h"

namespace tesk_fit {

namespace {

// Returns a view into the same characters, without copying. Taking '\r' as space is what lets
// files with CRLF line ends through, since the lines are split at '\n' alone.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_comment(std::string_view line) {
    return line.starts_with("#") || line.starts_with("*") || line.starts_with("//");
}

// A finite decimal number, with an optional leading '+'. strtod rather than from_chars, which
// the WebAssembly build's C++ library lacks for doubles; neither the tool nor the page changes
// the C locale, so the decimal point is '.'.
bool parse_number(std::string_view text, double &value) {
    text = trim(text);
    if (text.starts_with("+")) text.remove_prefix(1);
    // strtod would also accept "inf", "nan" and hexadecimal such as "0x10"; the character set
    // keeps them out before it is called.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return false;
    // strtod needs a terminating null, which a view into the middle of a line does not have.
    const std::string copy(text);
    char *end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    // The whole text must be used up: "1-2" passes the character set, but strtod stops at the '-'.
    // "1e999" overflows to infinity and is refused as not finite.
    return end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Empty fields are dropped, so a run of separators counts as one and a trailing one adds nothing:
// "20 1; 30 2;" split at ';' gives "20 1" and "30 2". The fields are views into the text passed
// in.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        // For the last field end is npos, and substr cuts the oversized length back to the end of
        // the text.
        const std::string_view field = trim(text.substr(start, end - start));
        if (!field.empty()) fields.push_back(field);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

// Compares the beginning only and ignores case. The casts matter because tolower is undefined for
// the negative values that a plain char can have in non-ASCII text.
bool starts_with_word(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_word(a, b);
}

// Holds the text as views, one per line, so the caller's text must stay alive until parse() has
// returned. The curve it returns has copies of the numbers and the name and does not depend on the
// text.
class Parser {
public:
    Parser(std::string_view text, const std::string &name) : name_(name) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = text.find('\n', start);
            // Blank and comment lines are stored too, so that an index plus one is the line number
            // in the file.
            lines_.push_back(text.substr(start, end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    // Only the first content line decides the format. Anything that is neither a Preamp, Filter
    // nor GraphicEQ line is read as a table, because a table may open with a free column header; a
    // file of some other kind therefore fails with a table error.
    TargetCurve parse() {
        TargetCurve curve;
        curve.name = name_;
        const std::size_t first = next_content(0);
        if (first == lines_.size())
            throw TargetError(name_ + ": holds no curve (no lines but comments)");
        const std::string_view head = trim(lines_[first]);
        if (starts_with_word(head, "Preamp:") || starts_with_word(head, "Filter"))
            parse_parametric(curve);
        else if (starts_with_word(head, "GraphicEQ:"))
            parse_graphic(curve);
        else
            parse_table(curve);
        return curve;
    }

private:
    // Gives the index of the first line at or after `from` that is neither blank nor a comment, or
    // lines_.size() when there is none. The parsers loop on that value as their end.
    std::size_t next_content(std::size_t from) const {
        while (from < lines_.size()) {
            const std::string_view line = trim(lines_[from]);
            if (!line.empty() && !is_comment(line)) break;
            ++from;
        }
        return from;
    }

    [[noreturn]] void fail(std::size_t index, const std::string &what) const {
        throw TargetError(name_ + ":" + std::to_string(index + 1) + ": " + what);
    }

    double number(std::size_t index, std::string_view text, const std::string &what) const {
        double value = 0.0;
        if (!parse_number(text, value))
            fail(index, what + " '" + std::string(text) + "' is not a number");
        return value;
    }

    // Accepts filter lines and at most one preamp line, in any order. The filters are appended in
    // file order.
    void parse_parametric(TargetCurve &curve) {
        curve.format = TargetFormat::Parametric;
        bool preamp_seen = false;
        for (std::size_t i = next_content(0); i < lines_.size(); i = next_content(i + 1)) {
            const std::string_view line = trim(lines_[i]);
            if (starts_with_word(line, "Preamp:")) {
                if (preamp_seen) fail(i, "a second Preamp line");
                preamp_seen = true;
                // Seven is the length of "Preamp:". The unit may be left out, but it has to stand
                // apart: "-6 dB" and "-6" are read, while "-6dB" is a single word and fails as a
                // number.
                const auto words = split(line.substr(7), " \t");
                if (words.empty() || words.size() > 2 ||
                    (words.size() == 2 && !same_word(words[1], "dB")))
                    fail(i, "expected 'Preamp: GAIN dB'");
                curve.preamp_db = number(i, words[0], "the preamp");
            } else if (starts_with_word(line, "Filter")) {
                parse_filter(i, line, curve);
            } else {
                fail(i, "expected a 'Preamp:' or 'Filter N:' line in a parametric file, found '" +
                            std::string(line.substr(0, 40)) + "'");
            }
        }
        // A preamp alone is a valid, flat curve. This catches a file whose filters are all OFF and
        // that has no preamp.
        if (curve.filters.empty() && !preamp_seen) fail(0, "no filters");
    }

    // Filter N: ON|OFF PK|LSC|HSC Fc F Hz Gain G dB Q Q
    void parse_filter(std::size_t i, std::string_view line, TargetCurve &curve) const {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            fail(i, "expected 'Filter N: ON TYPE Fc F Hz Gain G dB Q Q'");
        const auto words = split(line.substr(colon + 1), " \t");
        // Tests the length before the word, so a line that ends early is reported as missing that
        // word and is not read past its end.
        const auto expect = [&](std::size_t at, std::string_view word) {
            if (at >= words.size() || !same_word(words[at], word))
                fail(i, "expected 'Filter N: ON TYPE Fc F Hz Gain G dB Q Q' ('" +
                            std::string(word) + "' missing)");
        };
        if (words.empty() || !(same_word(words[0], "ON") || same_word(words[0], "OFF")))
            fail(i, "expected ON or OFF after 'Filter N:'");
        // Returns before the rest is read, so a filter switched off may have a type or values that
        // would be refused in one switched on.
        if (same_word(words[0], "OFF")) return;
        if (words.size() < 2) fail(i, "the filter has no type");
        // The line number is kept with the filter because one more check, against Nyquist, has to
        // wait for the sampling rate in at(), and its message should still name the line.
        FilterSpec filter{FilterKind::Peak, 0.0, 0.0, 0.0, static_cast<int>(i + 1)};
        const std::string_view type = words[1];
        if (same_word(type, "PK"))
            filter.kind = FilterKind::Peak;
        else if (same_word(type, "LSC"))
            filter.kind = FilterKind::LowShelf;
        else if (same_word(type, "HSC"))
            filter.kind = FilterKind::HighShelf;
        else
            fail(i, "filter type '" + std::string(type) + "' is not one of PK, LSC, HSC");
        expect(2, "Fc");
        if (words.size() < 4) fail(i, "the filter has no frequency");
        filter.frequency_hz = number(i, words[3], "the frequency");
        expect(4, "Hz");
        expect(5, "Gain");
        if (words.size() < 7) fail(i, "the filter has no gain");
        filter.gain_db = number(i, words[6], "the gain");
        expect(7, "dB");
        expect(8, "Q");
        if (words.size() < 10) fail(i, "the filter has no Q");
        filter.q = number(i, words[9], "the Q");
        if (words.size() > 10) fail(i, "unexpected '" + std::string(words[10]) + "' after the Q");
        // These two checks establish what cookbook_coefficients needs of the frequency's lower
        // bound and the Q; the upper bound is tested in at().
        if (filter.frequency_hz <= 0.0) fail(i, "the frequency must be above 0 Hz");
        if (filter.q <= 0.0) fail(i, "the Q must be above 0");
        curve.filters.push_back(filter);
    }

    // Keeps the points strictly rising and above zero. at() searches them by bisection and divides
    // by the logarithm of the ratio of two neighbours, which would be zero for a repeated
    // frequency.
    void add_point(std::size_t i, TargetCurve &curve, double frequency, double db,
                   const std::string &where) const {
        if (frequency <= 0.0) fail(i, where + "the frequency must be above 0 Hz");
        if (!curve.points.empty() && frequency <= curve.points.back().frequency_hz)
            fail(i, where + "frequencies must rise, and " + std::to_string(frequency) +
                        " Hz follows " + std::to_string(curve.points.back().frequency_hz) + " Hz");
        curve.points.push_back({frequency, db});
    }

    void parse_graphic(TargetCurve &curve) {
        curve.format = TargetFormat::Graphic;
        const std::size_t i = next_content(0);
        const std::string_view line = trim(lines_[i]);
        // Ten is the length of "GraphicEQ:". A semicolon after the last entry does no harm, since
        // split drops the empty field.
        const auto entries = split(line.substr(10), ";");
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const std::string where = "entry " + std::to_string(e + 1) + ": ";
            const auto fields = split(entries[e], " \t");
            if (fields.size() != 2)
                fail(i,
                     where + "expected 'FREQUENCY GAIN', found '" + std::string(entries[e]) + "'");
            // One after the other: the frequency is the first thing wrong with an entry.
            const double frequency = number(i, fields[0], where + "the frequency");
            add_point(i, curve, frequency, number(i, fields[1], where + "the gain"), where);
        }
        if (curve.points.size() < 2) fail(i, "a graphic curve needs two points or more");
        // The whole curve stands on one line, so after it only blank lines and comments may
        // follow.
        if (const std::size_t more = next_content(i + 1); more < lines_.size())
            fail(more, "unexpected line after the GraphicEQ line");
    }

    // Reads rows of two or three fields. The first content line may be a header, recognised by a
    // first field that is not a number; once a header or a row has been seen, another such line is
    // an error.
    void parse_table(TargetCurve &curve) {
        curve.format = TargetFormat::Table;
        bool header_allowed = true;
        std::size_t last = 0;
        for (std::size_t i = next_content(0); i < lines_.size(); i = next_content(i + 1)) {
            // Remembered so that a table that ends too soon is reported at its last line.
            last = i;
            // The separators may be mixed: in "100, -3" the comma and the space together part two
            // fields, as the empty one between them is dropped.
            const auto fields = split(trim(lines_[i]), ",; \t");
            double frequency = 0.0;
            const bool numeric = !fields.empty() && parse_number(fields[0], frequency);
            if (!numeric && header_allowed) {
                header_allowed = false;  // a column header, once, before the first row
                continue;
            }
            header_allowed = false;
            if (fields.size() < 2 || fields.size() > 3)
                fail(i, "expected 'FREQUENCY, DB' or 'FREQUENCY, DB, PHASE', found " +
                            std::to_string(fields.size()) + " field" +
                            (fields.size() == 1 ? "" : "s"));
            const double row_frequency = number(i, fields[0], "the frequency");
            add_point(i, curve, row_frequency, number(i, fields[1], "the level"), "");
            // The phase is only checked for being a number; the value is not kept.
            if (fields.size() == 3) number(i, fields[2], "the phase");
        }
        if (curve.points.size() < 2) fail(last, "a curve needs two rows or more");
    }

    std::string name_;
    std::vector<std::string_view> lines_;
};

}  // namespace

// A parametric curve has no points and is defined at any frequency, so it answers 0 here and
// infinity in highest_hz(). In problem_for's max and min these leave the range as it is.
double TargetCurve::lowest_hz() const {
    return points.empty() ? 0.0 : points.front().frequency_hz;
}

double TargetCurve::highest_hz() const {
    return points.empty() ? std::numeric_limits<double>::infinity() : points.back().frequency_hz;
}

std::vector<double> TargetCurve::at(const std::vector<double> &frequencies_hz,
                                    double sample_rate) const {
    // The preamp is the starting level to which the filters add. For the other two formats each
    // element is overwritten below.
    std::vector<double> db(frequencies_hz.size(), preamp_db);
    if (format == TargetFormat::Parametric) {
        for (const FilterSpec &filter : filters) {
            // Depends on the rate: a filter at 23000 Hz is refused at 44100 Hz, where Nyquist is
            // 22050 Hz, and accepted at 48000 Hz.
            if (filter.frequency_hz >= sample_rate / 2.0)
                throw TargetError(name + ":" + std::to_string(filter.line) + ": the filter at " +
                                  std::to_string(filter.frequency_hz) +
                                  " Hz is at or above Nyquist at " +
                                  std::to_string(static_cast<long>(sample_rate)) + " Hz");
            // The filters act in series, so their magnitudes multiply and their levels in dB add
            // up. The coefficients are worked out once per filter, outside the loop over the
            // frequencies.
            const auto coef = cookbook_coefficients(filter, sample_rate);
            for (std::size_t i = 0; i < frequencies_hz.size(); ++i)
                db[i] += biquad_db(coef, frequencies_hz[i], sample_rate);
        }
        return db;
    }
    // Straight lines between the points on a log frequency axis, the ends held outside them.
    for (std::size_t i = 0; i < frequencies_hz.size(); ++i) {
        const double f = frequencies_hz[i];
        // Finds the first point that is not below f. Its predecessor is then below f, so the two
        // enclose it; at either end one of them is missing and the outermost level is used. The
        // parsers demand two points or more, so front() and back() exist.
        const auto upper =
            std::lower_bound(points.begin(), points.end(), f,
                             [](const CurvePoint &p, double hz) { return p.frequency_hz < hz; });
        if (upper == points.begin()) {
            db[i] = points.front().db;
        } else if (upper == points.end()) {
            db[i] = points.back().db;
        } else {
            const CurvePoint &lo = *(upper - 1);
            // The share of the way in log frequency: between 100 Hz at 0 dB and 400 Hz at 6 dB,
            // 200 Hz gives log 2 / log 4 = 0.5 and so 3 dB. When f is exactly the upper point, t
            // is 1.
            const double t =
                std::log(f / lo.frequency_hz) / std::log(upper->frequency_hz / lo.frequency_hz);
            db[i] = lo.db + t * (upper->db - lo.db);
        }
    }
    return db;
}

TargetCurve parse_target(std::string_view text, const std::string &name) {
    return Parser(text, name).parse();
}

// The path becomes the curve's name and so appears in later messages. An empty file passes the
// reading and is refused by the parser as holding no curve.
TargetCurve read_target(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TargetError("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw TargetError("cannot read " + path);
    return parse_target(text.str(), path);
}

}  // namespace tesk_fit
