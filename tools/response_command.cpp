// tesk-eq response: the equaliser's magnitude response for a gain set, as a picture or a table.

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli.h"
#include "commands.h"
#include "effect_host.h"
#include "output_file.h"
#include "plot.h"
#include "response.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

// The rate limits, the default rate and the default device are written out in this text, so a
// change to the constants or to the checks in parse needs the same change here.
constexpr const char *kHelp = R"(Usage: tesk-eq response [options] -o FILE

Computes the equaliser's magnitude response for a gain set and writes it to FILE: a plot (log
frequency from 20 Hz to Nyquist, gain in dB, band centres marked) when FILE ends in .png or
.svg, a table when it ends in .csv. The response is the library's own: its device rule, then a
stereo equaliser instance designed by the library, whose active band filters and loudness offset
are evaluated exactly. It is the small-signal response: the dynamics after the bands (the RMS
limiters and the peak limiter) depend on the level and are not part of it.

Options:
  -o, --output FILE       where to write: .png, .svg or .csv
  --gains g0,...,g9       band gains in dB, 31 Hz first, 16 kHz last (default: all 0), separated
                          by commas or spaces; @FILE reads them from a file (one line, '#'
                          comments). The design is made and tested for -24 to +24 dB; outside
                          that a warning is given, and a band the library cannot design is
                          switched off (the plot and the table show it off)
  --rate HZ               sampling rate, 44100 to 96000 (default 48000)
  --device NAME|MASK      output device: speaker, headset, headphone (default), earpiece, or a
                          mask such as 0x8; on the speaker alone the 31 and 63 Hz bands stay flat
  --force                 replace FILE if it is a file
  --library PATH          the effect library (default: libtesk_eq.so beside tesk-eq, or in
                          ../lib from it once installed)
  -v, --verbose           show the library's log lines
  -h, --help              show this help
  --version               show the version

The CSV has a header line and the columns frequency_hz, response_db (bands and loudness offset)
and bands_db (bands alone); its rows include every band centre below Nyquist.
The response at each band centre is also printed.

Exit status: 0 done, 1 failure, 2 usage error.
)";

// Counts the evenly spread frequencies only; compute_response adds the band centres to them, so a
// CSV normally has more rows than this.
constexpr int kCurvePoints = 600;
constexpr uint32_t kDefaultRate = 48000;
// A device mask, in the form --device also accepts; the help text names headphone as the default.
constexpr uint32_t kDefaultDevice = 0x8;

// The initial values are the defaults for options that are not given. An output that is still
// empty after parsing means that -o is missing, which parse refuses.
struct Options {
    std::string output;
    Gains gains{};
    uint32_t rate = kDefaultRate;
    uint32_t device = kDefaultDevice;
    bool force = false;
    bool verbose = false;
    std::string library;
};

// Returns nothing when the help or version text was the answer, which run_response turns into exit
// status 0. An option given twice keeps its last value, since each one simply overwrites its
// field.
std::optional<Options> parse(std::span<char *const> args) {
    Options options;
    ArgReader reader(args);
    while (reader.next()) {
        if (reader.answered_help_or_version(kHelp)) {
            return std::nullopt;
        } else if (reader.is("--output", "-o")) {
            options.output = reader.value();
        } else if (reader.is("--gains")) {
            options.gains = parse_gains(reader.value(), "--gains");
        } else if (reader.is("--rate")) {
            // The range here is wide on purpose of the later check: 22050 is a valid number and
            // passes, then the test after the loop refuses it with a message that tells why the
            // effect has no use for it.
            options.rate =
                static_cast<uint32_t>(parse_integer(reader.value(), "--rate", 1, 1000000));
        } else if (reader.is("--device")) {
            options.device = parse_device(reader.value());
        } else if (reader.is("--force")) {
            reader.refuse_value();
            options.force = true;
        } else if (reader.is("--verbose", "-v")) {
            reader.refuse_value();
            options.verbose = true;
        } else if (reader.is("--library")) {
            options.library = reader.value();
        } else {
            reader.unknown();
        }
    }
    // Tested only after the loop, so that asking for help works without an output file and the
    // options can come in any order.
    if (options.output.empty())
        throw UsageError("needs an output file: -o FILE (.png, .svg or .csv)");
    if (options.rate < kMinSupportedRate || options.rate > kMaxSupportedRate)
        throw UsageError("--rate " + std::to_string(options.rate) +
                         ": the effect works at 44100 to 96000 Hz and passes audio through "
                         "unchanged at other rates");
    return options;
}

// Takes the path to write as an argument and leaves the choice of it to the caller: run_response
// passes the staging path, so a failure here happens before commit.
void write_csv(const Response &response, const std::string &path) {
    // Holding the file with fclose as its deleter closes it on the early throws as well.
    std::unique_ptr<FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file) throw Failure("cannot write " + path);
    std::fprintf(file.get(), "frequency_hz,response_db,bands_db\n");
    for (const ResponsePoint &p : response.curve)
        std::fprintf(file.get(), "%.6f,%.6f,%.6f\n", p.frequency_hz, p.total_db, p.bands_db);
    // ferror reports a row that failed earlier, and fclose one that fails when the last buffered
    // text is written, for example on a full disk. The pointer is released before fclose so that
    // the deleter does not close it a second time; when ferror is already set, release is not
    // reached and the deleter does the closing.
    if (std::ferror(file.get()) || std::fclose(file.release()) != 0)
        throw Failure("cannot write " + path);
}

// Uses the index in centres as the band number, which holds while no band before the last centre
// is skipped. At the lowest rate parse accepts, 44100 Hz, Nyquist is 22050 Hz, above the highest
// band of 16 kHz, so none is.
void print_centres(const Response &response) {
    const LibraryDesign &design = response.design;
    std::printf("band      gain set  applied   response\n");
    for (std::size_t i = 0; i < response.centres.size(); ++i) {
        // A band can be inactive just because its applied gain is 0, as for a low band the device
        // rule keeps flat; only a band with a gain left to apply counts as switched off.
        const bool switched_off = design.applied[i] != 0.0f && !design.band_active[i];
        std::printf("%5s Hz  %+7.2f   %+7.2f   %+7.2f dB%s\n",
                    band_label(static_cast<int>(i)).c_str(),
                    static_cast<double>(design.requested[i]),
                    static_cast<double>(design.applied[i]), response.centres[i].total_db,
                    switched_off ? "  (band switched off by the library)" : "");
    }
    // The offset is a linear factor, so 0.5 prints as -6.02 dB. When the design is inactive the
    // factor is not used, and 0 is printed to match the flat response.
    std::printf("loudness offset %+.2f dB%s\n",
                design.active ? 20.0 * std::log10(design.offset_gain) : 0.0,
                design.active ? "" : " (all bands off: the effect leaves the audio untouched)");
}

}  // namespace

// Goes from the cheap checks to the costly work: options, file name and permission to write come
// before the library is loaded and the response computed. Failures after parsing leave by
// exception, and 0 is the only value returned.
int run_response(std::span<char *const> args) {
    const std::optional<Options> parsed = parse(args);
    if (!parsed) return 0;
    const Options &options = *parsed;
    const std::string extension = extension_of(options.output);
    // The extension decides between table and picture further down, where anything but csv and png
    // is drawn as SVG, so other names have to be stopped here.
    if (extension != "png" && extension != "svg" && extension != "csv")
        throw UsageError("-o " + options.output + ": the name must end in .png, .svg or .csv");
    // Comes before the library is constructed, so that the setting is in place for whatever the
    // library logs from then on.
    configure_library_log(options.verbose);
    check_output_allowed(options.output, options.force);

    const Library library(options.library);
    const Response response =
        compute_response(library, options.gains, options.rate, options.device, kCurvePoints);
    warn_about_design(response.design, "--gains");

    // Created only once the response exists, so gains that have no finite response fail before any
    // output is begun.
    OutputFile output(options.output, options.force);
    if (extension == "csv")
        write_csv(response, output.staging_path());
    else
        plot_response(response, descriptor_text(library.descriptor(kEffectUuid).name),
                      extension == "png" ? PictureKind::Png : PictureKind::Svg,
                      output.staging_path());
    // Reached only if the writer returned without throwing. The messages follow it, so that
    // "wrote" is printed only for a file that was committed.
    output.commit();

    print_centres(response);
    std::printf("wrote:   %s (%u Hz, device %s)\n", options.output.c_str(), options.rate,
                device_name(options.device).c_str());
    return 0;
}

}  // namespace tesk_tool
