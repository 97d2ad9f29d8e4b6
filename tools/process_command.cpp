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
#include <optional>
#include <string>
#include <vector>

#include "audio_path.h"
#include "channel_mix.h"
#include "cli.h"
#include "commands.h"
#include "effect_host.h"
#include "host_buffer.h"
#include "library_design.h"
#include "output_file.h"
#include "progress.h"
#include "resampler.h"
#include "sound_file.h"

#include "eq/band_design.h"

namespace tesk_tool {

namespace {

// The defaults and ranges are written out as plain text here, so a change to kDefaultBlockFrames,
// kDefaultDevice, kFallbackRate or the accepted options has to be repeated in it.
constexpr const char *kHelp = R"(Usage: tesk-eq process IN OUT [options]

Runs IN through libtesk_eq.so the way the Android audio framework drives the effect, and writes
OUT. The effect is created, configured for the stream's sampling rate in stereo, told the output
device and the audio mode, given the gains and enabled; the audio then goes through its process
entry in blocks. OUT keeps IN's container, sample type, channels and rate unless an option (or
OUT's extension) says otherwise, and IN's tags (title, artist, album, ...). At the end the
effect's status text and a summary are printed. IN '-' reads standard input; OUT '-' writes
standard output (WAV unless --container says otherwise; the summary then goes to stderr).

Effect:
  --gains g0,...,g9       band gains in dB, 31 Hz first, 16 kHz last (default: all 0, which
                          leaves the audio untouched); bands 31 63 125 250 500 1k 2k 4k 8k 16k
                          Hz, separated by commas or spaces; a gain of 0 switches its band off.
                          @FILE reads the ten from a file (one line, '#' comments). The design
                          is made and tested for -24 to +24 dB: outside that a warning is given,
                          and a band the library cannot design is switched off (a warning says
                          which)
  --device NAME|MASK      output device: speaker, headset, headphone (default), earpiece, or a
                          mask such as 0x8; on the speaker alone the 31 and 63 Hz bands stay flat
  --mode N                audio mode (default 0, normal); in any other mode the effect passes
                          the audio through
  --gains-at S:g0,...,g9  change the gains at S seconds (repeatable; S:@FILE too); the effect
                          cross-fades
  --pause-at S            send the pause request at S seconds (repeatable): the effect fades
                          out, stays silent for three blocks and fades back in
  --dump-dir DIR          switch the effect's PCM dumps on, into DIR (created, with its parents,
                          if missing)

Stream:
  --rate HZ               the rate the effect runs at, 44100 to 96000 (default: IN's rate when
                          it is in that range, otherwise 48000); IN is resampled to it with
                          libsoxr (high quality), as the platform resamples to its mixer rate
  --format F              sample format of the host buffers: float (default), s16, q8_23, s32
  --block FRAMES          frames per process call (default 960, 20 ms at 48 kHz)
  --accumulate            output access mode accumulate: the effect adds its output onto the
                          output buffer, which the host clears before every block
  --downmix               mix 3 to 8 channels down to stereo: centre and surrounds at -3 dB into
                          front left and right, LFE dropped (a mono IN is always played on both
                          sides)

Files:
  --channels N            OUT's channels, 1 or 2 (default: 1 for a mono IN, else 2); 1 writes
                          the mean of the two sides
  --upmix                 the same as --channels 2 (kept for earlier scripts)
  --output-rate HZ        OUT's sampling rate (default: IN's); resampled with libsoxr
  --container NAME        OUT's container: wav, wavex, w64, rf64, aiff, caf, flac, ogg, opus,
                          mp3, au (default: IN's, or the one OUT's extension names; WAV for '-')
  --sample-type TYPE      OUT's sample type: u8, s8, s16, s24, s32, float, double, vorbis, ...
                          (default: IN's, or the nearest the container can hold)
  --force                 replace OUT if it is a file (a device or a FIFO is written in place
                          without it; a symlink is followed)
  --library PATH          the effect library (default: libtesk_eq.so beside tesk-eq, or in
                          ../lib from it once installed)

Messages:
  -q, --quiet             no progress bar, summary or notes; warnings and errors only
  --json                  the summary as one JSON object (on stdout, or stderr when OUT is '-')
  -v, --verbose           show the library's log lines (all priorities)
  -h, --help              show this help
  --version               show the version

Commands reach the effect between blocks: a time takes effect from the first block that starts
at or after it. The last block is padded with silence to the full size; OUT has IN's length
(the effect's look-ahead limiter delays the audio by about 2.5 ms). A file whose header promises
more audio than it holds is processed as far as it goes, with a warning.

Exit status: 0 done, 1 failure, 2 usage error; a signal (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE) ends
the run by that signal, with no temporary file left.
)";

constexpr uint32_t kDefaultBlockFrames = 960;
// At this limit the interleaved stereo buffer of doubles in run_process takes 1048576 * 2 * 8
// bytes, 16 MiB, and the two host buffers come on top.
constexpr long long kMaxBlockFrames = 1 << 20;
constexpr uint32_t kDefaultDevice = 0x8;  // wired headphone
constexpr int32_t kSessionId = 0;         // the output mix, where device-wide effects attach
constexpr double kProgressAfterSeconds = 5.0;
constexpr uint32_t kFallbackRate = 48000;  // the usual mixer rate

// The command line as given. A zero rate, output_rate or channels and an empty container mean "not
// chosen"; run_process settles them once it has seen the input.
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
    uint32_t rate = 0;
    uint32_t output_rate = 0;
    bool force = false;
    bool verbose = false;
    bool quiet = false;
    bool json = false;
    std::vector<double> pause_at;
    std::vector<TimedGains> gains_at;
    std::string dump_dir;
    std::string container;
    std::string sample_type;
    std::string library;
};

// Returns nothing when help or the version has been answered, which run_process turns into exit
// status 0. Options and file names may be mixed freely. Repeating an option replaces its earlier
// value, so "--channels 1 --upmix" ends with 2 channels, while --pause-at and --gains-at collect
// their values.
std::optional<Options> parse(std::span<char *const> args) {
    Options options;
    ArgReader reader(args);
    std::vector<std::string> positional;
    while (reader.next()) {
        // "-" alone names standard input or output.
        if (!reader.is_option() || reader.current() == "-") {
            positional.emplace_back(reader.current());
        } else if (reader.answered_help_or_version(kHelp)) {
            return std::nullopt;
        } else if (reader.is("--gains")) {
            options.gains = parse_gains(reader.value(), "--gains");
        } else if (reader.is("--device")) {
            options.device = parse_device(reader.value());
        } else if (reader.is("--mode")) {
            options.mode =
                static_cast<int32_t>(parse_integer(reader.value(), "--mode", INT32_MIN, INT32_MAX));
        } else if (reader.is("--format")) {
            options.format = parse_host_format(reader.value());
        } else if (reader.is("--block")) {
            options.block_frames =
                static_cast<uint32_t>(parse_integer(reader.value(), "--block", 1, kMaxBlockFrames));
        } else if (reader.is("--rate")) {
            options.rate = static_cast<uint32_t>(
                parse_integer(reader.value(), "--rate", kMinSupportedRate, kMaxSupportedRate));
        } else if (reader.is("--output-rate")) {
            options.output_rate = parse_rate(reader.value(), "--output-rate");
        } else if (reader.is("--channels")) {
            options.channels = static_cast<int>(parse_integer(reader.value(), "--channels", 1, 2));
        } else if (reader.is("--accumulate")) {
            reader.refuse_value();
            options.accumulate = true;
        } else if (reader.is("--downmix")) {
            reader.refuse_value();
            options.downmix = true;
        } else if (reader.is("--upmix")) {
            reader.refuse_value();
            options.channels = 2;
        } else if (reader.is("--force")) {
            reader.refuse_value();
            options.force = true;
        } else if (reader.is("--verbose", "-v")) {
            reader.refuse_value();
            options.verbose = true;
        } else if (reader.is("--quiet", "-q")) {
            reader.refuse_value();
            options.quiet = true;
        } else if (reader.is("--json")) {
            reader.refuse_value();
            options.json = true;
        } else if (reader.is("--pause-at")) {
            options.pause_at.push_back(parse_seconds(reader.value(), "--pause-at"));
        } else if (reader.is("--gains-at")) {
            options.gains_at.push_back(parse_timed_gains(reader.value()));
        } else if (reader.is("--dump-dir")) {
            options.dump_dir = reader.value();
            // dump_files adds its own slash after the directory, so "dumps//" is cut to "dumps".
            // The size test keeps "/" itself from becoming empty.
            while (options.dump_dir.size() > 1 && options.dump_dir.back() == '/')
                options.dump_dir.pop_back();
            if (options.dump_dir.empty()) throw UsageError("--dump-dir needs a directory");
        } else if (reader.is("--container")) {
            options.container = reader.value();
        } else if (reader.is("--sample-type")) {
            options.sample_type = reader.value();
        } else if (reader.is("--library")) {
            options.library = reader.value();
        } else {
            reader.unknown();
        }
    }
    if (positional.size() != 2)
        throw UsageError(positional.size() < 2 ? "needs an input file IN and an output file OUT"
                                               : "takes two files, IN and OUT; got more");
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

std::string seconds_text(double seconds) {
    char text[32];
    // %g keeps the number close to what was typed: 2.5 reads "2.5", where std::to_string would
    // give "2.500000".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A command the host sends between two blocks.
struct Event {
    // Counted from the start of the audio at the effect's rate, not at the file's.
    uint64_t frame;
    enum class Kind { Pause, Gains } kind;
    // Used for Kind::Gains only; a pause leaves it zeroed.
    Gains gains;
    std::string option;  // "--pause-at 2.5", for messages
};

// `total_frames` 0: the length is not known before reading (a stream), and times past the end are
// reported when it comes.
std::vector<Event> schedule(const Options &options, uint32_t rate, uint64_t total_frames,
                            const std::string &input) {
    std::vector<Event> events;
    const auto at = [&](double seconds, const char *option) {
        // Rounding up gives the first frame that is not before the requested time: 2.5 s at 48000
        // Hz is frame 120000, and 0.00001 s is 0.48 frames, so frame 1.
        const double frame = std::ceil(seconds * rate);
        // The frames run from 0 to total_frames - 1, so a time equal to the length is refused too:
        // one second of audio at 48000 Hz has no frame 48000.
        if (total_frames > 0 && frame >= static_cast<double>(total_frames)) {
            char length[32];
            std::snprintf(length, sizeof length, " (%.2f s)",
                          static_cast<double>(total_frames) / rate);
            throw UsageError(std::string(option) + " " + seconds_text(seconds) +
                             ": past the end of " + input + length);
        }
        return static_cast<uint64_t>(frame);
    };
    for (const double seconds : options.pause_at)
        events.push_back({at(seconds, "--pause-at"),
                          Event::Kind::Pause,
                          {},
                          "--pause-at " + seconds_text(seconds)});
    for (const TimedGains &change : options.gains_at)
        events.push_back({at(change.seconds, "--gains-at"), Event::Kind::Gains, change.gains,
                          "--gains-at " + seconds_text(change.seconds)});
    // run_process walks the list with a single index and needs it in order of time. The stable
    // sort keeps equal frames in the order they were added: pauses before gain changes, and each
    // kind as on the command line. Of two gain sets for the same frame, the one given later is
    // sent last.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.frame < b.frame; });
    return events;
}

// Peak and RMS over both channels, in dBFS.
struct LevelMeter {
    // Levels are linear with 1.0 as full scale, so 0.5 is about -6.02 dBFS. The totals run over
    // all blocks added; one meter therefore belongs to one signal.
    double peak = 0.0;
    double sum_squares = 0.0;
    uint64_t samples = 0;

    void add(std::span<const double> block) {
        for (const double sample : block) {
            peak = std::max(peak, std::fabs(sample));
            sum_squares += sample * sample;
        }
        // Counts samples of both channels, twice the frames, to match sum_squares. Left at a
        // constant 1.0 with a silent right gives sqrt(0.5), about -3.01 dBFS RMS.
        samples += block.size();
    }
    double rms() const {
        return samples ? std::sqrt(sum_squares / static_cast<double>(samples)) : 0.0;
    }
    // -inf for silence (null in JSON).
    static double db(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY; }
    static std::string dbfs(double level) {
        // Written as a negation so that NaN ends up here together with zero, instead of reaching
        // the logarithm.
        if (!(level > 0.0)) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f dBFS", db(level));
        return text;
    }
    std::string summary() const { return "peak " + dbfs(peak) + ", RMS " + dbfs(rms()); }
};

// mkdir -p: every missing directory along the path.
void make_directories(const std::string &directory) {
    // The search starts at index 1 to step over the slash of an absolute path, which would give an
    // empty prefix. "/tmp/a/b" creates "/tmp", "/tmp/a" and "/tmp/a/b" in turn.
    for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
        const std::string prefix = directory.substr(0, at);
        // EEXIST is accepted for a plain file as well; prepare_dump_dir finds that case with its
        // own stat afterwards.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure("--dump-dir " + directory + ": cannot create " + prefix + ": " +
                          std::strerror(errno));
        // Tested after mkdir, because npos stands for the last round, where substr returned the
        // whole path. Going on from npos would start the search again at the beginning.
        if (at == std::string::npos) return;
    }
}

// Must run before effect.set_config, because the settings are picked up there; later changes to
// the environment would come too late for the run. They stay set for the rest of the process.
void prepare_dump_dir(const std::string &directory) {
    make_directories(directory);
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw Failure("--dump-dir " + directory + ": not a directory");
    // The stand-in property service reads audio.tesk.eq.dump from the environment, and the
    // dump file names take their directory from TESK_EQ_DUMP_DIR; both are read at configuration.
    setenv("audio_tesk_eq_dump", "1", 1);
    setenv("TESK_EQ_DUMP_DIR", directory.c_str(), 1);
}

// The names are rebuilt, not searched for: handle, session and rate must be those of the effect
// that ran. With glibc, handle 0x7f10 at 48000 Hz in "dumps" gives
// "dumps/tesk_eq_0x7f10_0_48000_in.pcm". A file that does not exist is left out, so the result
// holds none, one or two names.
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
    // The design depends on the rate and the output device as well as on the gains, so this must
    // get the effect's rate, not the file's.
    const LibraryDesign design = design_with_library(library, options.gains, rate, options.device);
    warn_about_design(design, "--gains");
    for (const TimedGains &change : options.gains_at)
        warn_about_design(design_with_library(library, change.gains, rate, options.device),
                          "--gains-at " + seconds_text(change.seconds));
    // Only the bands of the starting gains are returned, for the JSON report; sets from --gains-at
    // show up as warnings alone. An empty list can also mean that the library had no equaliser to
    // ask.
    return switched_off_bands(design);
}

// Time spent in the effect's process entry. The maximum is kept beside the mean because one slow
// block can miss its deadline in playback while the mean still looks low.
struct Timing {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds max{0};
    uint64_t blocks = 0;

    // An empty input runs no block, and the guard then reports 0 instead of dividing by zero.
    double mean_us() const {
        return blocks ? std::chrono::duration<double, std::micro>(total).count() /
                            static_cast<double>(blocks)
                      : 0.0;
    }
    double max_us() const { return std::chrono::duration<double, std::micro>(max).count(); }
};

// Input and output share this type so that both become JSON objects with the same keys. The
// input's frames are those read, not those its header promises.
struct FileFacts {
    std::string name;
    uint64_t frames;
    int channels;
    uint32_t rate;
    FileFormat format;
};

// ordered_json keeps the keys in the order written here, where plain json would sort them.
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
    return {{"peak_dbfs", LevelMeter::db(meter.peak)}, {"rms_dbfs", LevelMeter::db(meter.rms())}};
}

}  // namespace

// Failures leave as exceptions, so each return here is 0. The steps that can reject the request
// come early, and commit comes only after the whole input has been processed and the writer
// closed; an exception on the way skips it.
int run_process(std::span<char *const> args) {
    const std::optional<Options> parsed = parse(args);
    if (!parsed) return 0;
    const Options &options = *parsed;
    // Set before anything below can emit a note or load the library, so that the choices hold from
    // the first message on.
    set_notes_shown(!options.quiet);
    configure_library_log(options.verbose);

    AudioReader reader(options.input);
    const SF_INFO &info = reader.info();
    const ChannelPlan plan = plan_channels(reader, options.downmix);
    const auto file_rate = static_cast<uint32_t>(info.samplerate);
    const bool file_rate_supported =
        file_rate >= kMinSupportedRate && file_rate <= kMaxSupportedRate;
    // An explicit --rate wins. Otherwise a 44100 Hz file runs at 44100, while 22050 or 192000 Hz
    // lies outside the supported range and runs at 48000. output_rate still follows the file, so a
    // 22050 Hz input is converted up for the effect and back down for OUT.
    const uint32_t rate = options.rate          ? options.rate
                          : file_rate_supported ? file_rate
                                                : kFallbackRate;
    const uint32_t output_rate = options.output_rate ? options.output_rate : file_rate;
    const int output_channels = options.channels ? options.channels : (info.channels == 1 ? 1 : 2);
    if (options.mode != 0)
        warn("--mode " + std::to_string(options.mode) +
             ": the effect processes only in the normal audio mode (0); the audio passes through");
    // The length at the effect's rate, because events and progress count there: 22050 frames at
    // 22050 Hz become 48000 at 48000 Hz. Checking the times at this point means that a bad one is
    // refused before OutputFile touches OUT.
    const uint64_t total_frames = frames_at_rate(reader.frames(), file_rate, rate);
    const std::vector<Event> events = schedule(options, rate, total_frames, reader.name());

    // Standard output has no name to take a container from: WAV unless told otherwise.
    const std::string container =
        options.container.empty() && options.output == "-" ? "wav" : options.container;
    const FileFormat out_format =
        choose_output_format(reader.format(), options.output, container, options.sample_type,
                             output_channels, static_cast<int>(output_rate));
    OutputFile output(options.output, options.force);
    // The writer works on output and is declared after it, so it is also destroyed first if an
    // exception unwinds the function.
    AudioWriter writer(output, out_format, output_channels, static_cast<int>(output_rate),
                       reader.tags());
    if (!writer.dropped_tags().empty()) {
        std::string dropped;
        for (const std::string &tag : writer.dropped_tags())
            dropped += (dropped.empty() ? "" : ", ") + tag;
        note(output.name() + ": " + container_name(out_format.container) +
             " files do not keep these tags of IN: " + dropped);
    }
    if (writer.staged())
        note(output.name() + " cannot seek and " + container_name(out_format.container) +
             " completes its header at the end: the output comes when it is complete (au and ogg "
             "stream as they go)");
    if (!options.dump_dir.empty()) prepare_dump_dir(options.dump_dir);

    // Declared before the effect so that it outlives it: the effect's code lives in the loaded
    // library and is still needed when the effect is torn down.
    const Library library(options.library);
    const std::vector<int> switched_off = check_gain_sets(library, options, rate);
    Effect effect(library, kSessionId);
    const StreamConfig stream{rate, options.format, options.accumulate, options.block_frames};
    // Configuration comes first, and device, mode and gains are sent before enable, so that the
    // first block already runs with the requested settings rather than with defaults.
    effect.init();
    effect.set_config(stream);
    effect.set_device(options.device);
    effect.set_audio_mode(options.mode);
    effect.set_gains(options.gains);
    effect.enable();

    // The source delivers stereo at the effect's rate and the sink converts from that rate to
    // OUT's channels and rate; the loop between them knows only the effect's rate.
    EffectSource source(reader, plan, rate);
    EffectSink sink(writer, output_channels, rate, output_rate);
    const std::size_t block = options.block_frames;
    // Interleaved, two doubles per frame. The same memory holds in turn the pulled audio, the
    // input as the effect received it, and the output.
    std::vector<double> stereo(block * 2);
    HostBuffer host_in(options.format, block);
    HostBuffer host_out(options.format, block);
    LevelMeter level_in;
    LevelMeter level_out;
    Timing timing;
    // Counts real audio without the padding of the last block; it is also the clock that events
    // are compared with.
    uint64_t frames_done = 0;
    std::size_t next_event = 0;
    Progress progress(static_cast<double>(total_frames) / rate, kProgressAfterSeconds,
                      !options.quiet);

    for (;;) {
        // Sends all events due by the start of this block. With 960-frame blocks, an event at
        // frame 960 goes out before the second block, and one at frame 1000 waits for the third,
        // which starts at 1920.
        for (; next_event < events.size() && events[next_event].frame <= frames_done;
             ++next_event) {
            if (events[next_event].kind == Event::Kind::Pause)
                effect.request_pause();
            else
                effect.set_gains(events[next_event].gains);
        }
        const std::size_t got = source.pull(stereo, block);
        if (got == 0) break;
        // Only the pulled samples are loaded, though the effect gets a full block. 2000 frames in
        // blocks of 960 make three calls, the last with 80 frames of audio and 880 of silence.
        host_in.load(stereo, got * 2);
        // The effect adds to what the buffer holds, so without this the previous block's output
        // would be mixed into the next. In replace mode the old content is overwritten.
        if (options.accumulate) host_out.clear();
        audio_buffer_t in = host_in.audio_buffer();
        audio_buffer_t out = host_out.audio_buffer();

        // The clock covers the process call alone, without conversion, metering or file access.
        // steady_clock is used because changes to the system time do not move it.
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = effect.process(in, out);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The block number in the message starts at 0, since blocks is counted up only after a
        // successful call.
        if (result != 0)
            throw Failure("the effect's process entry returned " + std::to_string(result) +
                          " at block " + std::to_string(timing.blocks));
        timing.total += elapsed;
        timing.max = std::max<std::chrono::nanoseconds>(timing.max, elapsed);

        // Limited to the frames pulled, which keeps the padding out of the levels and out of OUT.
        const std::span<double> samples(stereo.data(), got * 2);
        // Reading the input back from the host buffer makes level_in measure what the effect was
        // given, including the rounding of a format such as s16. It has to be metered before the
        // next store, which overwrites the same memory with the output.
        host_in.store(samples, samples.size());
        level_in.add(samples);
        host_out.store(samples, samples.size());
        level_out.add(samples);
        sink.push(samples, got);
        frames_done += got;
        ++timing.blocks;
        progress.update(static_cast<double>(frames_done) / rate);
    }
    progress.finish();
    const uint64_t file_frames = source.file_frames_read();
    // The target length is derived from the frames read from the file, not from frames_done, so
    // that rounding in the first conversion does not carry over into the second. 44100 frames at
    // 44100 Hz make 48000 at 48000 Hz.
    sink.finish(frames_at_rate(file_frames, file_rate, output_rate));

    // Read while the effect is still enabled, so that the text describes the run and not the
    // switched-off state.
    const std::string status = effect.status();
    effect.disable();
    // Closing completes the file, including headers that are written at the end; only then may
    // commit put it in place.
    writer.close();
    output.commit();

    // The larger of the two counts is taken as the promise. Falling short of it is only a warning:
    // what was read has been written, and the exit status stays 0.
    const uint64_t promised = std::max(reader.promised_frames(), reader.frames());
    if (promised > file_frames)
        warn(reader.name() + ": premature end of file: the header promises " +
             std::to_string(promised) + " frames, the file holds " + std::to_string(file_frames) +
             "; the " + std::to_string(file_frames) + " read were processed");
    // Events left over belong to a stream of unknown length or to a file that ended early;
    // schedule could not refuse them, as it had only the expected length, if any.
    for (; next_event < events.size(); ++next_event)
        warn(events[next_event].option + ": past the end of " + reader.name() + "; not sent");

    // The handle is part of the file names, so this relies on effect still being alive, although
    // it is disabled by now.
    const std::vector<std::string> dumps =
        options.dump_dir.empty() ? std::vector<std::string>{}
                                 : dump_files(options.dump_dir, effect.handle(), rate);
    if (!options.dump_dir.empty() && dumps.empty())
        warn("the effect wrote no PCM dumps into " + options.dump_dir);

    const FileFacts in_facts{reader.name(), file_frames, info.channels, file_rate, reader.format()};
    const FileFacts out_facts{output.name(), sink.frames_written(), output_channels, output_rate,
                              out_format};
    const double block_ms = 1000.0 * static_cast<double>(block) / rate;
    // The mean time per block as a share of the block's playing time: 960 frames at 48000 Hz last
    // 20 ms, so a mean of 100 us is 0.5 %. The padded last block counts as a full one, because the
    // effect processes it whole.
    const double real_time_share = 100.0 * timing.mean_us() / (1000.0 * block_ms);
    // With the audio on standard output, the summary goes to stderr.
    std::FILE *summary = output.is_stdout() ? stderr : stdout;
    // Tested before --quiet, so the two together still print the JSON object and suppress only the
    // text summary.
    if (options.json) {
        nlohmann::ordered_json gains = nlohmann::ordered_json::array();
        // The floats are widened to double, so a gain of 0.1 appears as 0.10000000149011612.
        for (const float gain : options.gains) gains.push_back(gain);
        nlohmann::ordered_json off = nlohmann::ordered_json::array();
        // switched_off holds band indices; the report gives centre frequencies, which mean
        // something without the band table.
        for (const int band : switched_off)
            off.push_back(tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)]);
        // Nested lists of pairs that begin with a string become objects, which is why gains and
        // off were built as arrays beforehand. input_promised_frames is null unless the file fell
        // short. warnings_given() is read here, so a warning raised later would be missing from
        // the report.
        const nlohmann::ordered_json report = {
            {"input", file_json(in_facts)},
            {"input_promised_frames",
             promised > file_frames ? nlohmann::ordered_json(promised) : nlohmann::ordered_json()},
            {"channels_in", plan.description},
            {"effect",
             {{"rate", rate},
              {"resampled", rate != file_rate},
              {"format", format_name(options.format)},
              {"access", options.accumulate ? "accumulate" : "replace"},
              {"device", device_name(options.device)},
              {"device_mask", options.device},
              {"mode", options.mode},
              {"gains_db", gains},
              {"bands_switched_off_hz", off},
              {"block_frames", block},
              {"blocks", timing.blocks},
              {"frames", frames_done},
              {"status", status},
              {"level_in", level_json(level_in)},
              {"level_out", level_json(level_out)},
              {"process_us_mean", timing.mean_us()},
              {"process_us_max", timing.max_us()},
              {"real_time_percent", real_time_share}}},
            {"output", file_json(out_facts)},
            {"dumps", dumps},
            {"warnings", warnings_given()}};
        std::fprintf(summary, "%s\n", report.dump(2).c_str());
        return 0;
    }
    if (options.quiet) return 0;
    std::fprintf(summary, "status:  %s\n", status.c_str());
    // The casts are there for %llu: uint64_t is unsigned long on some platforms and unsigned long
    // long on others.
    std::fprintf(
        summary, "frames:  %llu in %llu blocks of %zu (%.3f s at %u Hz, %s, %s, device %s)\n",
        static_cast<unsigned long long>(frames_done),
        static_cast<unsigned long long>(timing.blocks), block,
        static_cast<double>(frames_done) / rate, rate, format_name(options.format),
        options.accumulate ? "accumulate" : "replace", device_name(options.device).c_str());
    std::fprintf(summary, "input:   %s\n", level_in.summary().c_str());
    std::fprintf(summary, "output:  %s\n", level_out.summary().c_str());
    std::fprintf(summary,
                 "time:    %.1f us mean, %.1f us max per block of %.2f ms: %.3f %% of real time\n",
                 timing.mean_us(), timing.max_us(), block_ms, real_time_share);
    std::fprintf(summary, "read:    %s (%llu frames, %d channel%s at %u Hz: %s)\n",
                 reader.name().c_str(), static_cast<unsigned long long>(file_frames), info.channels,
                 info.channels == 1 ? "" : "s", file_rate, plan.description.c_str());
    // Shown if either conversion took place. Comparing OUT's rate with the file's alone would hide
    // a run that went from 22050 Hz to 48000 and back.
    if (rate != file_rate || output_rate != rate)
        std::fprintf(summary,
                     "rate:    %u Hz in, the effect at %u Hz, %u Hz out (libsoxr, high quality)\n",
                     file_rate, rate, output_rate);
    for (const std::string &file : dumps) std::fprintf(summary, "dump:    %s\n", file.c_str());
    std::fprintf(summary, "wrote:   %s (%s, %s, %d channel%s at %u Hz)\n", output.name().c_str(),
                 container_name(out_format.container).c_str(),
                 sample_type_name(out_format.sample_type).c_str(), output_channels,
                 output_channels == 1 ? "" : "s", output_rate);
    return 0;
}

}  // namespace tesk_tool
