// A file that holds work until it is complete: an output before it takes its name, a staging copy
// of a pipe. Where the file system allows it the file has no name at all (O_TMPFILE) until
// link_as gives it one, so that no ending of the process, SIGKILL included, leaves it behind.
// Elsewhere it is a named file (PREFIX + a random suffix) that the destructor and the signal
// handler remove; only SIGKILL, or a power cut, can leave that one behind.
#pragma once

#include <sys/types.h>

#include <string>

#include "cleanup.h"

namespace tesk_tool {

// $TMPDIR, or /tmp.
std::string temporary_directory();

class TemporaryFile {
public:
    // In `directory` ("" for the current one); `prefix` names the fallback file, `what` the file
    // in messages ("out.wav", "a staging file for standard input").
    TemporaryFile(const std::string &directory, const std::string &prefix, std::string what);
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile();

    int fd() const { return fd_; }
    // A name that opens this same file, for code that opens by name: /proc/self/fd/N when it
    // has none of its own.
    const std::string &path() const { return path_; }
    // Where the file is, for messages: its directory.
    const std::string &directory() const { return directory_; }

    // Closes the descriptor (reporting a failed write-back) and gives the file the name
    // `target`. Without `replace` an existing `target` is refused (EEXIST is thrown as the
    // "already exists" Failure); with it `target` is replaced atomically.
    void link_as(const std::string &target, bool replace, const std::string &user_name);

private:
    void link_unnamed(const std::string &target, bool replace, const std::string &user_name);

    std::string directory_;
    std::string what_;
    std::string path_;
    bool named_ = false;
    int fd_ = -1;
    DoomedPath doomed_;
};

}  // namespace tesk_tool
