/*
 * Creates a work file, unnamed where O_TMPFILE works and otherwise under a random name, and later
 * gives it its final name. The constructor records which form it got in named_, which link_as and
 * the destructor read to choose between linking and renaming and to know whether a name is left to
 * remove. Callers fill the file first and call link_as last, because that closes the descriptor.
 */
#include "temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace tesk_tool {

namespace {

std::string errno_text() {
    return std::strerror(errno);
}

std::string base_name(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// linkat for a file without a name: through /proc where it is mounted, else by the descriptor
// (which needs the right to read any file, CAP_DAC_READ_SEARCH).
bool link_descriptor(int fd, const std::string &proc_path, const std::string &name) {
    // The /proc entry is a symbolic link, so without AT_SYMLINK_FOLLOW the link itself would be
    // the source, not the open file.
    if (linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Other errors return with errno untouched, since link_unnamed tells EEXIST apart from the
    // rest.
    if (errno != ENOENT) return false;
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

std::string temporary_directory() {
    const char *tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Directory and prefix are joined without a separator, so one of them must bring the slash: "out/"
// and "x" give "out/xXXXXXX".
TemporaryFile::TemporaryFile(const std::string &directory, const std::string &prefix,
                             std::string what)
    : directory_(directory), what_(std::move(what)) {
    const std::string where = directory_.empty() ? "." : directory_;
    fd_ = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
    // Not every file system makes unnamed files: a named one then, removed at every ending the
    // process sees.
    std::string pattern = directory_ + prefix + "XXXXXX";
    const SignalBlock blocked;
    // mkostemp overwrites the X's in place, so pattern holds the real name afterwards.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw Failure("cannot create " + what_ + " in " + where + ": " + errno_text());
    path_ = pattern;
    named_ = true;
    // No destructor runs for a constructor that throws, so the name and descriptor are released
    // here.
    try {
        doomed_.arm(path_);
    } catch (...) {
        unlink(path_.c_str());
        close(fd_);
        throw;
    }
}

TemporaryFile::~TemporaryFile() {
    {
        const SignalBlock blocked;
        // named_ is false once link_as has renamed the file, so the finished target stays.
        if (named_) unlink(path_.c_str());
        doomed_.release();
    }
    if (fd_ >= 0) close(fd_);
}

void TemporaryFile::link_unnamed(const std::string &target, bool replace,
                                 const std::string &user_name) {
    if (!replace) {
        if (link_descriptor(fd_, path_, target)) return;
        if (errno == EEXIST)
            throw Failure(user_name + ": already exists (use --force to replace it)");
        throw Failure("cannot write " + user_name + ": " + errno_text());
    }
    // A link cannot replace a file: the complete file takes a passing name beside the target and
    // is renamed over it.
    const std::string directory = target.substr(0, target.size() - base_name(target).size());
    for (unsigned attempt = 0;; ++attempt) {
        // For "out/a.wav" and process 123 the first try is "out/.a.wav.tmp-123-0"; staying in the
        // target's directory keeps the rename within one directory.
        const std::string passing = directory + "." + base_name(target) + ".tmp-" +
                                    std::to_string(getpid()) + "-" + std::to_string(attempt);
        const SignalBlock blocked;
        DoomedPath doomed;
        doomed.arm(passing);
        if (!link_descriptor(fd_, path_, passing)) {
            if (errno == EEXIST) continue;
            throw Failure("cannot write " + user_name + ": " + errno_text());
        }
        if (std::rename(passing.c_str(), target.c_str()) != 0) {
            // Saved because unlink may overwrite errno.
            const int error = errno;
            unlink(passing.c_str());
            throw Failure("cannot write " + user_name + ": " + std::strerror(error));
        }
        return;
    }
}

void TemporaryFile::link_as(const std::string &target, bool replace, const std::string &user_name) {
    // The link comes before the close, as an unnamed file vanishes with its last descriptor.
    if (!named_) link_unnamed(target, replace, user_name);
    const int result = close(fd_);
    // Cleared before the throw below, so the destructor does not close the same number again.
    fd_ = -1;
    if (result != 0) throw Failure("cannot write " + user_name + ": " + errno_text());
    if (!named_) return;

    const SignalBlock blocked;
    if (replace) {
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw Failure("cannot write " + user_name + ": " + errno_text());
    } else if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
        if (errno == EEXIST)
            throw Failure(user_name + ": already exists (use --force to replace it)");
        // File systems without the no-replace rename: a hard link refuses an existing name too.
        if ((errno != EINVAL && errno != ENOSYS) || link(path_.c_str(), target.c_str()) != 0)
            throw Failure("cannot write " + user_name + ": " + errno_text());
        // link leaves the file with two names; the working one goes.
        unlink(path_.c_str());
    }
    named_ = false;
    doomed_.release();
}

}  // namespace tesk_tool
