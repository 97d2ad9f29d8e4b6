/*
 * Delivers a command's output so that a regular file gets its final name only once it is complete.
 * The constructor follows OUT's symlinks and settles the way: a new or replaced file is written to
 * a temporary beside the target, while standard output, character devices and FIFOs are written
 * through their own descriptor. A writer that needs a path uses staging_path, which for those
 * in-place outputs is a separate file that commit copies across. The order is therefore construct,
 * write, finish the writer, commit; without the commit a regular target stays as it was.
 */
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

// Ends the walk when links form a loop: 40 links are followed and a 41st is an error.
constexpr int kMaxSymlinkHops = 40;

std::string errno_text() {
    return std::strerror(errno);
}

// Keeps the final slash so that a name can be appended directly: "out/a.wav" gives "out/",
// "/a.wav" gives "/", and "a.wav" gives an empty string, the current directory.
std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What OUT finally names: symlinks followed (dangling ones too, to the name they point at).
struct Resolved {
    std::string target;
    std::optional<struct stat> status;  // empty when nothing is there yet
};

// Uses lstat so as to see each link itself. If "out/a.wav" is a link to "b.wav", the next name
// tried is "out/b.wav", because a relative link counts from its own directory, not from the
// working one.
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
        // Some file systems, such as /proc, report a link's size as 0, hence the fallback of 255.
        // readlink adds no terminating null, so the string is built from the length it returns.
        std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) +
                               2);
        const ssize_t length = readlink(target.c_str(), link.data(), link.size() - 1);
        if (length < 0) throw Failure(path + ": " + errno_text());
        const std::string points_to(link.data(), static_cast<std::size_t>(length));
        target = points_to.starts_with("/") ? points_to : directory_of(target) + points_to;
    }
}

// Null means the kind is acceptable, not that there is no file.
const char *refused_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISBLK(mode)) return "is a block device; OUT may be a file, a character device or a FIFO";
    if (S_ISSOCK(mode)) return "is a socket; OUT may be a file, a character device or a FIFO";
    return nullptr;
}

bool writes_in_place(mode_t mode) {
    return S_ISCHR(mode) || S_ISFIFO(mode);
}

// write may take only part of the data: if 4096 of 65536 bytes are accepted, the loop goes on with
// the remaining 61440. A call interrupted by a signal before writing anything is repeated.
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

// stat follows links, so a link to a FIFO counts too. "-" is a stream even when the shell has
// redirected it to a regular file.
bool names_a_stream(const std::string &path) {
    struct stat status {};
    return path == "-" || (stat(path.c_str(), &status) == 0 && writes_in_place(status.st_mode));
}

// `force` lifts only the refusal to replace an existing file; directories, block devices and
// sockets are refused regardless.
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
        // Only regular files are compared, so reading and writing the same device is allowed, and
        // an output that does not exist yet matches nothing.
        if (result != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return status;
    };
    const auto in = identity(input, STDIN_FILENO);
    const auto out = identity(output, STDOUT_FILENO);
    // Device and inode identify the file itself, so hard links, symlinks and shell redirections to
    // the input are recognised whatever the names.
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
        // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644
        // becomes 0644.
        create_temporary(target_, resolved.status->st_mode & 07777);
        // Keep the owner too where that is allowed (as root); otherwise the file becomes ours.
        if (fchown(fd(), resolved.status->st_uid, resolved.status->st_gid) != 0) errno = 0;
    }
}

// The temporary goes into the target's own directory because a file cannot be linked or renamed
// across file systems. For "out/a.wav" the prefix is ".a.wav.tmp-".
void OutputFile::create_temporary(const std::string &target, std::optional<mode_t> mode) {
    const std::string directory = directory_of(target);
    // Built by appending: GCC 12 at -O3 misreads "." + std::string as an overlapping copy.
    std::string prefix = ".";
    prefix.append(target, directory.size()).append(".tmp-");
    temporary_.emplace(directory, prefix, path_);
    // The temporary file is private; a new file gets the permissions any new file gets, a
    // replaced one keeps its own.
    mode_t wanted = 0;
    if (mode) {
        wanted = *mode;
    } else {
        // The umask can only be read by setting it, so it is put back at once. With 022, a new
        // file gets 0644; fchmod does not apply the umask itself.
        const mode_t mask = umask(0);
        umask(mask);
        wanted = 0666 & ~mask;
    }
    fchmod(temporary_->fd(), wanted);
}

// Standard output is not ours to close, and commit sets fd_ to -1 so that nothing is closed twice.
OutputFile::~OutputFile() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
}

bool OutputFile::seekable() const {
    struct stat status {};
    if (fstat(fd(), &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return false;
    return lseek(fd(), 0, SEEK_CUR) != -1;
}

// With a temporary, the caller writes straight into the future output. Otherwise the staging file
// is made on the first call and later calls return the same path.
const std::string &OutputFile::staging_path() {
    if (temporary_) return temporary_->path();
    if (!staging_)
        staging_.emplace(temporary_directory() + "/", "tesk-eq-staging-", staging_name());
    return staging_->path();
}

std::string OutputFile::staging_name() const {
    return "the staging file for " + name_ + " in " + temporary_directory();
}

void OutputFile::copy_staging_into_output() {
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0;;) {
        // Reads at its own offset, so the descriptor's current position does not matter.
        const ssize_t got = pread(staging_->fd(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure("cannot read " + staging_name() + ": " + errno_text());
        if (got == 0) return;
        write_all(fd_, buffer.data(), static_cast<std::size_t>(got), name_);
        offset += got;
    }
}

// In-place output is closed here and not left to the destructor, because close can be the first
// call to report a failed write and a destructor would lose that error.
void OutputFile::commit() {
    if (kind_ == Kind::InPlace) {
        if (staging_) copy_staging_into_output();
        if (fd_ != STDOUT_FILENO) {
            const int result = close(fd_);
            fd_ = -1;
            if (result != 0) throw Failure("cannot write " + name_ + ": " + errno_text());
        }
        return;
    }
    if (kind_ == Kind::Replace) {
        // Only a regular file is ever replaced: a device or FIFO put there meanwhile stays.
        struct stat status {};
        if (lstat(target_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            throw Failure(path_ + ": no longer a regular file; not replaced");
    }
    temporary_->link_as(target_, kind_ == Kind::Replace, path_);
}

}  // namespace tesk_tool
