#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli.h"

namespace tesk_tool {

namespace {

constexpr int kMaxSymlinkHops = 40;

std::string errno_text() {
    return std::strerror(errno);
}

std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What OUT finally names: symlinks followed (dangling ones too, to the name they point at).
struct Resolved {
    std::string target;
    std::optional<struct stat> status;  // empty when nothing is there yet
};

Resolved resolve(const std::string &path) {
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) return {target, std::nullopt};
            throw Failure(path + ": " + errno_text());
        }
        if (!S_ISLNK(status.st_mode)) return {target, status};
        if (hops == kMaxSymlinkHops) throw Failure(path + ": too many levels of symbolic links");
        std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) +
                               2);
        const ssize_t length = readlink(target.c_str(), link.data(), link.size() - 1);
        if (length < 0) throw Failure(path + ": " + errno_text());
        const std::string points_to(link.data(), static_cast<std::size_t>(length));
        target = points_to.starts_with("/") ? points_to : directory_of(target) + points_to;
    }
}

const char *refused_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISBLK(mode)) return "is a block device; OUT may be a file, a character device or a FIFO";
    if (S_ISSOCK(mode)) return "is a socket; OUT may be a file, a character device or a FIFO";
    return nullptr;
}

bool writes_in_place(mode_t mode) {
    return S_ISCHR(mode) || S_ISFIFO(mode);
}

void write_all(int fd, const char *data, std::size_t size, const std::string &name) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw Failure("cannot write " + name + ": " + errno_text());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

bool names_a_stream(const std::string &path) {
    struct stat status {};
    return path == "-" || (stat(path.c_str(), &status) == 0 && writes_in_place(status.st_mode));
}

void check_output_allowed(const std::string &path, bool force) {
    if (path == "-") return;
    const Resolved resolved = resolve(path);
    if (!resolved.status) return;
    if (const char *why = refused_kind(resolved.status->st_mode)) throw Failure(path + ": " + why);
    if (!writes_in_place(resolved.status->st_mode) && !force)
        throw Failure(path + ": already exists (use --force to replace it)");
}

void refuse_input_as_output(const std::string &input, const std::string &output) {
    const auto identity =
        [](const std::string &path, int standard_fd) -> std::optional<struct stat> {
        struct stat status {};
        const int result = path == "-" ? fstat(standard_fd, &status) : stat(path.c_str(), &status);
        if (result != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return status;
    };
    const auto in = identity(input, STDIN_FILENO);
    const auto out = identity(output, STDOUT_FILENO);
    if (in && out && in->st_dev == out->st_dev && in->st_ino == out->st_ino)
        throw Failure((output == "-" ? std::string("standard output") : output) +
                      " is the input file " + (input == "-" ? "(standard input)" : input) +
                      "; the output must go to another file");
}

OutputFile::OutputFile(std::string path, bool force)
    : path_(std::move(path)), name_(path_ == "-" ? "standard output" : path_) {
    if (path_ == "-") {
        kind_ = Kind::InPlace;
        fd_ = STDOUT_FILENO;
        if (isatty(fd_) == 1)
            throw Failure("standard output is a terminal; redirect it to a file or a pipe");
        return;
    }
    check_output_allowed(path_, force);
    const Resolved resolved = resolve(path_);
    target_ = resolved.target;
    if (!resolved.status) {
        kind_ = Kind::Create;
        create_temporary(target_, std::nullopt);
    } else if (writes_in_place(resolved.status->st_mode)) {
        kind_ = Kind::InPlace;
        // No O_CREAT: if the device or FIFO went away meanwhile, nothing is made in its place.
        fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw Failure("cannot write " + path_ + ": " + errno_text());
    } else {
        kind_ = Kind::Replace;
        create_temporary(target_, resolved.status->st_mode & 07777);
        // Keep the owner too where that is allowed (as root); otherwise the file becomes ours.
        if (fchown(fd_, resolved.status->st_uid, resolved.status->st_gid) != 0) errno = 0;
    }
}

void OutputFile::create_temporary(const std::string &target, std::optional<mode_t> mode) {
    const std::string directory = directory_of(target);
    std::string pattern = directory + "." + target.substr(directory.size()) + ".tmp-XXXXXX";
    {
        const SignalBlock blocked;
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw Failure("cannot create " + path_ + ": " + errno_text());
        temporary_path_ = pattern;
        try {
            temporary_doomed_.arm(temporary_path_);
        } catch (...) {
            unlink(temporary_path_.c_str());
            throw;
        }
    }
    // mkstemp makes the file private; a new file gets the permissions any new file gets, a
    // replaced one keeps its own.
    mode_t wanted = 0;
    if (mode) {
        wanted = *mode;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        wanted = 0666 & ~mask;
    }
    fchmod(fd_, wanted);
}

OutputFile::~OutputFile() {
    {
        const SignalBlock blocked;
        if (!committed_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
        temporary_doomed_.release();
        if (!staging_path_.empty()) unlink(staging_path_.c_str());
        staging_doomed_.release();
    }
    if (staging_fd_ >= 0) close(staging_fd_);
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
}

bool OutputFile::seekable() const {
    struct stat status {};
    if (fstat(fd_, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return false;
    return lseek(fd_, 0, SEEK_CUR) != -1;
}

const std::string &OutputFile::staging_path() {
    if (kind_ != Kind::InPlace) return temporary_path_;
    if (staging_path_.empty()) {
        const char *tmpdir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tesk-eq-staging-XXXXXX";
        const SignalBlock blocked;
        staging_fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (staging_fd_ < 0) throw Failure("cannot create a staging file: " + errno_text());
        staging_path_ = pattern;
        staging_doomed_.arm(staging_path_);
    }
    return staging_path_;
}

void OutputFile::copy_staging_into_output() {
    const int in = open(staging_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw Failure("cannot read the staging file " + staging_path_ + ": " + errno_text());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(in);
            throw Failure("cannot read the staging file: " + errno_text());
        }
        if (got == 0) break;
        try {
            write_all(fd_, buffer.data(), static_cast<std::size_t>(got), name_);
        } catch (...) {
            close(in);
            throw;
        }
    }
    close(in);
}

void OutputFile::commit() {
    if (kind_ == Kind::InPlace) {
        if (!staging_path_.empty()) copy_staging_into_output();
        if (fd_ != STDOUT_FILENO) {
            const int result = close(fd_);
            fd_ = -1;
            if (result != 0) throw Failure("cannot write " + name_ + ": " + errno_text());
        }
        committed_ = true;
        return;
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        throw Failure("cannot write " + path_ + ": " + errno_text());
    }
    fd_ = -1;
    const SignalBlock blocked;
    if (kind_ == Kind::Replace) {
        // Only a regular file is ever replaced: a device or FIFO put there meanwhile stays.
        struct stat status {};
        if (lstat(target_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            throw Failure(path_ + ": no longer a regular file; not replaced");
        if (std::rename(temporary_path_.c_str(), target_.c_str()) != 0)
            throw Failure("cannot write " + path_ + ": " + errno_text());
    } else if (renameat2(AT_FDCWD, temporary_path_.c_str(), AT_FDCWD, target_.c_str(),
                         RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) throw Failure(path_ + ": already exists (use --force to replace it)");
        // Filesystems without the no-replace rename: a hard link refuses an existing name too.
        if ((errno != EINVAL && errno != ENOSYS) ||
            link(temporary_path_.c_str(), target_.c_str()) != 0)
            throw Failure("cannot write " + path_ + ": " + errno_text());
        unlink(temporary_path_.c_str());
    }
    temporary_doomed_.release();
    committed_ = true;
}

}  // namespace tesk_tool
