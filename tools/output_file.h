// Where a command's output goes, chosen by what OUT is:
// - a new name, or an existing regular file with --force: written to a temporary file beside it
//   (an unnamed one where the file system allows) that takes the name when complete (a replaced
//   file keeps its mode), so that no ending leaves a half-written file or a stray temporary
//   behind;
// - an existing character device or FIFO (/dev/null, a named pipe): written in place, no
//   --force needed;
// - "-": standard output, in place;
// - a symlink: followed, and its target treated by these same rules.
// Anything else (a directory, a block device, a socket) is refused.
#pragma once

#include <optional>
#include <string>

#include "temporary_file.h"

namespace tesk_tool {

// True for "-" and for an existing character device or FIFO (symlinks followed): an OUT that
// is written in place, as a stream.
bool names_a_stream(const std::string &path);

// Refuses an OUT that cannot be written before any work is done (the checks run again when the
// output is opened).
void check_output_allowed(const std::string &path, bool force);

// Refuses an OUT that is IN's file (the same device and inode: the same name, another path to
// it, a symlink or a hard link; "-" for either means the standard stream), so that a run never
// writes over its own input, --force or not.
void refuse_input_as_output(const std::string &input, const std::string &output);

class OutputFile {
public:
    OutputFile(std::string path, bool force);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // OUT as the user named it ("standard output" for "-").
    const std::string &name() const { return name_; }
    bool is_stdout() const { return path_ == "-"; }
    // Where writers write directly, and whether it can seek (a pipe or a terminal cannot).
    int fd() const { return temporary_ ? temporary_->fd() : fd_; }
    bool seekable() const;
    // A named file whose content becomes the output at commit: the temporary file, or for an
    // in-place output a staging file that commit copies into it (for writers that need to seek
    // or to open a name).
    const std::string &staging_path();
    // The staging file, for messages: "the staging file for standard output in /tmp".
    std::string staging_name() const;
    void commit();

private:
    enum class Kind { Create, Replace, InPlace };

    void create_temporary(const std::string &target, std::optional<mode_t> mode);
    void copy_staging_into_output();

    std::string path_;
    std::string name_;
    std::string target_;  // the file that is created, replaced or written (symlinks followed)
    Kind kind_ = Kind::Create;
    int fd_ = -1;  // an output written in place
    std::optional<TemporaryFile> temporary_;
    std::optional<TemporaryFile> staging_;
};

}  // namespace tesk_tool
