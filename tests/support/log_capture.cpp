/*
 * Two captures that divert log output on construction and hand back the text on stop, one through
 * the log sink and one through the standard error descriptor.
 */
#include "support/log_capture.h"

#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <utility>

namespace support {

LogCapture::LogCapture() : sink_{&LogCapture::append, this} {
    // Installed last, when the mutex and text are ready for lines from other threads.
    previous_ = tesk::platform::set_log_sink(&sink_);
}

void LogCapture::append(void *context, std::string_view line) {
    auto *capture = static_cast<LogCapture *>(context);
    const std::lock_guard lock(capture->mutex_);
    capture->lines_.append(line);
}

std::string LogCapture::stop() {
    // Lets the destructor follow an explicit stop without reinstalling the previous sink.
    if (!active_) return {};
    active_ = false;
    tesk::platform::set_log_sink(previous_);
    const std::lock_guard lock(mutex_);
    return std::move(lines_);
}

StderrCapture::StderrCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file for standard error");
    // Text buffered earlier must reach the old destination before the switch.
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
        if (saved_fd_ >= 0) close(saved_fd_);
        std::fclose(file_);
        throw std::runtime_error("standard error cannot be redirected");
    }
}

std::string StderrCapture::stop() {
    if (file_ == nullptr) return {};
    // Buffered text must reach the file before the descriptor is switched back.
    std::fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

}  // namespace support
