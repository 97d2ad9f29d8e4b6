// tesk-eq process: a file through the effect, block by block, as the framework would play it.

#include <sys/stat.h>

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

#include "cli.h"
#include "commands.h"
#include "effect_host.h"
#include "host_buffer.h"
#include "progress.h"
#include "sound_file.h"

namespace tesk_tool {

namespace {

constexpr const char *kHelp = R"(Usage: tesk-eq process IN OUT [options]

Runs IN through libtesk_eq.so the way the Android audio framework drives the effect, and writes
OUT. The effect is created, configured for IN's sampling rate in stereo, told the output device
and the audio mode, given the gains and enabled; the audio then goes through its process entry in
blocks. OUT keeps IN's container and sample type unless an option (or OUT's extension) says
otherwise. At the end the effect's status text and a summary are printed.

Effect:
  --gains g0,...,g9       band gains in dB, 31 Hz first, 16 kHz last (default: all 0, which
                          leaves the audio untouched); bands 31 63 125 250 500 1k 2k 4k 8k 16k
                          Hz; a gain of 0 switches its band off
  --device NAME|MASK      output device: speaker, headset, headphone (default), earpiece, or a
                          mask such as 0x8; on the speaker alone the 31 and 63 Hz bands stay flat
  --mode N                audio mode (default 0, normal); in any other mode the effect passes
                          the audio through
  --gains-at S:g0,...,g9  change the gains at S seconds (repeatable); the effect cross-fades
  --pause-at S            send the pause request at S seconds (repeatable): the effect fades
                          out, stays silent for three blocks and fades back in
  --dump-dir DIR          switch the effect's PCM dumps on, into DIR (created if missing)

Stream:
  --format F              sample format of the host buffers: float (default), s16, q8_23, s32
  --block FRAMES          frames per process call (default 960, 20 ms at 48 kHz)
  --accumulate            output access mode accumulate: the effect adds its output onto the
                          output buffer, which the host clears before every block
  --upmix                 accept a mono IN and feed its channel to both sides

Files:
  --container NAME        OUT's container: wav, wavex, w64, rf64, aiff, caf, flac, ogg, opus,
                          mp3, au (default: IN's, or the one OUT's extension names)
  --sample-type TYPE      OUT's sample type: u8, s8, s16, s24, s32, float, double, vorbis, ...
                          (default: IN's, or the nearest the container can hold)
  --force                 replace OUT if it exists
  --library PATH          the effect library (default: libtesk_eq.so next to tesk-eq)
  -v, --verbose           show the library's log lines (all priorities)
  -h, --help              show this help

Commands reach the effect between blocks: a time takes effect from the first block that starts
at or after it. The last block is padded with silence to the full size; OUT has IN's length
(the effect's look-ahead limiter delays the audio by about 2.5 ms).
The effect works at 44100 to 96000 Hz; other rates are refused, since it would pass the audio
through unchanged.

Exit status: 0 done, 1 failure, 2 usage error, 130 interrupted.
)";

constexpr uint32_t kDefaultBlockFrames = 960;
constexpr long long kMaxBlockFrames = 1 << 20;
constexpr uint32_t kDefaultDevice = 0x8;  // wired headphone
constexpr int32_t kSessionId = 0;         // the output mix, where device-wide effects attach
constexpr double kProgressAfterSeconds = 5.0;

struct Options {
    std::string input;
    std::string output;
    Gains gains{};
    uint32_t device = kDefaultDevice;
    int32_t mode = 0;
    HostFormat format = HostFormat::Float;
    uint32_t block_frames = kDefaultBlockFrames;
    bool accumulate = false;
    bool upmix = false;
    bool force = false;
    bool verbose = false;
    std::vector<double> pause_at;
    std::vector<TimedGains> gains_at;
    std::string dump_dir;
    std::string container;
    std::string sample_type;
    std::string library;
};

std::optional<Options> parse(std::span<char *const> args) {
    Options options;
    ArgReader reader(args);
    std::vector<std::string> positional;
    while (reader.next()) {
        if (!reader.is_option()) {
            positional.emplace_back(reader.current());
        } else if (reader.is("--help", "-h")) {
            std::fputs(kHelp, stdout);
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
        } else if (reader.is("--accumulate")) {
            reader.refuse_value();
            options.accumulate = true;
        } else if (reader.is("--upmix")) {
            reader.refuse_value();
            options.upmix = true;
        } else if (reader.is("--force")) {
            reader.refuse_value();
            options.force = true;
        } else if (reader.is("--verbose", "-v")) {
            reader.refuse_value();
            options.verbose = true;
        } else if (reader.is("--pause-at")) {
            options.pause_at.push_back(parse_seconds(reader.value(), "--pause-at"));
        } else if (reader.is("--gains-at")) {
            options.gains_at.push_back(parse_timed_gains(reader.value()));
        } else if (reader.is("--dump-dir")) {
            options.dump_dir = reader.value();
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

// A command the host sends between two blocks.
struct Event {
    uint64_t frame;
    enum class Kind { Pause, Gains } kind;
    Gains gains;
};

std::vector<Event> schedule(const Options &options, uint32_t rate, uint64_t total_frames,
                            const std::string &input) {
    std::vector<Event> events;
    const auto at = [&](double seconds, const char *option) {
        const double frame = std::ceil(seconds * rate);
        if (frame >= static_cast<double>(total_frames)) {
            char times[96];
            std::snprintf(times, sizeof times, "%s %g: past the end of ", option, seconds);
            char length[32];
            std::snprintf(length, sizeof length, " (%.2f s)",
                          static_cast<double>(total_frames) / rate);
            throw UsageError(times + input + length);
        }
        return static_cast<uint64_t>(frame);
    };
    for (const double seconds : options.pause_at)
        events.push_back({at(seconds, "--pause-at"), Event::Kind::Pause, {}});
    for (const TimedGains &change : options.gains_at)
        events.push_back({at(change.seconds, "--gains-at"), Event::Kind::Gains, change.gains});
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.frame < b.frame; });
    return events;
}

// Peak and RMS over both channels, in dBFS.
struct LevelMeter {
    double peak = 0.0;
    double sum_squares = 0.0;
    uint64_t samples = 0;

    void add(std::span<const double> block) {
        for (const double sample : block) {
            peak = std::max(peak, std::fabs(sample));
            sum_squares += sample * sample;
        }
        samples += block.size();
    }
    static std::string dbfs(double level) {
        if (!(level > 0.0)) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f dBFS", 20.0 * std::log10(level));
        return text;
    }
    std::string summary() const {
        const double rms = samples ? std::sqrt(sum_squares / static_cast<double>(samples)) : 0.0;
        return "peak " + dbfs(peak) + ", RMS " + dbfs(rms);
    }
};

void prepare_dump_dir(const std::string &directory) {
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure("--dump-dir " + directory + ": " + std::strerror(errno));
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw Failure("--dump-dir " + directory + ": not a directory");
    // The stand-in property service reads audio.tesk.eq.dump from the environment, and the
    // dump file names take their directory from TESK_EQ_DUMP_DIR; both are read at configuration.
    setenv("audio_tesk_eq_dump", "1", 1);
    setenv("TESK_EQ_DUMP_DIR", directory.c_str(), 1);
}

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

}  // namespace

int run_process(std::span<char *const> args) {
    const std::optional<Options> parsed = parse(args);
    if (!parsed) return 0;
    const Options &options = *parsed;
    configure_library_log(options.verbose);
    install_interrupt_handlers();

    AudioReader reader(options.input);
    const SF_INFO &info = reader.info();
    if (info.channels == 1 && !options.upmix)
        throw Failure(options.input +
                      ": mono; the effect needs stereo (2 channels); --upmix feeds the one "
                      "channel to both sides");
    if (info.channels > 2)
        throw Failure(options.input + ": " + std::to_string(info.channels) +
                      " channels; the effect needs stereo (2 channels)");
    const auto rate = static_cast<uint32_t>(info.samplerate);
    if (rate < kMinSupportedRate || rate > kMaxSupportedRate)
        throw Failure(options.input + ": " + std::to_string(rate) +
                      " Hz; the effect works at 44100 to 96000 Hz and would pass this through "
                      "unchanged");
    if (options.mode != 0)
        warn("--mode " + std::to_string(options.mode) +
             ": the effect processes only in the normal audio mode (0); the audio passes through");
    const uint64_t total_frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    const std::vector<Event> events = schedule(options, rate, total_frames, options.input);

    const FileFormat out_format =
        choose_output_format(reader.format(), options.output, options.container,
                             options.sample_type, 2, info.samplerate);
    OutputPath output(options.output, options.force);
    if (!options.dump_dir.empty()) prepare_dump_dir(options.dump_dir);

    const Library library(options.library.empty() ? default_library_path() : options.library);
    Effect effect(library, kSessionId);
    const StreamConfig stream{rate, options.format, options.accumulate, options.block_frames};
    effect.init();
    effect.set_config(stream);
    effect.set_device(options.device);
    effect.set_audio_mode(options.mode);
    effect.set_gains(options.gains);
    effect.enable();

    AudioWriter writer(output, out_format, 2, info.samplerate);
    const std::size_t block = options.block_frames;
    std::vector<double> file_block(block * static_cast<std::size_t>(info.channels));
    std::vector<double> stereo(block * 2);
    HostBuffer host_in(options.format, block);
    HostBuffer host_out(options.format, block);
    LevelMeter level_in;
    LevelMeter level_out;
    std::chrono::nanoseconds time_total{0};
    std::chrono::nanoseconds time_max{0};
    uint64_t frames_done = 0;
    uint64_t blocks = 0;
    std::size_t next_event = 0;
    Progress progress(static_cast<double>(total_frames) / rate, kProgressAfterSeconds);

    for (;;) {
        throw_if_interrupted();
        for (; next_event < events.size() && events[next_event].frame <= frames_done;
             ++next_event) {
            if (events[next_event].kind == Event::Kind::Pause)
                effect.request_pause();
            else
                effect.set_gains(events[next_event].gains);
        }
        const std::size_t got = reader.read(file_block, block);
        if (got == 0) break;
        if (info.channels == 1) {
            for (std::size_t i = 0; i < got; ++i) stereo[2 * i] = stereo[2 * i + 1] = file_block[i];
        } else {
            std::copy_n(file_block.begin(), got * 2, stereo.begin());
        }
        host_in.load(stereo, got * 2);
        if (options.accumulate) host_out.clear();
        audio_buffer_t in = host_in.audio_buffer();
        audio_buffer_t out = host_out.audio_buffer();

        const auto start = std::chrono::steady_clock::now();
        const int32_t result = effect.process(in, out);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (result != 0)
            throw Failure("the effect's process entry returned " + std::to_string(result) +
                          " at block " + std::to_string(blocks));
        time_total += elapsed;
        time_max = std::max<std::chrono::nanoseconds>(time_max, elapsed);

        const std::span<double> samples(stereo.data(), got * 2);
        host_in.store(samples, samples.size());
        level_in.add(samples);
        host_out.store(samples, samples.size());
        level_out.add(samples);
        writer.write(samples, got);
        frames_done += got;
        ++blocks;
        progress.update(static_cast<double>(frames_done) / rate);
    }
    progress.finish();

    const std::string status = effect.status();
    effect.disable();
    writer.close();
    output.commit();

    const double block_ms = 1000.0 * static_cast<double>(block) / rate;
    const double mean_us =
        blocks ? std::chrono::duration<double, std::micro>(time_total).count() / blocks : 0.0;
    const double max_us = std::chrono::duration<double, std::micro>(time_max).count();
    std::printf("status:  %s\n", status.c_str());
    std::printf("frames:  %llu in %llu blocks of %zu (%.3f s at %u Hz, %s, %s, device %s)\n",
                static_cast<unsigned long long>(frames_done),
                static_cast<unsigned long long>(blocks), block,
                static_cast<double>(frames_done) / rate, rate, format_name(options.format),
                options.accumulate ? "accumulate" : "replace", device_name(options.device).c_str());
    std::printf("input:   %s\n", level_in.summary().c_str());
    std::printf("output:  %s\n", level_out.summary().c_str());
    std::printf("time:    %.1f us mean, %.1f us max per block of %.2f ms: %.3f %% of real time\n",
                mean_us, max_us, block_ms, 100.0 * mean_us / (1000.0 * block_ms));
    if (!options.dump_dir.empty()) {
        const auto files = dump_files(options.dump_dir, effect.handle(), rate);
        if (files.empty()) warn("the effect wrote no PCM dumps into " + options.dump_dir);
        for (const std::string &file : files) std::printf("dump:    %s\n", file.c_str());
    }
    std::printf("wrote:   %s (%s, %s)\n", options.output.c_str(),
                container_name(out_format.container).c_str(),
                sample_type_name(out_format.sample_type).c_str());
    return 0;
}

}  // namespace tesk_tool
