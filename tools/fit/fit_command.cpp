/*
 * Checks the options of a fit, reads the target and the optional aim, lets the library design the
 * bands for the gains the fit tries, and delivers the result as a gains file, a picture and a text
 * or JSON report. Usage errors are raised before a curve is read, and curve errors become Failure.
 * The held bands and the gain limits go into the problem before the fit starts, and the gains
 * found are designed once more for the loudness offset. The files are committed before the report
 * that names them is printed.
 */
#include "fit_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "band_fit.h"
#include "cli.h"
#include "effect_host.h"
#include "eq/band_design.h"
#include "fit_plot.h"
#include "fit_problem.h"
#include "library_design.h"
#include "output_file.h"
#include "plot_support.h"
#include "sound_file.h"
#include "target_file.h"

namespace tesk_tool {

namespace {

std::string hz_text(double hz) {
    return frequency_text(hz, "%.3g Hz", "%.3g kHz");
}

// The switch has no default, and the return after it only serves a value outside the three
// enumerators.
std::string format_name(tesk_fit::TargetFormat format) {
    switch (format) {
        case tesk_fit::TargetFormat::Parametric: return "parametric";
        case tesk_fit::TargetFormat::Graphic: return "graphic";
        case tesk_fit::TargetFormat::Table: return "table";
    }
    return "";
}

// Turns the parser's exception type into the tool's own and keeps the message, which already names
// the file and, where one is to blame, the line.
tesk_fit::TargetCurve read_curve(const std::string &path) {
    try {
        return tesk_fit::read_target(path);
    } catch (const tesk_fit::TargetError &error) {
        throw Failure(error.what());
    }
}

// The bands the device rule holds flat: those it zeroes out of a set with every band on.
std::array<bool, tesk_fit::kBands> held_bands(const Library &library, uint32_t rate,
                                              uint32_t device) {
    // The probe asks for 1 dB in each band, because a band asked for at 0 dB would read as zero
    // whether the device rule held it or not.
    Gains probe{};
    probe.fill(1.0f);
    const LibraryDesign design = design_with_library(library, probe, rate, device);
    std::array<bool, tesk_fit::kBands> held{};
    // The comparison is exact on purpose: a band that the rule merely turned down to a small gain
    // does not count as held.
    for (std::size_t band = 0; band < kEqBands; ++band) held[band] = design.applied[band] == 0.0f;
    return held;
}

// Translates the library's design into what the fit evaluates. When the design as a whole is
// inactive, no band is active, whatever its own flag says. The coefficients are copied in either
// case, so the active flag is what tells whether a band counts.
tesk_fit::BandFilters filters_of(const LibraryDesign &design) {
    tesk_fit::BandFilters filters;
    for (std::size_t band = 0; band < kEqBands; ++band) {
        filters.active[band] = design.active && design.band_active[band];
        filters.coef[band] = design.coef[band];
    }
    return filters;
}

// Repeats the range check of the command line, since FitOptions can be filled by another front
// end. An absent limit passes, and NaN and infinity are refused.
void check_limit(const std::optional<double> &limit, const char *option) {
    if (limit && !(std::isfinite(*limit) && *limit >= 0.0))
        throw UsageError(std::string(option) + " takes a number of dB, 0 or more");
}

// Writes two lines, the comment behind a '#' and then the gains list. The path is a staging path,
// so a Failure thrown here leaves run_fit before the commit.
void write_gains_file(const std::string &path, const Gains &gains, const std::string &comment) {
    std::unique_ptr<FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file) throw Failure("cannot write " + path);
    std::fprintf(file.get(), "# %s\n%s\n", comment.c_str(), format_gains(gains).c_str());
    // fclose flushes the buffer, so a full disk may show up only in its result, which is why it is
    // checked. release() hands the stream over so that it is closed once; when ferror already
    // reports an error, release() is not reached and the unique_ptr closes the stream instead.
    if (std::ferror(file.get()) || std::fclose(file.release()) != 0)
        throw Failure("cannot write " + path);
}

std::string held_text(const std::array<bool, tesk_fit::kBands> &held) {
    std::string text;
    for (int band = 0; band < tesk_fit::kBands; ++band)
        if (held[static_cast<std::size_t>(band)])
            text += (text.empty() ? "" : ", ") + band_label(band) + " Hz";
    return text;
}

}  // namespace

// Throws UsageError for options that contradict each other and Failure for files or curves that
// cannot be used, and returns 0 otherwise. The checks that need no curve come first, so that a
// mistyped option is reported before any reading or fitting.
int run_fit(const FitOptions &options) {
    if (options.target.empty()) throw UsageError("needs a TARGET file");
    if (!options.target_curve.empty() && !options.measurement)
        throw UsageError("--target FILE is what a --measurement is brought to; add --measurement");
    if (options.rate < kMinSupportedRate || options.rate > kMaxSupportedRate)
        throw UsageError("--rate " + std::to_string(options.rate) +
                         ": the effect works at 44100 to 96000 Hz");
    if (options.json && options.output == "-")
        throw UsageError("--json and -o - would both write to standard output");
    check_limit(options.max_boost_db, "--max-boost");
    check_limit(options.max_cut_db, "--max-cut");
    // Also serves as the flag for drawing further down: it stays empty when no plot was asked for,
    // and is "png" or "svg" once the check below has passed.
    const std::string picture = options.plot.empty() ? "" : extension_of(options.plot);
    if (!options.plot.empty()) {
        if (picture != "png" && picture != "svg")
            throw UsageError("--plot " + options.plot + ": the name must end in .png or .svg");
        // Asked before the fit, so that an output that may not be replaced is refused before the
        // work is done and not after it.
        check_output_allowed(options.plot, options.force);
    }
    if (!options.output.empty()) check_output_allowed(options.output, options.force);
    configure_library_log(options.verbose);

    const tesk_fit::TargetCurve main_curve = read_curve(options.target);
    std::optional<tesk_fit::TargetCurve> aim;
    // Without an aim the pointer handed on is null, which problem_for takes as a flat aim at 0 dB.
    // The check above has made sure that an aim comes only with a measurement.
    if (!options.target_curve.empty()) aim = read_curve(options.target_curve);
    tesk_fit::FitProblem problem;
    try {
        problem = tesk_fit::problem_for(main_curve, aim ? &*aim : nullptr, options.measurement,
                                        options.rate);
    } catch (const tesk_fit::TargetError &error) {
        throw Failure(error.what());
    }
    // The grid has at least 16 points, so front and back exist. They are the range really
    // compared, which a short curve makes narrower than 20 Hz to 16 kHz.
    const double low = problem.frequencies_hz.front();
    const double high = problem.frequencies_hz.back();
    const auto points = problem.frequencies_hz.size();
    if (options.max_boost_db) problem.highest_db = *options.max_boost_db;
    // The option is a positive amount of cut and the bound is a gain, hence the sign: 6 becomes -6
    // dB. Without the option the problem's own default stays.
    if (options.max_cut_db) problem.lowest_db = -*options.max_cut_db;

    const Library library(options.library);
    problem.held = held_bands(library, options.rate, options.device);
    // The fit gets its filters from the library itself, for the same rate and device as the held
    // bands, so the response it measures is that of the bands as the effect designs them. The
    // captures are references to locals, so the designer must not be kept beyond this call.
    const tesk_fit::BandDesigner designer = [&](const tesk_fit::BandGains &gains) {
        return filters_of(design_with_library(library, gains, options.rate, options.device));
    };
    const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, designer);

    Gains gains{};
    std::copy(fit.gains.begin(), fit.gains.end(), gains.begin());
    const LibraryDesign design = design_with_library(library, gains, options.rate, options.device);
    // Amplitude gain to dB: an offset gain of 0.5 gives -6.02 dB. An inactive design is reported
    // as 0 dB without reading its gain.
    const double offset_db = design.active ? 20.0 * std::log10(design.offset_gain) : 0.0;
    const std::string device = device_name(options.device);
    const std::string held = held_text(problem.held);
    const std::string kind = options.measurement ? "measurement" : format_name(main_curve.format);
    char summary[256];
    // snprintf ends the text at 255 characters, so a very long target path cuts the tail of the
    // summary and does not overrun the buffer.
    std::snprintf(summary, sizeof summary,
                  "fit of %s (%s) at %u Hz, device %s, %s to %s: %.2f dB RMS, largest %.2f dB",
                  options.target.c_str(), kind.c_str(), options.rate, device.c_str(),
                  hz_text(low).c_str(), hz_text(high).c_str(), fit.rms_error_db, fit.max_error_db);

    if (!options.output.empty()) {
        // The gains go to a staging path first, and commit() is reached only when the writing has
        // thrown nothing.
        OutputFile output(options.output, options.force);
        write_gains_file(output.staging_path(), gains, summary);
        output.commit();
    }
    if (!picture.empty()) {
        FitPicture drawing;
        const std::size_t slash = options.target.find_last_of('/');
        const std::string base =
            slash == std::string::npos ? options.target : options.target.substr(slash + 1);
        drawing.title =
            "Fit of " + base + ", " + std::to_string(options.rate) + " Hz, device " + device;
        char subtitle[160];
        std::snprintf(subtitle, sizeof subtitle,
                      "gains %s dB; error %.2f dB RMS, largest %.2f dB at %s",
                      format_gains(gains).c_str(), fit.rms_error_db, fit.max_error_db,
                      hz_text(fit.max_error_hz).c_str());
        drawing.subtitle = subtitle;
        drawing.frequencies_hz = problem.frequencies_hz;
        // The bands' own response, and the target moved by the free level to meet it.
        for (std::size_t i = 0; i < fit.fitted_db.size(); ++i) {
            // Both curves lose the same level, so their difference is unchanged: with a level of 3
            // dB, a target of 5 and a fit of 4.5 become 2 and 1.5, still 0.5 dB apart.
            drawing.target_db.push_back(problem.target_db[i] - fit.level_db);
            drawing.fitted_db.push_back(fit.fitted_db[i] - fit.level_db);
        }
        drawing.svg = picture == "svg";
        OutputFile output(options.plot, options.force);
        plot_fit(drawing, output.staging_path());
        output.commit();
    }

    if (options.json) {
        nlohmann::ordered_json held_list = nlohmann::ordered_json::array();
        for (int band = 0; band < tesk_fit::kBands; ++band)
            if (problem.held[static_cast<std::size_t>(band)])
                held_list.push_back(tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)]);
        nlohmann::ordered_json gain_list = nlohmann::ordered_json::array();
        // A float of 2.3 widens to 2.29999995 as a double and would be printed that way. Scaling
        // to 23, rounding and dividing in double gives 2.3 in the JSON.
        for (const float gain : gains) gain_list.push_back(std::round(gain * 10.0) / 10.0);
        // The ordered type keeps the keys in the order written here. An output or plot that was
        // not asked for appears as null, so the set of keys is the same for each run.
        const nlohmann::ordered_json report = {
            {"target", options.target},
            {"format", kind},
            {"rate", options.rate},
            {"device", device},
            {"range_hz", {low, high}},
            {"points", points},
            {"gains", gain_list},
            {"gains_list", format_gains(gains)},
            {"held_bands_hz", held_list},
            {"rms_error_db", fit.rms_error_db},
            {"max_error_db", fit.max_error_db},
            {"max_error_hz", fit.max_error_hz},
            {"level_db", fit.level_db},
            {"loudness_offset_db", offset_db},
            {"output", options.output.empty() ? nlohmann::ordered_json()
                                              : nlohmann::ordered_json(options.output)},
            {"plot", options.plot.empty() ? nlohmann::ordered_json()
                                          : nlohmann::ordered_json(options.plot)},
            {"warnings", warnings_given()},
        };
        std::printf("%s\n", report.dump(2).c_str());
        return 0;
    }
    // With the gains file on standard output, the report goes to standard error.
    FILE *const report_to = options.output == "-" ? stderr : stdout;
    std::fprintf(report_to, "fit:      %s (%s) at %u Hz, device %s, %s to %s\n",
                 options.target.c_str(), kind.c_str(), options.rate, device.c_str(),
                 hz_text(low).c_str(), hz_text(high).c_str());
    std::fprintf(report_to, "gains:    %s\n", format_gains(gains).c_str());
    std::fprintf(report_to, "error:    %.2f dB RMS, largest %.2f dB at %s\n", fit.rms_error_db,
                 fit.max_error_db, hz_text(fit.max_error_hz).c_str());
    std::fprintf(report_to, "loudness offset: %+.2f dB\n", offset_db);
    if (!held.empty()) std::fprintf(report_to, "held flat on this device: %s\n", held.c_str());
    if (!options.output.empty()) std::fprintf(report_to, "wrote:    %s\n", options.output.c_str());
    if (!options.plot.empty()) std::fprintf(report_to, "wrote:    %s\n", options.plot.c_str());
    return 0;
}

}  // namespace tesk_tool
