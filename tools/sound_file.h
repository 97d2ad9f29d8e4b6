// Audio files through libsndfile, and output paths that never leave a half-written file.
//
// Samples cross this interface as doubles at nominal full scale +-1.0. libsndfile reads every
// PCM width and float exactly that way; for writing integer PCM the conversion is done here
// (scale 2^(bits-1), round half away from zero, saturate), because libsndfile's own float to
// PCM path scales by 2^(bits-1) - 1 and would not undo its reading.
#pragma once

#include <sndfile.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_tool {

// A file created next to its final path, written by name, and renamed over it by commit();
// removed if the object dies uncommitted. Without `overwrite`, an existing final path is an error,
// checked up front and again at the rename.
class OutputPath {
public:
    OutputPath(std::string final_path, bool overwrite);
    OutputPath(const OutputPath &) = delete;
    OutputPath &operator=(const OutputPath &) = delete;
    ~OutputPath();

    const std::string &final_path() const { return final_path_; }
    const std::string &temporary_path() const { return temporary_path_; }
    void commit();

private:
    std::string final_path_;
    std::string temporary_path_;
    bool overwrite_;
    bool committed_ = false;
};

// Refuses an existing output path unless `overwrite`; the check users see before any work.
void check_output_free(const std::string &path, bool overwrite);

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

// The output's layout: the input's unless a container is named (or the output's extension names
// one) or a sample type is given. Refusals are UsageErrors; a sample type that the new container
// cannot hold is replaced by the nearest one it can, with a note.
FileFormat choose_output_format(std::optional<FileFormat> input, const std::string &output_path,
                                std::string_view container_option,
                                std::string_view sample_type_option, int channels, int sample_rate);

class SoundFileCloser {
public:
    void operator()(SNDFILE *file) const { sf_close(file); }
};

class AudioReader {
public:
    explicit AudioReader(const std::string &path);
    const SF_INFO &info() const { return info_; }
    FileFormat format() const;
    // Reads up to `frames` interleaved frames; returns the frames read (0 at the end).
    std::size_t read(std::span<double> interleaved, std::size_t frames);

private:
    std::string path_;
    SF_INFO info_{};
    std::unique_ptr<SNDFILE, SoundFileCloser> file_;
};

class AudioWriter {
public:
    AudioWriter(OutputPath &output, FileFormat format, int channels, int sample_rate);
    void write(std::span<const double> interleaved, std::size_t frames);
    // Flushes and closes; the output can then be committed.
    void close();

private:
    std::string path_;
    int channels_;
    int pcm_bits_;
    std::unique_ptr<SNDFILE, SoundFileCloser> file_;
    std::vector<int32_t> pcm_;
};

}  // namespace tesk_tool
