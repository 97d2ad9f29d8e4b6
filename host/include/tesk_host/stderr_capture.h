// Everything written to standard error (file descriptor 2) by any code of the process while the
// capture lives, kept in an unnamed temporary file: the log lines of a library opened with
// dlopen, whose log reaches nothing else of the host.
#pragma once

#include <cstdio>
#include <string>

namespace tesk::host {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture() { stop(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // False when no temporary file could be made or descriptor 2 could not be redirected.
    bool active() const { return file_ != nullptr; }
    // Everything written since construction; standard error is the old one again.
    std::string stop();

private:
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace tesk::host
