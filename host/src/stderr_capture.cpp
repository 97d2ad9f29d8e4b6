/*
 * Points standard error's descriptor at a temporary file from construction until stop(), which
 * restores it and returns the text written meanwhile. A null file_ marks a capture that could not
 * start or has ended, so a second stop() returns an empty string.
 */
#include "tesk_host/stderr_capture.h"

#include <unistd.h>

#include <cstddef>

namespace tesk::host {

StderrCapture::StderrCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) return;
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
        if (saved_fd_ >= 0) close(saved_fd_);
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string StderrCapture::stop() {
    if (file_ == nullptr) return {};
    // Text still held by stdio must reach the file before the descriptor moves back.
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

}  // namespace tesk::host
