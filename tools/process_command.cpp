// tesk-eq process: a file through the effect, block by block, as the framework would play it.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_path.h"
#include "channel_mix.h"
#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "effect_host.h"
#include "library_design.h"
#include "output_file.h"
#include "progress.h"
#include "resampler.h"
#include "sound_file.h"

#include "eq/band_design.h"

namespace tesk_tool {

namespace {

constexpr const char *kDescription =
    "Runs IN through libtesk_eq.so the way the Android audio framework drives the effect, and "
    "writes OUT. The effect is created, configured for the stream's sampling rate in stereo, "
    "told the output device and the audio mode, given the gains and enabled; the audio then goes "
    "through its process entry in blocks. OUT keeps IN's sample type, channels and rate unless "
    "an option says otherwise; its container is the one OUT's extension names (or --container), "
    "and IN's tags (title, artist, album, ...) are copied. At the end the effect's status text "
    "and a summary are printed. IN '-' reads standard input; OUT '-' writes standard output (WAV "
    "unless --container says otherwise; the summary then goes to stderr).";
constexpr const char *kFooter =
    "Times are seconds (2.5) or minutes:seconds (1:02.5). Commands reach the effect between "
    "blocks: a time takes effect from the first block that starts at or after it. The last block "
    "is padded with silence to the full size; OUT has IN's length (the effect's look-ahead "
    "limiter delays the audio by about 2.5 ms). After --disable-at the blocks go on through the "
    "effect: its 10 ms fade to the unprocessed signal, then the input passed through unchanged "
    "until --enable-at; the summary says when it was off. A file whose header promises more "
    "audio than it holds, or that cannot be decoded to its end, is processed as far as it goes, "
    "with a warning.\n\n"
    "Exit status: 0 done, 1 failure, 2 usage error; a signal (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE) "
    "ends the run by that signal, with no temporary file left.";

// Also the unit in which commands can take effect, since events are sent between blocks.
constexpr uint32_t kDefaultBlockFrames = 960;
constexpr long long kMaxBlockFrames = 1 << 20;
constexpr uint32_t kDefaultDevice = 0x8;  // wired headphone
constexpr int32_t kSessionId = 0;         // the output mix, where device-wide effects attach
constexpr double kProgressAfterSeconds = 5.0;
// Taken by choose_rates when IN's rate is outside the supported range and --rate is not given.
constexpr uint32_t kFallbackRate = 48000;  // the usual mixer rate

constexpr const char *kContainerHelp =
    "OUT's container: wav, wavex, w64, rf64, aiff, caf, flac, ogg, opus, mp3, au, or another "
    "libsndfile writes (default: the one OUT's extension names; WAV for '-'; IN's for a device or "
    "a FIFO)";

// What the command line sets; an option left out keeps the default here. Zero for channels, rate
// or output_rate stands for "not given" and is resolved by choose_rates, so code after that point
// should read Rates and not these fields.
struct Options {
    std::string input;
    std::string output;
    Gains gains{};
    uint32_t device = kDefaultDevice;
    int32_t mode = 0;
    HostFormat format = HostFormat::Float;
    uint32_t block_frames = kDefaultBlockFrames;
    bool accumulate = false;
    bool downmix = false;
    int channels = 0;  // 0: as IN (mono stays mono)
    // 0: IN's rate when the effect supports it, otherwise kFallbackRate.
    uint32_t rate = 0;
    // 0: IN's own rate, even when the effect runs at another.
    uint32_t output_rate = 0;
    bool force = false;
    bool verbose = false;
    bool json = false;
    std::vector<double> pause_at;
    // In command-line order; schedule sorts them by time.
    std::vector<TimedGains> gains_at;
    std::vector<double> disable_at;
    std::vector<double> enable_at;
    std::string dump_dir;
    std::string container;
    std::string sample_type;
    std::string library;
};

// %g drops trailing zeros, so the messages show a time much as the user typed it: 2.5 gives "2.5"
// and 60.0 gives "60".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A command the host sends between two blocks.
struct Event {
    // Counted at the effect's rate, not IN's, so that it can be compared with frames_done_.
    uint64_t frame;
    enum class Kind { Pause, Gains, Disable, Enable } kind;
    // Read for Kind::Gains; the other kinds leave it at zero.
    Gains gains;
    std::string option;  // "--pause-at 2.5", for messages
};

// `total_frames` 0: the length is not known before reading (a stream), and times past the end are
// reported when it comes.
std::vector<Event> schedule(const Options &options, uint32_t rate, uint64_t total_frames,
                            const std::string &input) {
    std::vector<Event> events;
    const auto at = [&](double seconds, const char *option) {
        // Rounded up, so that a command is not sent ahead of its time: 1.0001 s at 48000 Hz is
        // 48004.8 and becomes frame 48005. The comparison with the length is made on the double,
        // before the conversion to an integer.
        const double frame = std::ceil(seconds * rate);
        // Frames run from 0 to total_frames - 1, so a time exactly at the end is refused too: 2 s
        // at 48000 Hz is frame 96000, which a stream of 96000 frames does not have.
        if (total_frames > 0 && frame >= static_cast<double>(total_frames)) {
            char length[32];
            std::snprintf(length, sizeof length, " (%.2f s)",
                          static_cast<double>(total_frames) / rate);
            throw UsageError(std::string(option) + " " + seconds_text(seconds) +
                             ": past the end of " + input + length);
        }
        return static_cast<uint64_t>(frame);
    };
    // Pauses go in first, then gain changes, then switches; the final sort keeps this order among
    // events on the same frame.
    for (const double seconds : options.pause_at)
        events.push_back({at(seconds, "--pause-at"),
                          Event::Kind::Pause,
                          {},
                          "--pause-at " + seconds_text(seconds)});
    for (const TimedGains &change : options.gains_at)
        events.push_back({at(change.seconds, "--gains-at"), Event::Kind::Gains, change.gains,
                          "--gains-at " + seconds_text(change.seconds)});
    // The effect starts switched on: each --disable-at needs it on, each --enable-at off. The
    // switches go out in the order of their times, also when two fall before the same block.
    std::vector<std::pair<double, Event::Kind>> switches;
    for (const double seconds : options.disable_at)
        switches.emplace_back(seconds, Event::Kind::Disable);
    for (const double seconds : options.enable_at)
        switches.emplace_back(seconds, Event::Kind::Enable);
    // Sorted by time and not by frame, because two times can round to one frame: 1.00001 s and
    // 1.00002 s at 48000 Hz both become 48001. Sorting also puts equal times side by side, so the
    // duplicate check below need look only at the previous entry.
    std::stable_sort(switches.begin(), switches.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The state the effect would be in when the next switch arrives, played through here so that a
    // wrong sequence is refused before any audio is processed.
    bool on = true;
    for (std::size_t i = 0; i < switches.size(); ++i) {
        const auto [seconds, kind] = switches[i];
        const bool disable = kind == Event::Kind::Disable;
        const std::string option =
            std::string(disable ? "--disable-at " : "--enable-at ") + seconds_text(seconds);
        if (i > 0 && switches[i - 1].first == seconds)
            throw UsageError(option + ": the effect is switched at that time already");
        // A disable is valid while on and an enable while off, so the two flags must agree. With
        // --disable-at 1 --disable-at 3 the second finds on false and is refused. The run relies
        // on this alternation: switch_effect and play_tail do not check it again.
        if (disable != on)
            throw UsageError(option + ": the effect is " + (on ? "on" : "off") +
                             " then (it starts on; --disable-at and --enable-at take turns)");
        events.push_back({at(seconds, disable ? "--disable-at" : "--enable-at"), kind, {}, option});
        on = !on;
    }
    // Stable, so that events on one frame keep the order they were added in: a gain change goes
    // out before a switch on the same frame, and a disable before the enable that follows it.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.frame < b.frame; });
    return events;
}

// Peak and RMS over both channels, in dBFS, of the samples that are numbers; NaN and infinity
// have no level and are counted apart.
struct LevelMeter {
    // Linear, with 1.0 as full scale; db converts it.
    double peak = 0.0;
    double sum_squares = 0.0;
    // Counts samples, not frames: a stereo block of 960 frames adds up to 1920.
    uint64_t finite = 0;
    uint64_t non_finite = 0;

    void add(std::span<const double> block) {
        for (const double sample : block) {
            // A single NaN added to sum_squares would make the RMS NaN for the rest of the run,
            // and an infinity would stay as the peak, so both are left out of the sums.
            if (!std::isfinite(sample)) {
                ++non_finite;
                continue;
            }
            peak = std::max(peak, std::fabs(sample));
            sum_squares += sample * sample;
            ++finite;
        }
    }
    double rms() const {
        // Zero when nothing finite was added, which avoids dividing by zero; summary and
        // level_json test finite themselves to tell this from real silence.
        return finite ? std::sqrt(sum_squares / static_cast<double>(finite)) : 0.0;
    }
    // -inf for silence (null in JSON, as is the level of no numbers at all).
    static double db(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY; }
    static std::string dbfs(double level) {
        // The negated test catches zero and would catch NaN as well. A level of 0.5 gives "-6.02
        // dBFS".
        if (!(level > 0.0)) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f dBFS", db(level));
        return text;
    }
    std::string summary() const {
        const std::string odd =
            non_finite ? std::to_string(non_finite) + " samples NaN or infinite" : "";
        // Three outcomes: no finite samples but some odd ones, no samples at all, or a level with
        // the odd ones appended when there are any.
        if (finite == 0) return non_finite ? "no level: " + odd : "no samples";
        return "peak " + dbfs(peak) + ", RMS " + dbfs(rms()) + (odd.empty() ? "" : "; " + odd);
    }
};

// mkdir -p: every missing directory along the path.
void make_directories(const std::string &directory) {
    // The search starts at 1 so that a leading slash does not yield an empty prefix. For "/a/b"
    // the prefixes are "/a" and then, when no slash is left, the whole path; the loop returns
    // there, before at + 1 could wrap around.
    for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
        const std::string prefix = directory.substr(0, at);
        // An existing entry is accepted whatever its type. If it is a plain file in the middle of
        // the path, the next mkdir fails; if it is the last component, prepare_dump_dir finds out.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure("--dump-dir " + directory + ": cannot create " + prefix + ": " +
                          std::strerror(errno));
        if (at == std::string::npos) return;
    }
}

void prepare_dump_dir(const std::string &directory) {
    make_directories(directory);
    struct stat status {};
    // mkdir reports EEXIST for a plain file as well, so the type is checked here. stat follows
    // symlinks, so a link to a directory is accepted.
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw Failure("--dump-dir " + directory + ": not a directory");
    // The stand-in property service reads audio.tesk.eq.dump from the environment, and the
    // dump file names take their directory from TESK_EQ_DUMP_DIR; both are read at configuration.
    setenv("audio_tesk_eq_dump", "1", 1);
    setenv("TESK_EQ_DUMP_DIR", directory.c_str(), 1);
}

// Rebuilds the names from the directory, the effect handle's address, the session, the rate and
// the side, so this pattern must stay the same as the effect's own. Files that do not exist are
// left out, and an empty result is what warn_at_end reports as no dumps.
std::vector<std::string> dump_files(const std::string &directory, effect_handle_t handle,
                                    uint32_t rate) {
    std::vector<std::string> files;
    for (const char *side : {"in", "out"}) {
        char name[256];
        std::snprintf(name, sizeof name, "%s/tesk_eq_%p_%d_%u_%s.pcm", directory.c_str(),
                      static_cast<void *>(handle), kSessionId, rate, side);
        struct stat status {};
        if (stat(name, &status) == 0) files.emplace_back(name);
    }
    return files;
}

// The library's design of every gain set the run sends, and what is wrong with it.
std::vector<int> check_gain_sets(const Library &library, const Options &options, uint32_t rate) {
    // Another effect library may not export the equaliser: then there is nothing to read.
    if (!library.has_symbol("_Z19stereo_eq_set_gainsPvPf")) return {};
    // Designed at the effect's rate and for the chosen device, as in the run itself. Timed gain
    // sets are examined for warnings only.
    const LibraryDesign design = design_with_library(library, options.gains, rate, options.device);
    warn_about_design(design, "--gains");
    for (const TimedGains &change : options.gains_at)
        warn_about_design(design_with_library(library, change.gains, rate, options.device),
                          "--gains-at " + seconds_text(change.seconds));
    // The bands of the initial --gains alone; those of later --gains-at sets do not reach the
    // report's list.
    return switched_off_bands(design);
}

// One stretch with the effect switched off, in frames of the effect's stream: DISABLE went out
// before the block at `from`; its tail (the blocks process answered 0 for) lasted `tail_frames`
// in `tail_blocks`; from `passed_through` on process answered -ENODATA, the input passed
// through; ENABLE went out before the block at `to`.
struct OffStretch {
    // The switch as given, such as "--disable-at 2.5", for messages and the report.
    std::string option;
    uint64_t from = 0;
    uint64_t tail_frames = 0;
    uint64_t tail_blocks = 0;
    // Stays empty when an ENABLE or the end of the stream cuts the tail short.
    std::optional<uint64_t> passed_through;
    // Empty while the effect is off, and so also in the report when it was not switched on again.
    std::optional<uint64_t> to;
};

// Time spent on the process calls, by the steady clock. Loading the host buffers, reading the
// results back and resampling are left out. In a tail it runs from handing out the block to
// getting its result.
struct Timing {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds max{0};
    uint64_t blocks = 0;

    double mean_us() const {
        // Zero for a stream without blocks, where there is no mean to take.
        return blocks ? std::chrono::duration<double, std::micro>(total).count() /
                            static_cast<double>(blocks)
                      : 0.0;
    }
    double max_us() const { return std::chrono::duration<double, std::micro>(max).count(); }
};

// What the JSON report says of one file, so that IN and OUT are written by the same code.
struct FileFacts {
    std::string name;
    uint64_t frames;
    int channels;
    uint32_t rate;
    FileFormat format;
};

nlohmann::ordered_json file_json(const FileFacts &file) {
    return {{"path", file.name},
            {"frames", file.frames},
            {"seconds", static_cast<double>(file.frames) / file.rate},
            {"channels", file.channels},
            {"rate", file.rate},
            {"container", container_name(file.format.container)},
            {"sample_type", sample_type_name(file.format.sample_type)}};
}

nlohmann::ordered_json level_json(const LevelMeter &meter) {
    // Null when the meter saw no finite sample, because the zero in peak would otherwise pass for
    // silence.
    const auto level = [&](double value) {
        return meter.finite ? nlohmann::ordered_json(LevelMeter::db(value))
                            : nlohmann::ordered_json();
    };
    return {{"peak_dbfs", level(meter.peak)},
            {"rms_dbfs", level(meter.rms())},
            {"non_finite_samples", meter.non_finite}};
}

// The options, in the groups the help shows them in.
void declare_options(CLI::App &command, Options &o) {
    // The callbacks below keep a reference to o, so it must stay alive until parsing is over;
    // declare_process sees to that with a shared pointer.
    add_positional(command, "IN", o.input, "the audio file to read ('-': standard input)");
    add_positional(command, "OUT", o.output, "the file to write ('-': standard output)");

    // The group applies to the options added after this call, so an option's place in this
    // function decides the heading it is shown under.
    command.option_defaults()->group("Effect");
    add_value(command, "--gains", "g0,...,g9", kGainsHelp,
              [&o](const std::string &text) { o.gains = parse_gains(text, "--gains"); });
    add_value(command, "--device", "NAME|MASK", kDeviceHelp,
              [&o](const std::string &text) { o.device = parse_device(text); });
    add_value(command, "--mode", "N",
              "audio mode (default 0, normal); in any other mode the effect passes the audio "
              "through",
              [&o](const std::string &text) {
                  // The range is exactly that of int32_t, so the cast loses nothing.
                  o.mode =
                      static_cast<int32_t>(parse_integer(text, "--mode", INT32_MIN, INT32_MAX));
              });
    add_repeated(command, "--gains-at", "TIME:g0,...,g9",
                 "change the gains at TIME (repeatable; TIME:@FILE too); the effect cross-fades",
                 [&o](const std::string &text) { o.gains_at.push_back(parse_timed_gains(text)); });
    add_repeated(
        command, "--pause-at", "TIME",
        "send the pause request at TIME (repeatable): the effect fades out, stays silent "
        "for three blocks and fades back in",
        [&o](const std::string &text) { o.pause_at.push_back(parse_seconds(text, "--pause-at")); });
    add_repeated(command, "--disable-at", "TIME",
                 "switch the effect off at TIME (repeatable; EFFECT_CMD_DISABLE): it fades to the "
                 "unprocessed signal over 10 ms, its tail, then passes the audio through",
                 [&o](const std::string &text) {
                     o.disable_at.push_back(parse_seconds(text, "--disable-at"));
                 });
    add_repeated(command, "--enable-at", "TIME",
                 "switch the effect back on at TIME (repeatable, each after a --disable-at; "
                 "EFFECT_CMD_ENABLE): it fades in after its 2.5 ms look-ahead",
                 [&o](const std::string &text) {
                     o.enable_at.push_back(parse_seconds(text, "--enable-at"));
                 });
    add_value(command, "--dump-dir", "DIR",
              "switch the effect's PCM dumps on, into DIR (created, with its parents, if missing)",
              [&o](const std::string &text) {
                  // Trailing slashes go, so that the dump names are joined with a single one:
                  // "dumps//" becomes "dumps". A lone "/" is kept, since it names the root
                  // directory.
                  o.dump_dir = text;
                  while (o.dump_dir.size() > 1 && o.dump_dir.back() == '/') o.dump_dir.pop_back();
                  if (o.dump_dir.empty()) throw UsageError("--dump-dir needs a directory");
              });

    command.option_defaults()->group("Stream");
    add_value(command, "--rate", "HZ",
              "the rate the effect runs at, 44100 to 96000 (default: IN's rate when it is in that "
              "range, otherwise 48000); IN is resampled to it with libsoxr (high quality), as the "
              "platform resamples to its mixer rate",
              [&o](const std::string &text) {
                  // The lower bound keeps 0 out, which is free to stand for "not given".
                  o.rate = static_cast<uint32_t>(
                      parse_integer(text, "--rate", kMinSupportedRate, kMaxSupportedRate));
              });
    add_value(command, "--format", "F",
              "sample format of the host buffers: float (default), s16, q8_23, s32",
              [&o](const std::string &text) { o.format = parse_host_format(text); });
    add_value(command, "--block", "FRAMES",
              "frames per process call (default 960, 20 ms at 48 kHz)",
              [&o](const std::string &text) {
                  // At least one frame, because play takes a pull of zero frames as the end of the
                  // stream.
                  o.block_frames =
                      static_cast<uint32_t>(parse_integer(text, "--block", 1, kMaxBlockFrames));
              });
    add_switch(command, "--accumulate", o.accumulate,
               "output access mode accumulate: the effect adds its output onto the output "
               "buffer, which the host clears before every block");
    add_switch(command, "--downmix", o.downmix,
               "mix 3 to 8 channels down to stereo: centre and surrounds at -3 dB into front left "
               "and right, LFE dropped (a mono IN is always played on both sides)");

    command.option_defaults()->group("Files");
    add_value(command, "--channels", "N",
              "OUT's channels, 1 or 2 (default: 1 for a mono IN, else 2); 1 writes the mean of "
              "the two sides",
              [&o](const std::string &text) {
                  o.channels = static_cast<int>(parse_integer(text, "--channels", 1, 2));
              });
    command.add_flag_callback(
        "--upmix", [&o] { o.channels = 2; }, "the same as --channels 2 (kept for earlier scripts)");
    add_value(command, "--output-rate", "HZ",
              "OUT's sampling rate (default: IN's); resampled with libsoxr",
              [&o](const std::string &text) { o.output_rate = parse_rate(text, "--output-rate"); });
    // Kept as text: whether the container suits the sample type, channels and rate can be judged
    // only once IN is open, in output_format.
    add_value(command, "--container", "NAME", kContainerHelp,
              [&o](const std::string &text) { o.container = text; });
    add_value(command, "--sample-type", "TYPE",
              "OUT's sample type: u8, s8, s16, s24, s32, float, double, vorbis, ... (default: "
              "IN's, or the nearest the container can hold)",
              [&o](const std::string &text) { o.sample_type = text; });
    add_switch(command, "--force", o.force,
               "replace OUT if it is a file (a device or a FIFO is written in place without it; a "
               "symlink is followed); OUT is never IN");
    add_library_options(command, o.library, o.verbose);

    command.option_defaults()->group("Messages");
    add_switch(command, "--json", o.json,
               "the summary as one JSON object, with every note and warning in it (on stdout, or "
               "stderr when OUT is '-')");
}

// The rates and channels of a run: the file's, the effect's and the output's.
struct Rates {
    // IN's rate, at which file_frames_ is counted.
    uint32_t file;
    // The rate of the blocks, the events and frames_done_.
    uint32_t effect;
    uint32_t output;
    int output_channels;
};

// Resolves the zeros in Options against the opened file. A mono IN at 22050 Hz without options
// gives the effect 48000 Hz, OUT 22050 Hz and one channel; a six-channel IN at 44100 Hz gives
// 44100 Hz throughout and two channels.
Rates choose_rates(const Options &options, const AudioReader &reader) {
    const auto file = static_cast<uint32_t>(reader.info().samplerate);
    const bool supported = file >= kMinSupportedRate && file <= kMaxSupportedRate;
    const int channels = reader.info().channels;
    return {file,
            options.rate ? options.rate
            : supported  ? file
                         : kFallbackRate,
            options.output_rate ? options.output_rate : file,
            options.channels ? options.channels : (channels == 1 ? 1 : 2)};
}

// Runs while ProcessRun's members are being built, before output_ is, so a refusal here comes
// before OUT is opened.
FileFormat output_format(const Options &options, const AudioReader &reader, const Rates &rates) {
    // What OUT is decides first: no point choosing a layout for a directory.
    refuse_input_as_output(options.input, options.output);
    // OutputFile repeats this check on opening; here it makes the refusal come ahead of any
    // complaint about formats.
    check_output_allowed(options.output, options.force);
    // Standard output has no name to take a container from: WAV unless told otherwise.
    const std::string container =
        options.container.empty() && options.output == "-" ? "wav" : options.container;
    // An empty container leaves the choice to the rules for OUT's name. The channels and rate
    // passed are those of OUT, not IN's.
    return choose_output_format(reader.format(), options.output, container, options.sample_type,
                                rates.output_channels, static_cast<int>(rates.output));
}

// One run of `process`, in its three stages: the constructor sets the stream, the output and
// the effect up as the framework would; play() drives the blocks through; report() says what
// happened.
class ProcessRun {
public:
    // Can throw from any of its members' initialisers. Those already built are then destroyed in
    // reverse order, and as commit is called only from finish, OUT does not take its name.
    explicit ProcessRun(const Options &options);
    // Runs once, to the end of the stream, and commits OUT.
    void play();
    // Needs play to have returned: the status, the dumps and the count of file frames are filled
    // in by finish.
    void report() const;

private:
    // Sends the commands due before the next block up to a switch, which it gives unsent.
    const Event *send_due_events();
    void switch_effect(const Event &event, Progress &progress);
    void play_tail(Progress &progress);
    void load_block(std::size_t frames);
    void check_result(int32_t result, int32_t expected) const;
    void store_block(std::size_t frames, std::chrono::nanoseconds elapsed);
    void process_block(std::size_t frames);
    void finish();
    void warn_at_end() const;
    nlohmann::ordered_json json_report() const;
    nlohmann::ordered_json off_json() const;
    std::string off_text(const OffStretch &stretch) const;
    void print_summary(std::FILE *summary) const;
    // The mean process time as a share of the block's duration: 100 us for 960 frames at 48000 Hz,
    // which last 20000 us, is 0.5 %.
    double real_time_percent() const {
        return 100.0 * timing_.mean_us() * rates_.effect / (1.0e6 * options_.block_frames);
    }

    // A reference, so the Options must outlive the run; run_process holds them for the whole of
    // it.
    const Options &options_;
    // Members are initialised in the order they are declared, and later ones use earlier ones:
    // rates_ needs reader_, events_ needs rates_ and total_frames_, writer_ needs output_ and
    // out_format_. Reordering them would let an initialiser read a member that is not yet built.
    AudioReader reader_;
    ChannelPlan plan_;
    Rates rates_;
    // IN's length converted to the effect's rate; 0 when it is not known before reading.
    uint64_t total_frames_;
    std::vector<Event> events_;
    FileFormat out_format_;
    OutputFile output_;
    AudioWriter writer_;
    // Declared before effect_, so that the effect is destroyed while its library object still
    // exists.
    Library library_;
    std::vector<int> switched_off_;
    Effect effect_;
    EffectSource source_;
    EffectSink sink_;
    // Two samples per frame, 1920 for a block of 960. It is used in turn for the input pulled from
    // the source, the input as the host buffer held it, and the effect's output.
    std::vector<double> stereo_;
    tesk::host::SampleBuffer host_in_;
    tesk::host::SampleBuffer host_out_;
    // Decides which result process_block expects. True from the start because the constructor
    // enables the effect; a disable clears it only after the tail.
    bool enabled_ = true;
    // Set when the source runs dry inside a tail, so that play stops without pulling again.
    bool ended_ = false;
    // The last entry is the stretch in progress while the effect is off.
    std::vector<OffStretch> off_;

    LevelMeter level_in_;
    LevelMeter level_out_;
    Timing timing_;
    // Frames of real audio at the effect's rate, without the padding of the last block. Between
    // blocks it is the position of the next one, which the events are compared with.
    uint64_t frames_done_ = 0;
    // The first event not yet sent; whatever remains from here at the end is reported as not sent.
    std::size_t next_event_ = 0;
    // Frames read at IN's rate, which can be fewer than the header promised.
    uint64_t file_frames_ = 0;
    std::string status_;
    std::vector<std::string> dumps_;
};

// The initialisers are ordered so that mistakes show early: the schedule and the output format are
// checked before OUT is opened, and the library is loaded after that. The body then brings the
// effect to the state in which the first block can be processed.
ProcessRun::ProcessRun(const Options &options)
    : options_(options),
      reader_(options.input),
      plan_(plan_channels(reader_, options.downmix)),
      rates_(choose_rates(options, reader_)),
      total_frames_(frames_at_rate(reader_.frames(), rates_.file, rates_.effect)),
      events_(schedule(options, rates_.effect, total_frames_, reader_.name())),
      out_format_(output_format(options, reader_, rates_)),
      output_(options.output, options.force),
      writer_(output_, out_format_, rates_.output_channels, static_cast<int>(rates_.output),
              reader_.tags()),
      library_(options.library),
      switched_off_(check_gain_sets(library_, options, rates_.effect)),
      effect_(library_, kSessionId),
      source_(reader_, plan_, rates_.effect),
      sink_(writer_, rates_.output_channels, rates_.effect, rates_.output),
      stereo_(options.block_frames * 2),
      host_in_(options.format, options.block_frames),
      host_out_(options.format, options.block_frames) {
    if (options.mode != 0)
        warn("--mode " + std::to_string(options.mode) +
             ": the effect processes only in the normal audio mode (0); the audio passes through");
    // What is dropped depends on the container and on whether the header is streamed, so it can be
    // asked only once the writer exists.
    if (!writer_.dropped_tags().empty()) {
        std::string dropped;
        for (const std::string &tag : writer_.dropped_tags())
            dropped += (dropped.empty() ? "" : ", ") + tag;
        note(output_.name() + ": " +
             (writer_.streamed_header() ? std::string("a WAV streamed to a pipe")
                                        : container_name(out_format_.container) + " files") +
             " do not keep these tags of IN: " + dropped);
    }
    if (writer_.staged())
        note(output_.name() + " cannot seek and " + container_name(out_format_.container) +
             " completes its header at the end: the output comes when it is complete (wav, au "
             "and ogg stream as they go)");
    // Has to come before set_config, since the effect looks at these variables when it is
    // configured.
    if (!options.dump_dir.empty()) prepare_dump_dir(options.dump_dir);

    const StreamConfig stream{rates_.effect, options.format, options.accumulate,
                              options.block_frames};
    // Enabling comes last, so that the first block already runs with the stream's format, the
    // device, the mode and the gains in place.
    effect_.init();
    effect_.set_config(stream);
    effect_.set_device(options.device);
    effect_.set_audio_mode(options.mode);
    effect_.set_gains(options.gains);
    effect_.enable();
}

const Event *ProcessRun::send_due_events() {
    // An event goes out before the first block that starts at or after its frame. With blocks of
    // 960, an event at frame 1000 waits while frames_done_ is 0 and 960, and is sent at 1920.
    for (; next_event_ < events_.size() && events_[next_event_].frame <= frames_done_;
         ++next_event_) {
        const Event &event = events_[next_event_];
        switch (event.kind) {
            case Event::Kind::Pause: effect_.request_pause(); break;
            case Event::Kind::Gains: effect_.set_gains(event.gains); break;
            case Event::Kind::Disable:
            // Returns without moving next_event_, so the switch stays due until switch_effect
            // takes it. That lets play_tail notice an ENABLE and leave it for play to find again.
            // The pointer stays valid because events_ is not changed after construction.
            case Event::Kind::Enable: return &event;
        }
    }
    return nullptr;
}

void ProcessRun::switch_effect(const Event &event, Progress &progress) {
    // Stepped over before anything else: play_tail asks for due events itself and would otherwise
    // meet this same DISABLE and take it for an ENABLE.
    ++next_event_;
    if (event.kind == Event::Kind::Enable) {
        effect_.enable();
        enabled_ = true;
        // There is a stretch to close because schedule lets an enable through only after a
        // disable.
        off_.back().to = frames_done_;
        return;
    }
    OffStretch stretch;
    stretch.option = event.option;
    stretch.from = frames_done_;
    // Added before the tail is played, since play_tail and check_result reach it through
    // off_.back().
    off_.push_back(stretch);
    play_tail(progress);
}

// DISABLE, then the stream's own blocks through the effect for as long as it plays its tail (it
// answers 0), the first block it passes through (-ENODATA) included, as the audio server does.
// An ENABLE due or the stream's end cuts the tail short; its commands go out between the blocks.
void ProcessRun::play_tail(Progress &progress) {
    // Stays valid through the tail: a switch that falls due there is only noticed, so nothing is
    // added to off_ meanwhile.
    OffStretch &stretch = off_.back();
    std::size_t frames = 0;
    bool enable_due = false;
    std::chrono::steady_clock::time_point start;
    // Gives the tail its next block; an empty one ends it. Due commands are looked at before the
    // source is read, because a block pulled and then abandoned for an ENABLE would be missing
    // from OUT.
    const auto next = [&]() -> tesk::host::TailBlock {
        // After a DISABLE the next switch can only be an ENABLE, by the alternation schedule
        // enforces. Pauses and gain changes due are sent on the way.
        enable_due = send_due_events() != nullptr;
        if (enable_due) return {};
        frames = source_.pull(stereo_, options_.block_frames);
        // Also reached when the DISABLE falls due just after the last block: the stretch is then
        // recorded with a tail of no blocks.
        ended_ = frames == 0;
        if (ended_) return {};
        load_block(frames);
        start = std::chrono::steady_clock::now();
        // The effect gets a full block even when fewer frames were pulled; frames remembers how
        // many of them are real.
        return {host_in_.data(), host_out_.data(), options_.block_frames};
    };
    // Takes the result of the block that next handed out, using the frames and start time it left
    // behind. The block is stored in both cases, since a passed-through block belongs to OUT as
    // well.
    const auto played = [&](const tesk::host::TailBlock &, int32_t result) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Inside the tail both 0 and -ENODATA are valid; any other answer is a failure.
        if (result != -ENODATA) check_result(result, 0);
        if (result == -ENODATA) {
            // Noted before store_block moves frames_done_ on, so it is the first frame of the
            // passed-through block.
            stretch.passed_through = frames_done_;
        } else {
            stretch.tail_frames += frames;
            ++stretch.tail_blocks;
        }
        store_block(frames, elapsed);
        progress.update(static_cast<double>(frames_done_) / rates_.effect);
    };
    tesk::host::TailFeedOf feed(next, played);
    const tesk::host::Tail tail = effect_.disable_with_tail(feed);
    // Cleared only now, because the blocks of the tail may still answer 0; from here on
    // process_block expects -ENODATA.
    enabled_ = false;
    // An unfinished tail is normal when an ENABLE was due or the stream ended. Without either, the
    // effect went on answering 0 up to the limit, which is an error.
    if (!tail.finished() && !enable_due && !ended_)
        throw Failure("the effect's tail did not end within " + std::to_string(tail.frames) +
                      " frames after " + stretch.option + " (process kept answering 0)");
}

void ProcessRun::load_block(std::size_t frames) {
    // Only the frames just pulled are passed on, because the rest of stereo_ still holds samples
    // of an earlier block.
    host_in_.load(std::span<const double>(stereo_).first(frames * 2));
    // In accumulate mode the effect adds to what the buffer holds, so the previous block's output
    // would be heard again without this.
    if (options_.accumulate) host_out_.clear();
}

// Switched on, every block must answer 0; switched off, after the tail, -ENODATA: the input
// passed through.
void ProcessRun::check_result(int32_t result, int32_t expected) const {
    if (result == expected) return;
    // Blocks are numbered from 0 here: store_block counts a block only after its result has been
    // accepted.
    std::string text = "the effect's process entry returned " + std::to_string(result) +
                       " at block " + std::to_string(timing_.blocks);
    // A stretch is sure to exist, since enabled_ is cleared only after switch_effect has added
    // one.
    if (!enabled_) text += " while switched off (" + off_.back().option + "), not -61 (ENODATA)";
    throw Failure(text);
}

void ProcessRun::store_block(std::size_t frames, std::chrono::nanoseconds elapsed) {
    timing_.total += elapsed;
    timing_.max = std::max<std::chrono::nanoseconds>(timing_.max, elapsed);
    // Limited to the real frames, so the silence that pads the last block is neither measured nor
    // written.
    const std::span<double> samples(stereo_.data(), frames * 2);
    // The input is read back from the host buffer, so its level is that of the samples in the host
    // format, after any rounding to s16 for example. The output then overwrites the same memory,
    // so the input must be measured first and the sink fed last.
    host_in_.store(samples);
    level_in_.add(samples);
    host_out_.store(samples);
    level_out_.add(samples);
    sink_.push(samples, frames);
    // Moved on only when the block is complete; the next check for due events depends on it.
    frames_done_ += frames;
    ++timing_.blocks;
}

// The ordinary path of a block, switched on or passed through after a tail; blocks within a tail
// go through play_tail. The two share load_block and store_block, so levels, timing and output are
// counted alike.
void ProcessRun::process_block(std::size_t frames) {
    load_block(frames);
    audio_buffer_t in = host_in_.audio_buffer();
    audio_buffer_t out = host_out_.audio_buffer();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = effect_.process(in, out);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The answer is checked before the block is stored, so a failed block is not measured or
    // written.
    check_result(result, enabled_ ? 0 : -ENODATA);
    store_block(frames, elapsed);
}

void ProcessRun::play() {
    Progress progress(static_cast<double>(total_frames_) / rates_.effect, kProgressAfterSeconds,
                      !quiet() && !options_.json);
    while (!ended_) {
        // One switch is handled per turn, then the loop starts again: the tail may have ended the
        // stream, or another command may be due before the same block.
        if (const Event *due = send_due_events()) {
            switch_effect(*due, progress);
            continue;
        }
        const std::size_t got = source_.pull(stereo_, options_.block_frames);
        // Due events were sent just before this pull, so a command whose time lies within the last
        // block has still gone out by now.
        if (got == 0) break;
        process_block(got);
        progress.update(static_cast<double>(frames_done_) / rates_.effect);
    }
    progress.finish();
    finish();
}

// The order matters: the sink is drained before the writer closes, and the writer closes before
// the output is committed. If a step up to the commit throws, the commit is not reached.
void ProcessRun::finish() {
    file_frames_ = source_.file_frames_read();
    // Given the exact length OUT should have, worked out from the frames really read: 44100 frames
    // at 44100 Hz make 48000 at 48000 Hz. The padding of the last block and the resamplers' own
    // rounding therefore do not change the duration.
    sink_.finish(frames_at_rate(file_frames_, rates_.file, rates_.output));
    // Read before the closing disable, so that the text describes the effect as the stream left
    // it.
    status_ = effect_.status();
    // The stream has ended: no block is left to play a tail with.
    if (enabled_) effect_.disable();
    writer_.close();
    output_.commit();
    if (!options_.dump_dir.empty())
        dumps_ = dump_files(options_.dump_dir, effect_.handle(), rates_.effect);
    // Left to the end, when the counts of frames, clipped samples and dumps are final.
    warn_at_end();
}

void ProcessRun::warn_at_end() const {
    // The length may be known from two places, and the larger counts as the promise. With 1000
    // frames promised and 800 read, promise is filled in; when all were read it stays empty and no
    // warning about the length follows.
    const uint64_t promised = std::max(reader_.promised_frames(), reader_.frames());
    const std::string read = std::to_string(file_frames_);
    const std::string promise = promised > file_frames_
                                    ? "the header promises " + std::to_string(promised) + " frames"
                                    : "";
    // A decoding error goes first and carries the missing frames in its brackets, so that one
    // fault does not produce two warnings.
    if (!reader_.decode_error().empty())
        warn(reader_.name() + ": cannot decode past frame " + read + " (" + reader_.decode_error() +
             (promise.empty() ? "" : "; " + promise) + "); the " + read +
             " decoded were processed");
    else if (!promise.empty())
        warn(reader_.name() + ": premature end of file: " + promise + ", the file holds " + read +
             "; the " + read + " read were processed");
    // The count for IN comes from the source and the one for the output from the meter, which sees
    // the effect's stereo stream and not the channels of OUT.
    if (const uint64_t odd = source_.non_finite_read())
        warn(reader_.name() + ": " + std::to_string(odd) +
             " samples are not numbers (NaN or infinity) and have no level; " +
             std::to_string(level_out_.non_finite) +
             " samples of the effect's output are not either" +
             (writer_.saturates() && level_out_.non_finite ? " (written as silence or full scale)"
                                                           : ""));
    if (const uint64_t clipped = writer_.clipped()) {
        const std::string type = sample_type_name(out_format_.sample_type);
        // Types that saturate have already lost the peaks; the others still hold them, so the
        // wording differs.
        warn(output_.name() + ": " + std::to_string(clipped) +
             (writer_.saturates()
                  ? " samples clipped: beyond full scale, " + type + " holds them at its limits"
                  : " samples beyond full scale (+-1.0): " + type +
                        " keeps them, but they clip when played or converted to integer PCM"));
    }
    // Reached when the length was unknown beforehand or IN proved shorter than promised, as
    // schedule refuses other late times. An example is --pause-at 10 on a piped stream that ends
    // after 8 seconds.
    for (std::size_t i = next_event_; i < events_.size(); ++i)
        warn(events_[i].option + ": past the end of " + reader_.name() + "; not sent");
    if (!options_.dump_dir.empty() && dumps_.empty())
        warn("the effect wrote no PCM dumps into " + options_.dump_dir);
}

// Frames of the effect's stream as seconds, and null for a time that never came.
nlohmann::ordered_json ProcessRun::off_json() const {
    // At the effect's rate: frame 72000 at 48000 Hz is 1.5 seconds.
    const auto seconds = [&](std::optional<uint64_t> frame) {
        return frame ? nlohmann::ordered_json(static_cast<double>(*frame) / rates_.effect)
                     : nlohmann::ordered_json();
    };
    const auto frame = [](std::optional<uint64_t> at) {
        return at ? nlohmann::ordered_json(*at) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json stretches = nlohmann::ordered_json::array();
    for (const OffStretch &stretch : off_)
        stretches.push_back({{"option", stretch.option},
                             {"from_frame", stretch.from},
                             {"from_seconds", seconds(stretch.from)},
                             {"tail_frames", stretch.tail_frames},
                             {"tail_blocks", stretch.tail_blocks},
                             {"passed_through_from_frame", frame(stretch.passed_through)},
                             {"passed_through_from_seconds", seconds(stretch.passed_through)},
                             {"to_frame", frame(stretch.to)},
                             {"to_seconds", seconds(stretch.to)}});
    return stretches;
}

// One stretch as a line of the summary. Switched off at frame 48000 of a 48000 Hz stream, with one
// tail block of 960, it reads "off from 1.000 s to the end (--disable-at 1): tail 960 frames in 1
// block, passed through from 1.020 s".
std::string ProcessRun::off_text(const OffStretch &stretch) const {
    const auto time = [&](uint64_t frame) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / rates_.effect);
        return std::string(text);
    };
    std::string text = "off from " + time(stretch.from) + " to " +
                       (stretch.to ? time(*stretch.to) : std::string("the end")) + " (" +
                       stretch.option + "): tail " + std::to_string(stretch.tail_frames) +
                       " frames in " + std::to_string(stretch.tail_blocks) + " block" +
                       (stretch.tail_blocks == 1 ? "" : "s");
    // Without a pass-through the tail was cut short, and whether an ENABLE was recorded tells
    // which of the two causes it was.
    if (stretch.passed_through)
        text += ", passed through from " + time(*stretch.passed_through);
    else
        text += stretch.to ? ", switched on again before it ended" : ", the stream ended first";
    return text;
}

// Gathers what play and finish left behind. The key order is kept by ordered_json, so scripts and
// readers see the fields in the order written here.
nlohmann::ordered_json ProcessRun::json_report() const {
    const FileFacts in_facts{reader_.name(), file_frames_, reader_.info().channels, rates_.file,
                             reader_.format()};
    // Frames as the sink wrote them at OUT's rate, which differ in number from IN's when the rates
    // differ.
    const FileFacts out_facts{output_.name(), sink_.frames_written(), rates_.output_channels,
                              rates_.output, out_format_};
    // The same comparison as in warn_at_end, so the field is null exactly when no frames are
    // missing.
    const uint64_t promised = std::max(reader_.promised_frames(), reader_.frames());
    nlohmann::ordered_json gains = nlohmann::ordered_json::array();
    for (const float gain : options_.gains) gains.push_back(gain);
    nlohmann::ordered_json off = nlohmann::ordered_json::array();
    // Band numbers are turned into their centre frequencies, which mean something without knowing
    // the library's band order.
    for (const int band : switched_off_)
        off.push_back(tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)]);
    return {{"input", file_json(in_facts)},
            {"input_promised_frames",
             promised > file_frames_ ? nlohmann::ordered_json(promised) : nlohmann::ordered_json()},
            {"channels_in", plan_.description},
            {"effect",
             {{"rate", rates_.effect},
              {"resampled", rates_.effect != rates_.file},
              {"format", format_name(options_.format)},
              {"access", options_.accumulate ? "accumulate" : "replace"},
              {"device", device_name(options_.device)},
              {"device_mask", options_.device},
              {"mode", options_.mode},
              {"gains_db", gains},
              {"bands_switched_off_hz", off},
              {"block_frames", options_.block_frames},
              {"blocks", timing_.blocks},
              {"frames", frames_done_},
              {"status", status_},
              {"switched_off", off_json()},
              {"level_in", level_json(level_in_)},
              {"level_out", level_json(level_out_)},
              {"process_us_mean", timing_.mean_us()},
              {"process_us_max", timing_.max_us()},
              {"real_time_percent", real_time_percent()}}},
            {"output", file_json(out_facts)},
            {"output_clipped_samples", writer_.clipped()},
            {"dumps", dumps_},
            {"notes", notes_given()},
            {"warnings", warnings_given()}};
}

void ProcessRun::print_summary(std::FILE *summary) const {
    // 960 frames at 48000 Hz are 20 ms, the time a process call has before it falls behind
    // playback.
    const double block_ms = 1000.0 * options_.block_frames / rates_.effect;
    const int channels = reader_.info().channels;
    const int out_channels = rates_.output_channels;
    std::fprintf(summary, "status:  %s\n", status_.c_str());
    std::fprintf(summary,
                 "frames:  %llu in %llu blocks of %u (%.3f s at %u Hz, %s, %s, device %s)\n",
                 static_cast<unsigned long long>(frames_done_),
                 static_cast<unsigned long long>(timing_.blocks), options_.block_frames,
                 static_cast<double>(frames_done_) / rates_.effect, rates_.effect,
                 format_name(options_.format), options_.accumulate ? "accumulate" : "replace",
                 device_name(options_.device).c_str());
    for (const OffStretch &stretch : off_)
        std::fprintf(summary, "effect:  %s\n", off_text(stretch).c_str());
    std::fprintf(summary, "input:   %s\n", level_in_.summary().c_str());
    std::fprintf(summary, "output:  %s\n", level_out_.summary().c_str());
    std::fprintf(summary,
                 "time:    %.1f us mean, %.1f us max per block of %.2f ms: %.3f %% of real time\n",
                 timing_.mean_us(), timing_.max_us(), block_ms, real_time_percent());
    std::fprintf(summary, "read:    %s (%llu frames, %d channel%s at %u Hz: %s)\n",
                 reader_.name().c_str(), static_cast<unsigned long long>(file_frames_), channels,
                 channels == 1 ? "" : "s", rates_.file, plan_.description.c_str());
    // Shown when either conversion took place, into the effect's rate or out of it.
    if (rates_.effect != rates_.file || rates_.output != rates_.effect)
        std::fprintf(summary,
                     "rate:    %u Hz in, the effect at %u Hz, %u Hz out (libsoxr, high quality)\n",
                     rates_.file, rates_.effect, rates_.output);
    for (const std::string &file : dumps_) std::fprintf(summary, "dump:    %s\n", file.c_str());
    std::fprintf(summary, "wrote:   %s (%s, %s, %d channel%s at %u Hz)\n", output_.name().c_str(),
                 container_name(out_format_.container).c_str(),
                 sample_type_name(out_format_.sample_type).c_str(), out_channels,
                 out_channels == 1 ? "" : "s", rates_.output);
}

void ProcessRun::report() const {
    // With the audio on standard output, the summary goes to stderr.
    std::FILE *summary = output_.is_stdout() ? stderr : stdout;
    // JSON was asked for explicitly, so it is printed even in quiet mode; the plain summary is
    // not.
    if (options_.json)
        std::fprintf(summary, "%s\n", json_report().dump(2).c_str());
    else if (!quiet())
        print_summary(summary);
}

int run_process(const Options &options) {
    // The positionals are checked here, so a missing one leaves its string empty and ends as a
    // usage error.
    if (options.input.empty() || options.output.empty())
        throw UsageError("needs an input file IN and an output file OUT");
    // Before the run is built, because the constructor already gives notes and warnings that the
    // JSON has to contain.
    if (options.json) collect_messages();
    // The JSON on stderr is all that goes there: the library's own log lines too stay away,
    // unless asked for.
    if (options.json && options.output == "-" && !options.verbose)
        setenv("ANDROID_LOG_TAGS", "*:s", 1);
    // Set before ProcessRun loads the library.
    configure_library_log(options.verbose);
    // The stages must run in this order. A failure in any of them leaves as an exception, so 0 is
    // returned only after a complete run and its report.
    ProcessRun run(options);
    run.play();
    run.report();
    return 0;
}

}  // namespace

// Registers the subcommand and returns what runs it. Parsing fills the options in between, so the
// runner must not be called before the command line has been parsed.
CommandRunner declare_process(CLI::App &root) {
    CLI::App &command = add_command(
        root, "process", "run an audio file through the effect ('-' reads stdin, writes stdout)",
        "IN OUT [options]", kDescription, kFooter);
    // Shared, because the options are needed after this function returns: the parse callbacks
    // refer to the object by plain reference, and the copy of the pointer in the returned runner
    // is what keeps it alive. The runner must therefore be held until parsing is done.
    auto options = std::make_shared<Options>();
    declare_options(command, *options);
    return [options] { return run_process(*options); };
}

}  // namespace tesk_tool
