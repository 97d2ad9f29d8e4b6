// The curves a fit aims at, read from the text files equaliser databases and measurement
// programs write. The format is recognised by content:
// - parametric ("Preamp: -6.1 dB", "Filter 1: ON PK Fc 105 Hz Gain -3.2 dB Q 0.70"; PK, LSC,
//   HSC): the curve is the response of those cookbook biquads at the fit's rate;
// - graphic ("GraphicEQ: 20 -3.2; 21 -3.1; ..."): points joined in log frequency;
// - a table of frequency in Hz and level in dB, optionally a third column (a measurement's
//   phase, ignored), separated by commas, semicolons, tabs or spaces, with at most one header
//   line before the first row.
// Lines starting with '#', '*' or "//" are comments; blank lines are allowed anywhere. Anything
// else is an error naming the file and the line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_fit {

// A target file that cannot be used; the message names the file and the line.
struct TargetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class FilterKind { Peak, LowShelf, HighShelf };

struct FilterSpec {
    FilterKind kind;
    double frequency_hz;
    double gain_db;
    double q;
    int line;  // where it was read, for errors found when it is designed at a rate
};

enum class TargetFormat { Parametric, Graphic, Table };

struct CurvePoint {
    double frequency_hz;
    double db;
};

class TargetCurve {
public:
    TargetFormat format = TargetFormat::Table;
    std::string name;  // the file, for messages
    double preamp_db = 0.0;
    std::vector<FilterSpec> filters;  // parametric
    std::vector<CurvePoint> points;   // graphic and table, frequencies rising

    // The range the curve is defined over: its points' span, or everything for filters.
    double lowest_hz() const;
    double highest_hz() const;
    // The curve in dB at these frequencies; filters are designed at `sample_rate` (a filter at
    // or above Nyquist is an error naming its line).
    std::vector<double> at(const std::vector<double> &frequencies_hz, double sample_rate) const;
};

TargetCurve parse_target(std::string_view text, const std::string &name);
// Reads and parses a file; a file that cannot be read is a TargetError too.
TargetCurve read_target(const std::string &path);

}  // namespace tesk_fit
