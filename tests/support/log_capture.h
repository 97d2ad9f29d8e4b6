// Reading what the library logs. The host log stand-in prints "<P>/<tag>: <message>" lines.
//
// A test program that links the library's layers has one copy of the stand-in, and LogCapture
// takes its lines through the stand-in's sink. libtesk_eq.so, opened with dlopen, carries its own
// copy, which this program cannot reach and which writes to standard error: StderrCapture reads
// those lines from the file descriptor (host::LogCapture in support/effect_host.h).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "log_sink.h"

namespace support {

// Every line this program's log stand-in shows while the capture is installed, in order.
class LogCapture {
public:
    LogCapture();
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Everything logged since construction; the lines after it go where they went before.
    std::string stop();

private:
    static void append(void *context, std::string_view line);
    tesk::platform::LogSink sink_;
    const tesk::platform::LogSink *previous_ = nullptr;
    bool active_ = true;
    std::mutex mutex_;
    std::string lines_;
};

// Everything written to standard error (file descriptor 2) by any code of the process while the
// capture lives, kept in an unnamed temporary file.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture() { stop(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    // Everything written since construction; standard error is the old one again.
    std::string stop();

private:
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace support
