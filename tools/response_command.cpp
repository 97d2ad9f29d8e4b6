// tesk-eq response: the equaliser's magnitude response for a gain set, as a picture or a table.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "effect_host.h"
#include "output_file.h"
#include "plot.h"
#include "response.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

constexpr const char *kDescription =
    "Computes the equaliser's magnitude response for a gain set and writes it to FILE: a plot "
    "(log frequency from 20 Hz to Nyquist, gain in dB, band centres marked) when FILE ends in "
    ".png or .svg, a table when it ends in .csv. The response is the library's own: its device "
    "rule, then a stereo equaliser instance designed by the library, whose active band filters "
    "and loudness offset are evaluated exactly. It is the small-signal response: the dynamics "
    "after the bands (the RMS limiters and the peak limiter) depend on the level and are not "
    "part of it.";
constexpr const char *kFooter =
    "The CSV has a header line and the columns frequency_hz, response_db (bands and loudness "
    "offset) and bands_db (bands alone); its rows include every band centre below Nyquist. The "
    "response at each band centre is also printed (not with --quiet).\n\n"
    "Exit status: 0 done, 1 failure, 2 usage error.";

constexpr int kCurvePoints = 600;
constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultDevice = 0x8;

// Filled in by the option callbacks of declare_response and then read by run_response. The
// defaults stand for options left out; the range check on the rate sits in the --rate callback, so
// a changed default rate would not pass through it.
struct Options {
    std::string output;
    Gains gains{};
    uint32_t rate = kDefaultRate;
    uint32_t device = kDefaultDevice;
    bool force = false;
    bool verbose = false;
    std::string library;
};

// Writes the whole curve to `path`, which the caller gives as a staging path. Failure is thrown
// both when the file cannot be opened and when the data cannot be written in full.
void write_csv(const Response &response, const std::string &path) {
    std::unique_ptr<FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file) throw Failure("cannot write " + path);
    std::fprintf(file.get(), "frequency_hz,response_db,bands_db\n");
    for (const ResponsePoint &p : response.curve)
        std::fprintf(file.get(), "%.6f,%.6f,%.6f\n", p.frequency_hz, p.total_db, p.bands_db);
    // Output is buffered, so a full disk may show only when the file is closed; that is why the
    // result of fclose counts too. release() gives up ownership first, or the file would be closed
    // twice. If ferror already reports an error, release() is not reached and the unique_ptr
    // closes the file during the throw.
    if (std::ferror(file.get()) || std::fclose(file.release()) != 0)
        throw Failure("cannot write " + path);
}

// The loop runs over the centres, not over all bands, because bands at or above Nyquist have no
// centre. The centres are in band order, so index i also picks the matching gains and active flag
// in the design.
void print_centres(const Response &response) {
    const LibraryDesign &design = response.design;
    std::printf("band      gain set  applied   response\n");
    for (std::size_t i = 0; i < response.centres.size(); ++i) {
        // An inactive band is remarked on only if its applied gain is not zero: +3.00 dB and
        // inactive gets the note, 0.00 dB and inactive does not.
        const bool switched_off = design.applied[i] != 0.0f && !design.band_active[i];
        std::printf("%5s Hz  %+7.2f   %+7.2f   %+7.2f dB%s\n",
                    band_label(static_cast<int>(i)).c_str(),
                    static_cast<double>(design.requested[i]),
                    static_cast<double>(design.applied[i]), response.centres[i].total_db,
                    switched_off ? "  (band switched off by the library)" : "");
    }
    // offset_gain is a linear factor, so 0.5 prints as -6.02 dB. With an inactive design the
    // logarithm is skipped and 0.00 is printed.
    std::printf("loudness offset %+.2f dB%s\n",
                design.active ? 20.0 * std::log10(design.offset_gain) : 0.0,
                design.active ? "" : " (all bands off: the effect leaves the audio untouched)");
}

int run_response(const Options &options) {
    // An empty string also means that -o was not given, as that is the field's default.
    if (options.output.empty())
        throw UsageError("needs an output file: -o FILE (.png, .svg or .csv)");
    const std::string extension = extension_of(options.output);
    if (extension != "png" && extension != "svg" && extension != "csv")
        throw UsageError("-o " + options.output + ": the name must end in .png, .svg or .csv");
    configure_library_log(options.verbose);
    // Done before the library is loaded and the response computed, so that a refused output costs
    // none of that work.
    check_output_allowed(options.output, options.force);

    const Library library(options.library);
    const Response response =
        compute_response(library, options.gains, options.rate, options.device, kCurvePoints);
    warn_about_design(response.design, "--gains");

    OutputFile output(options.output, options.force);
    if (extension == "csv")
        write_csv(response, output.staging_path());
    else
        plot_response(response, descriptor_text(library.descriptor(kEffectUuid).name),
                      extension == "png" ? PictureKind::Png : PictureKind::Svg,
                      output.staging_path());
    // Reached only when the writer has returned normally; an exception from write_csv or
    // plot_response skips the commit.
    output.commit();

    if (quiet()) return 0;
    print_centres(response);
    std::printf("wrote:   %s (%u Hz, device %s)\n", options.output.c_str(), options.rate,
                device_name(options.device).c_str());
    return 0;
}

}  // namespace

CommandRunner declare_response(CLI::App &root) {
    CLI::App &command = add_command(
        root, "response", "plot (PNG, SVG) or tabulate (CSV) the equaliser's magnitude response",
        "-o FILE [options]", kDescription, kFooter);
    // The option callbacks hold plain references into this object, while the returned runner
    // shares its ownership. The options therefore outlive this function for as long as the runner
    // is kept, and the callbacks must not run after it is gone.
    auto options = std::make_shared<Options>();
    Options &o = *options;
    add_value(command, "-o,--output", "FILE", "where to write: .png, .svg or .csv",
              [&o](const std::string &path) { o.output = path; });
    add_value(command, "--gains", "g0,...,g9", kGainsHelp,
              [&o](const std::string &text) { o.gains = parse_gains(text, "--gains"); });
    add_value(command, "--rate", "HZ", "sampling rate, 44100 to 96000 (default 48000)",
              [&o](const std::string &text) {
                  // The bounds given to the parser are wider than the supported range on purpose:
                  // 22050 gets through here and then meets the fuller message below.
                  o.rate = static_cast<uint32_t>(parse_integer(text, "--rate", 1, 1000000));
                  if (o.rate < kMinSupportedRate || o.rate > kMaxSupportedRate)
                      throw UsageError("--rate " + std::to_string(o.rate) +
                                       ": the effect works at 44100 to 96000 Hz and passes audio "
                                       "through unchanged at other rates");
              });
    add_value(command, "--device", "NAME|MASK", kDeviceHelp,
              [&o](const std::string &text) { o.device = parse_device(text); });
    add_switch(command, "--force", o.force, "replace FILE if it is a file");
    add_library_options(command, o.library, o.verbose);
    return [options] { return run_response(*options); };
}

}  // namespace tesk_tool
