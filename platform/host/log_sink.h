// Host builds only, for tests: where the log stand-in sends its lines. Not one of the platform's
// headers (platform/include) and nothing of it leaves libtesk_eq.so.
//
// Each copy of the stand-in has a sink of its own: a program that links the library statically
// reaches the library's lines through it, while libtesk_eq.so, opened with dlopen, carries its
// own copy, whose lines go to standard error.
#pragma once

#include <string_view>

namespace tesk::platform {

// Receives every line the log shows (after the ANDROID_LOG_TAGS filter), newline included,
// instead of standard error, on the thread that logs it.
struct LogSink {
    void (*write)(void *context, std::string_view line);
    void *context;
};

// Sends the log's lines to `sink`, or to standard error again when it is null, and returns the
// sink it replaces. A sink must stay valid until it is replaced; one thread installs and removes
// sinks while no other logs.
const LogSink *set_log_sink(const LogSink *sink);

}  // namespace tesk::platform
