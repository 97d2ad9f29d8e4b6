// Audio files through libsndfile: the output layout, a reader (a file or standard input) and a
// writer into an OutputFile, with the files' text tags.
//
// Samples cross this interface as doubles at nominal full scale +-1.0. libsndfile reads every
// PCM width and float exactly that way; for writing integer PCM the conversion is done here
// (scale 2^(bits-1), round half away from zero, saturate), because libsndfile's own float to
// PCM path scales by 2^(bits-1) - 1 and would not undo its reading.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_file.h"
#include "temporary_file.h"

namespace tesk_tool {

std::string extension_of(std::string_view path);

// File layout: libsndfile's major format (container) and subtype (sample type).
struct FileFormat {
    int container = 0;
    int sample_type = 0;
};
std::string container_name(int container);
std::string sample_type_name(int sample_type);
int parse_container(std::string_view name);    // 0 when unknown
int parse_sample_type(std::string_view name);  // 0 when unknown
std::string known_containers();
std::string known_sample_types();

// The output's layout: the container the option names, or else the one the output's extension
// names (an output written in place, a device or a FIFO, keeps the input's); an extension that
// names none is refused unless the option is given, and one the option contradicts gets a note.
// The sample type is the option's, or the input's when the container can hold it, or else the
// nearest one it can, with a note. Refusals are UsageErrors.
FileFormat choose_output_format(std::optional<FileFormat> input, const std::string &output_path,
                                std::string_view container_option,
                                std::string_view sample_type_option, int channels, int sample_rate);

class SoundFileCloser {
public:
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// The text tags libsndfile carries (title, artist, album, ...): its string id and the text.
using Tags = std::vector<std::pair<int, std::string>>;
std::string tag_name(int string_id);

class AudioReader {
public:
    // "-" reads standard input.
    explicit AudioReader(const std::string &path);
    const std::string &name() const { return name_; }
    const SF_INFO &info() const { return info_; }
    FileFormat format() const;
    // Frames the file holds as far as libsndfile can tell before reading; 0 when unknown (a
    // stream from a pipe whose header gives no length).
    uint64_t frames() const;
    // Frames the header promises, when it promises more than the file can hold (a truncated
    // file); 0 otherwise.
    uint64_t promised_frames() const { return promised_frames_; }
    // The channel positions (SF_CHANNEL_MAP_*), when the file names them.
    std::vector<int> channel_map() const;
    Tags tags() const;
    // Reads up to `frames` interleaved frames; returns the frames read (0 at the end, or where
    // the data could not be decoded further).
    std::size_t read(std::span<double> interleaved, std::size_t frames);
    // Why decoding stopped before the end; empty when it did not.
    const std::string &decode_error() const { return decode_error_; }

private:
    uint64_t header_promise() const;
    bool stdin_streams() const;
    void stage_stdin();

    std::string name_;
    std::optional<TemporaryFile> staged_;  // standard input, when it had to be staged
    SF_INFO info_{};
    std::unique_ptr<SNDFILE, SoundFileCloser> file_;
    uint64_t promised_frames_ = 0;
    std::string decode_error_;
};

class AudioWriter {
public:
    AudioWriter(OutputFile &output, FileFormat format, int channels, int sample_rate,
                const Tags &tags = {});
    // The tags that the container could not hold.
    const std::vector<std::string> &dropped_tags() const { return dropped_tags_; }
    // True when the output could not be written as it goes (a pipe, and a container that needs
    // to seek) and is staged until close.
    bool staged() const { return staged_; }
    // True when a WAV goes to a pipe as it is written, with a header of unknown length (which
    // holds no tags).
    bool streamed_header() const { return streamed_header_; }
    void write(std::span<const double> interleaved, std::size_t frames);
    // Samples written beyond full scale: saturated in integer PCM; kept in float, which plays
    // them clipped.
    uint64_t clipped() const { return clipped_; }
    bool saturates() const { return pcm_bits_ > 0; }
    // Flushes and closes; the output can then be committed.
    void close();

private:
    std::string name_;
    int channels_;
    int pcm_bits_;
    bool staged_ = false;
    bool streamed_header_ = false;
    uint64_t clipped_ = 0;
    std::unique_ptr<SNDFILE, SoundFileCloser> file_;
    std::vector<int32_t> pcm_;
    std::vector<std::string> dropped_tags_;
};

}  // namespace tesk_tool
