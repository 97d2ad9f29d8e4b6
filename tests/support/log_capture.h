// Reading what the library logs. The host log stand-in prints "<P>/<tag>: <message>" lines.
//
// A test program that links the library's layers has one copy of the stand-in, and LogCapture
// takes its lines through the stand-in's sink. libtesk_eq.so, opened with dlopen, carries its own
// copy, which this program cannot reach and which writes to standard error: StderrCapture reads
// those lines from the file descriptor (host::LogCapture in support/effect_host.h).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "log_sink.h"
#include "tesk_host/stderr_capture.h"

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

// Everything written to standard error while the capture lives.
using StderrCapture = tesk::host::StderrCapture;

}  // namespace support
