#include "sound_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "cli.h"

namespace tesk_tool {

namespace {

// Has to run before another call changes errno.
std::string errno_text() {
    return std::strerror(errno);
}

// The name is a view: it points into the table's literals or, from find_container, into the
// caller's text, and must not outlive that.
struct NamedContainer {
    std::string_view name;
    int container;
    int preferred_sample_type;  // 0: keep the input's if the container can hold it
};
// Ogg stands here under several names, and the preferred type is what tells them apart: ogg asks
// for Vorbis, opus for Opus. The order is the one known_containers prints. The array size has to
// match the entries, as a spare slot would be an entry with an empty name.
constexpr std::array<NamedContainer, 13> kContainers{{
    {"wav", SF_FORMAT_WAV, 0},
    {"wavex", SF_FORMAT_WAVEX, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"au", SF_FORMAT_AU, 0},
}};

// pcm_bits selects the path in AudioWriter::write: above 0 the samples are rounded to that many
// bits there, at 0 libsndfile converts the doubles.
struct NamedSampleType {
    std::string_view name;
    int sample_type;
    int pcm_bits;  // 0: written as doubles through libsndfile
};
constexpr std::array<NamedSampleType, 14> kSampleTypes{{
    {"u8", SF_FORMAT_PCM_U8, 8},
    {"s8", SF_FORMAT_PCM_S8, 8},
    {"s16", SF_FORMAT_PCM_16, 16},
    {"s24", SF_FORMAT_PCM_24, 24},
    {"s32", SF_FORMAT_PCM_32, 32},
    {"float", SF_FORMAT_FLOAT, 0},
    {"double", SF_FORMAT_DOUBLE, 0},
    {"alac16", SF_FORMAT_ALAC_16, 16},
    {"alac20", SF_FORMAT_ALAC_20, 20},
    {"alac24", SF_FORMAT_ALAC_24, 24},
    {"alac32", SF_FORMAT_ALAC_32, 32},
    {"vorbis", SF_FORMAT_VORBIS, 0},
    {"opus", SF_FORMAT_OPUS, 0},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, 0},
}};

// A type that is not in the table, such as mu-law kept from an input, also gives 0 and is
// therefore written as doubles.
int pcm_bits_of(int sample_type) {
    for (const auto &type : kSampleTypes)
        if (type.sample_type == sample_type) return type.pcm_bits;
    return 0;
}

// Tries the table first, then the extensions libsndfile itself knows, which have no preferred
// sample type. An unknown name comes back with container 0. Raw is left out because such a file
// has no header to tell its rate, channels or sample type.
NamedContainer find_container(std::string_view name) {
    for (const auto &container : kContainers)
        if (container.name == name) return container;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension &&
            name == info.extension && info.format != SF_FORMAT_RAW)
            return {name, info.format, 0};
    }
    return {name, 0, 0};
}

bool is_mpeg(int sample_type) {
    return sample_type == SF_FORMAT_MPEG_LAYER_I || sample_type == SF_FORMAT_MPEG_LAYER_II ||
           sample_type == SF_FORMAT_MPEG_LAYER_III;
}

bool can_write(int container, int sample_type, int channels, int sample_rate) {
    // libsndfile's check accepts MPEG audio inside WAV, which it then cannot encode.
    if (is_mpeg(sample_type) && container != SF_FORMAT_MPEG) return false;
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = container | sample_type;
    return sf_format_check(&info) != 0;
}

std::string format_info_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        return info.name;
    // For codes that libsndfile has no name for, so that messages still show something definite.
    char text[24];
    std::snprintf(text, sizeof text, "format 0x%x", format);
    return text;
}

// Bytes per sample of the PCM sample types whose data length a header gives; 0 for the others.
int bytes_per_sample(int sample_type) {
    switch (sample_type) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: break;
    }
    return 0;
}

// A writer that streams a WAV cannot know its length and gives its sizes as 0xFFFFFFFF, or just
// below it (some take the header's bytes off): such a size means "until the stream ends".
bool unknown_length(uint64_t data_bytes) {
    return data_bytes >= 0xFFFFF000u && data_bytes <= 0xFFFFFFFFu;
}

// The WAV format tag of a sample type a streamed WAV can carry as plain samples; 0 for others.
int wav_format_tag(int sample_type) {
    switch (sample_type) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: return 1;  // WAVE_FORMAT_PCM
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return 3;  // WAVE_FORMAT_IEEE_FLOAT
        case SF_FORMAT_ALAW: return 6;
        case SF_FORMAT_ULAW: return 7;
        default: break;
    }
    return 0;
}

// The 44-byte header of a WAV whose length is not known when it starts: RIFF and data sizes of
// 0xFFFFFFFF, which readers take as "until the stream ends".
void write_streamed_wav_header(int fd, int tag, int channels, int rate, int sample_type,
                               const std::string &name) {
    const auto bytes = static_cast<uint32_t>(bytes_per_sample(sample_type));
    std::array<unsigned char, 44> header{};
    std::size_t at = 0;
    const auto text = [&](const char *four) {
        std::memcpy(header.data() + at, four, 4);
        at += 4;
    };
    const auto little = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) header[at++] = static_cast<unsigned char>(value >> (8 * i));
    };
    const auto channel_count = static_cast<uint32_t>(channels);
    text("RIFF");
    little(0xFFFFFFFFu, 4);
    text("WAVE");
    text("fmt ");
    little(16, 4);
    little(static_cast<uint32_t>(tag), 2);
    little(channel_count, 2);
    little(static_cast<uint32_t>(rate), 4);
    little(static_cast<uint32_t>(rate) * channel_count * bytes, 4);
    little(channel_count * bytes, 2);
    little(8 * bytes, 2);
    text("data");
    little(0xFFFFFFFFu, 4);
    for (std::size_t done = 0; done < header.size();) {
        const ssize_t written = ::write(fd, header.data() + done, header.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw Failure("cannot write " + name + ": " + errno_text());
        done += static_cast<std::size_t>(written);
    }
}

// Holds stderr on /dev/null for its lifetime: the MPEG decoder under libsndfile prints its own
// notes ("Note: Trying to resync...") while a file is opened, and the tool says what matters in
// one line of its own.
class DecoderNotesHidden {
public:
    DecoderNotesHidden() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~DecoderNotesHidden() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    DecoderNotesHidden(const DecoderNotesHidden &) = delete;
    DecoderNotesHidden &operator=(const DecoderNotesHidden &) = delete;

private:
    int saved_;
};

// libsndfile's reasons for refusing a file, where they mislead, in words that name the cause.
std::string open_failure(std::string reason) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kReworded{{
        {"file is malformed",
         "its header does not match what follows it: the file is damaged or cut short"},
        {"does not exist or is not a regular file",
         "it holds nothing libsndfile recognises as audio, or its data is damaged"},
        {"SF_INFO struct incomplete", "its header gives a sampling rate or a channel count of 0"},
    }};
    for (const auto &[said, meant] : kReworded)
        if (reason.find(said) != std::string::npos) return std::string(meant);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

}  // namespace

// Works on the last path component only: "a.d/take" gives nothing, "a/take.b.WAV" gives "wav", and
// ".wav" gives nothing because a leading dot marks a hidden file.
std::string extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string container_name(int container) {
    return format_info_name(container);
}
std::string sample_type_name(int sample_type) {
    return format_info_name(sample_type);
}

int parse_container(std::string_view name) {
    return find_container(name).container;
}

// 0 means unknown; no entry in the table has that code.
int parse_sample_type(std::string_view name) {
    for (const auto &type : kSampleTypes)
        if (type.name == name) return type.sample_type;
    return 0;
}

std::string known_containers() {
    std::string list;
    for (const auto &container : kContainers)
        list += (list.empty() ? "" : ", ") + std::string(container.name);
    return list;
}

std::string known_sample_types() {
    std::string list;
    for (const auto &type : kSampleTypes)
        list += (list.empty() ? "" : ", ") + std::string(type.name);
    return list;
}

FileFormat choose_output_format(std::optional<FileFormat> input, const std::string &output_path,
                                std::string_view container_option,
                                std::string_view sample_type_option, int channels,
                                int sample_rate) {
    FileFormat format = input.value_or(FileFormat{SF_FORMAT_WAV, SF_FORMAT_PCM_16});
    int preferred = 0;
    const auto take = [&](const NamedContainer &named) {
        format.container = named.container;
        preferred = named.preferred_sample_type;
    };
    const std::string extension = extension_of(output_path);
    const NamedContainer by_name = find_container(extension);
    if (!container_option.empty()) {
        const NamedContainer named = find_container(container_option);
        if (!named.container)
            throw UsageError("--container '" + std::string(container_option) + "' is not one of " +
                             known_containers());
        if (by_name.container && (by_name.container != named.container ||
                                  by_name.preferred_sample_type != named.preferred_sample_type))
            note(output_path + ": written as " + container_name(named.container) +
                 ", as --container says, though its name ends in ." + extension);
        take(named);
    } else if (by_name.container) {
        take(by_name);
    } else if (!names_a_stream(output_path)) {
        // A device or a FIFO has no name to take a container from and keeps IN's.
        throw UsageError(
            output_path +
            (extension.empty() ? ": the name has no extension to take a container from"
                               : ": ." + extension + " names no container tesk-eq writes") +
            " (" + known_containers() + "); name the file so, or give --container NAME");
    }
    const bool container_changed = !input.has_value() || format.container != input->container ||
                                   (preferred != 0 && preferred != input->sample_type);

    const std::string target = container_name(format.container);
    if (!sample_type_option.empty()) {
        const int sample_type = parse_sample_type(sample_type_option);
        if (!sample_type)
            throw UsageError("--sample-type '" + std::string(sample_type_option) +
                             "' is not one of " + known_sample_types());
        if (!can_write(format.container, sample_type, channels, sample_rate))
            throw UsageError("--sample-type " + std::string(sample_type_option) + ": " + target +
                             " files cannot hold it");
        format.sample_type = sample_type;
    } else if (container_changed) {
        const int wanted = format.sample_type;
        const std::array<int, 7> candidates{
            preferred,       wanted,           SF_FORMAT_PCM_24,        SF_FORMAT_PCM_16,
            SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III};
        const auto fits = std::find_if(candidates.begin(), candidates.end(), [&](int sample_type) {
            return sample_type != 0 &&
                   can_write(format.container, sample_type, channels, sample_rate);
        });
        if (fits == candidates.end())
            throw UsageError(output_path + ": libsndfile cannot write " + target + " files here");
        format.sample_type = *fits;
        if (input && *fits != wanted && preferred == 0)
            note(output_path + ": " + target + " cannot hold " + sample_type_name(wanted) +
                 "; writing " + sample_type_name(*fits));
    }
    if (!can_write(format.container, format.sample_type, channels, sample_rate))
        throw UsageError(output_path + ": libsndfile cannot write " + target + " with " +
                         sample_type_name(format.sample_type) + " at " +
                         std::to_string(sample_rate) + " Hz");
    return format;
}

std::string tag_name(int string_id) {
    switch (string_id) {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "license";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: break;
    }
    // Keeps an unlisted id recognisable in the list of dropped tags.
    return "tag " + std::to_string(string_id);
}

AudioReader::AudioReader(const std::string &path) : name_(path == "-" ? "standard input" : path) {
    off_t size = -1;
    if (path == "-") {
        if (isatty(STDIN_FILENO) == 1)
            throw Failure("standard input is a terminal; pipe an audio file into it");
        int source = STDIN_FILENO;
        if (!stdin_streams()) {
            staged_.emplace(temporary_directory() + "/", "tesk-eq-input-",
                            "a staging file for standard input");
            stage_stdin();
            source = staged_->fd();
        }
        struct stat status {};
        if (fstat(source, &status) == 0 && S_ISREG(status.st_mode)) size = status.st_size;
        const int fd = dup(source);
        if (fd < 0) throw Failure("standard input: " + errno_text());
        const DecoderNotesHidden hidden;
        file_.reset(sf_open_fd(fd, SFM_READ, &info_, SF_TRUE));
    } else {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) throw Failure(path + ": " + errno_text());
        if (S_ISDIR(status.st_mode)) throw Failure(path + ": is a directory");
        if (access(path.c_str(), R_OK) != 0) throw Failure(path + ": " + errno_text());
        if (S_ISREG(status.st_mode)) size = status.st_size;
        const DecoderNotesHidden hidden;
        file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    }
    if (!file_) {
        if (size == 0) throw Failure(name_ + ": is empty, not an audio file");
        throw Failure(name_ + ": not an audio file libsndfile can read (" +
                      open_failure(sf_strerror(nullptr)) + ")");
    }
    promised_frames_ = header_promise();
}

// libsndfile reads WAV and AU from a pipe as they come; every other container it reads (FLAC,
// AIFF, CAF, RF64, W64, Ogg, MP3, ...) seeks, so a pipe holding one is staged into a file first.
// The first bytes are looked at with tee(2), which copies them out of the pipe without taking
// them.
bool AudioReader::stdin_streams() const {
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0) throw Failure("standard input: " + errno_text());
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return true;
    if (!S_ISFIFO(status.st_mode)) return false;
    int copy[2];
    if (pipe2(copy, O_CLOEXEC) != 0) throw Failure("standard input: " + errno_text());
    std::array<char, 12> magic{};
    ssize_t got = 0;
    for (;;) {
        got = tee(STDIN_FILENO, copy[1], magic.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Drop what this look copied; the next one starts from the pipe's first byte again.
        const ssize_t read_back = ::read(copy[0], magic.data(), static_cast<std::size_t>(got));
        if (read_back != got || got == static_cast<ssize_t>(magic.size())) break;
        // Fewer than twelve bytes so far: wait for more, unless the writer has gone.
        pollfd writer{STDIN_FILENO, POLLIN, 0};
        if (poll(&writer, 1, 0) == 1 && (writer.revents & POLLHUP)) break;
        usleep(1000);
    }
    close(copy[0]);
    close(copy[1]);
    if (got < 0) return false;  // tee cannot look into it: staged
    const std::string_view head(magic.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return (head.size() == magic.size() && head.starts_with("RIFF") &&
            head.substr(8, 4) == "WAVE") ||
           head.starts_with(".snd");
}

void AudioReader::stage_stdin() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure("cannot read standard input: " + errno_text());
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                write(staged_->fd(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0)
                throw Failure("cannot stage standard input in " + staged_->directory() + ": " +
                              errno_text());
            done += written;
        }
    }
    if (lseek(staged_->fd(), 0, SEEK_SET) != 0)
        throw Failure("cannot read back the staging file of standard input: " + errno_text());
}

// libsndfile shortens the length of a PCM file whose data runs past the end of the file, and says
// so only in its log ("data : 4000 (should be 2956)"): the promise is read there, from the line
// that gives the data's size in each container's own words.
uint64_t AudioReader::header_promise() const {
    struct DataSize {
        int container;
        std::string_view line;  // the log line's start, up to the number
        uint64_t header_bytes;  // what the number counts beyond the samples
    };
    constexpr std::array<DataSize, 6> kDataSizes{{
        {SF_FORMAT_WAV, "data : ", 0},
        {SF_FORMAT_WAVEX, "data : ", 0},
        {SF_FORMAT_RF64, "Data size : ", 0},
        {SF_FORMAT_W64, "data : ", 24},
        {SF_FORMAT_AIFF, "SSND : ", 8},
        {SF_FORMAT_AU, "Data Size   : ", 0},
    }};
    const int sample_bytes = bytes_per_sample(info_.format & SF_FORMAT_SUBMASK);
    if (sample_bytes == 0) return 0;
    std::array<char, 8192> log{};
    sf_command(file_.get(), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string_view text(log.data());
    for (const DataSize &size : kDataSizes) {
        if (size.container != (info_.format & SF_FORMAT_TYPEMASK)) continue;
        const auto at = text.find(size.line);
        if (at == std::string_view::npos) return 0;
        const std::string_view rest = text.substr(at + size.line.size());
        uint64_t bytes = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
        if (ec != std::errc() || bytes == 0 || unknown_length(bytes) || bytes < size.header_bytes)
            return 0;
        const uint64_t promised =
            (bytes - size.header_bytes) / static_cast<uint64_t>(sample_bytes * info_.channels);
        return promised > frames() ? promised : 0;
    }
    return 0;
}

uint64_t AudioReader::frames() const {
    if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX) return 0;
    const auto frames = static_cast<uint64_t>(info_.frames);
    // A WAV read from a pipe keeps the length its header gives, which for a stream is the mark
    // of an unknown one.
    const int container = info_.format & SF_FORMAT_TYPEMASK;
    const int sample_bytes = bytes_per_sample(info_.format & SF_FORMAT_SUBMASK);
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && sample_bytes > 0 &&
        unknown_length(frames * static_cast<uint64_t>(sample_bytes * info_.channels)))
        return 0;
    return frames;
}

// The two masks drop the byte-order bits, so an output based on this format gets the container's
// default order.
FileFormat AudioReader::format() const {
    return {info_.format & SF_FORMAT_TYPEMASK, info_.format & SF_FORMAT_SUBMASK};
}

// An empty result means the file states no channel layout.
std::vector<int> AudioReader::channel_map() const {
    std::vector<int> map(static_cast<std::size_t>(info_.channels));
    if (sf_command(file_.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
        return {};
    return map;
}

Tags AudioReader::tags() const {
    Tags tags;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        // Software names the program that wrote IN; the output is written by this one.
        if (id == SF_STR_SOFTWARE) continue;
        // Absent and empty tags are both left out.
        if (const char *text = sf_get_string(file_.get(), id); text && *text)
            tags.emplace_back(id, text);
    }
    return tags;
}

std::size_t AudioReader::read(std::span<double> interleaved, std::size_t frames) {
    if (!decode_error_.empty()) return 0;
    const sf_count_t got =
        sf_readf_double(file_.get(), interleaved.data(), static_cast<sf_count_t>(frames));
    // A stream that cannot be decoded further (a FLAC or MP3 cut short, damaged data) ends
    // there: what was decoded is kept, and the reason is reported at the end.
    if (got < 0 || sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        decode_error_ = sf_strerror(file_.get());
        while (!decode_error_.empty() && decode_error_.back() == '.') decode_error_.pop_back();
        if (decode_error_.starts_with("Error : ")) decode_error_.erase(0, 8);
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

AudioWriter::AudioWriter(OutputFile &output, FileFormat format, int channels, int sample_rate,
                         const Tags &tags)
    : name_(output.name()), channels_(channels), pcm_bits_(pcm_bits_of(format.sample_type)) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format.container | format.sample_type;
    // A pipe cannot take back what was written. Most containers write their length (and FLAC and
    // MP3 their stream details) into the header at the end: through a pipe such a file is made
    // whole in a staging file and then copied out. AU and Ogg are complete as they go, and a WAV
    // streams with the header of unknown length that streaming writers use.
    const bool streams = format.container == SF_FORMAT_AU || format.container == SF_FORMAT_OGG;
    const int wav_tag = format.container == SF_FORMAT_WAV ? wav_format_tag(format.sample_type) : 0;
    if (output.seekable() || streams || wav_tag != 0) {
        if (!output.seekable() && !streams) {
            write_streamed_wav_header(output.fd(), wav_tag, channels, sample_rate,
                                      format.sample_type, name_);
            info.format = SF_FORMAT_RAW | format.sample_type | SF_ENDIAN_LITTLE;
            streamed_header_ = true;
        }
        // libsndfile closes the descriptor it is given when it fails to open, whatever it is
        // told: it gets a copy of its own.
        const int fd = dup(output.fd());
        if (fd < 0) throw Failure("cannot write " + name_ + ": " + errno_text());
        file_.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    } else {
        file_.reset(sf_open(output.staging_path().c_str(), SFM_WRITE, &info));
        staged_ = true;
        // A write that fails fails on the staging file (a full TMPDIR), not on the output.
        name_ = output.staging_name();
    }
    if (!file_) throw Failure("cannot write " + name_ + ": " + sf_strerror(nullptr));
    sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: it carries the time it was written, and the same input and
    // options are to give the same bytes.
    sf_command(file_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Before the first samples: some containers keep their tags in the header.
    for (const auto &[id, text] : tags)
        if (sf_set_string(file_.get(), id, text.c_str()) != 0)
            dropped_tags_.push_back(tag_name(id));
}
void AudioWriter::write(std::span<const double> interleaved, std::size_t frames) {
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    sf_count_t written = 0;
    if (pcm_bits_ > 0) {
        const double scale = std::ldexp(1.0, pcm_bits_ - 1);
        const int shift = 32 - pcm_bits_;
        pcm_.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            const double sample = std::isnan(interleaved[i]) ? 0.0 : interleaved[i];
            const double rounded = std::round(sample * scale);
            const double level = std::clamp(rounded, -scale, scale - 1.0);
            clipped_ += level != rounded;
            pcm_[i] =
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(level)) << shift);
        }
        written = sf_writef_int(file_.get(), pcm_.data(), static_cast<sf_count_t>(frames));
    } else {
        clipped_ += static_cast<uint64_t>(std::count_if(
            interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(samples),
            [](double sample) { return std::fabs(sample) > 1.0; }));
        written =
            sf_writef_double(file_.get(), interleaved.data(), static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames))
        throw Failure("cannot write " + name_ + ": " + sf_strerror(file_.get()));
}

// Completes the header, so some write errors appear only here. The handle is released first so
// that its owner does not close it again; the message therefore comes from the error number, and
// nothing may be written afterwards.
void AudioWriter::close() {
    const int error = sf_close(file_.release());
    if (error != 0) throw Failure("cannot write " + name_ + ": " + sf_error_number(error));
}

}  // namespace tesk_tool
