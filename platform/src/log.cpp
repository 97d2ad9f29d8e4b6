// Host stand-in for the platform log: each call prints one line "<P>/<tag>: <message>" on
// standard error, filtered by ANDROID_LOG_TAGS as the platform's host tools filter it, or hands
// it to the sink a test installed (log_sink.h).
#include <android/log.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "log_sink.h"

namespace {

std::atomic<const tesk::platform::LogSink *> installed_sink{nullptr};

// The platform formats a message into a 1024-byte buffer, so longer messages lose their end.
constexpr size_t kMessageMax = 1023;
// Room for the message plus the priority letter, the tag and the separators of usual tags.
constexpr size_t kLineCapacity = 2048;

// DEFAULT stands for the platform's default level, INFO. Values below VERBOSE are shown as
// VERBOSE and values above SILENT as FATAL, so that a stray priority is still visible.
int effective_priority(int prio) {
    if (prio == ANDROID_LOG_DEFAULT) {
        return ANDROID_LOG_INFO;
    }
    if (prio < ANDROID_LOG_VERBOSE) {
        return ANDROID_LOG_VERBOSE;
    }
    if (prio > ANDROID_LOG_SILENT) {
        return ANDROID_LOG_FATAL;
    }
    return prio;
}

char priority_letter(int prio) {
    constexpr std::string_view kLetters = "VDIWEF";
    return kLetters[static_cast<size_t>(prio - ANDROID_LOG_VERBOSE)];
}

// Priority named by a filterspec letter, or -1 for a letter the host tools do not know.
int priority_of_letter(char letter) {
    switch (std::tolower(static_cast<unsigned char>(letter))) {
        case 'v': return ANDROID_LOG_VERBOSE;
        case 'd': return ANDROID_LOG_DEBUG;
        case 'i': return ANDROID_LOG_INFO;
        case 'w': return ANDROID_LOG_WARN;
        case 'e': return ANDROID_LOG_ERROR;
        case 'f': return ANDROID_LOG_FATAL;
        case 's': return ANDROID_LOG_SILENT;
        default: return -1;
    }
}

struct FilterSpec {
    std::string_view tag;
    int minimum = -1;  // -1: not a valid spec
};

// "tag:L" or "tag", the latter meaning verbose.
FilterSpec parse_filter_spec(std::string_view spec) {
    const size_t colon = spec.rfind(':');
    if (colon == std::string_view::npos) {
        return {spec, ANDROID_LOG_VERBOSE};
    }
    if (colon == 0 || spec.size() != colon + 2) {
        return {};
    }
    return {spec.substr(0, colon), priority_of_letter(spec[colon + 1])};
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Lowest priority shown for tag: its own spec if it has one, else the "*" spec, else all. Of two
// specs for the same tag the later one counts. Scanning the text on each call keeps the filter
// free of state, and so of locks and caches, at the cost of a pass over a short string.
int minimum_priority(std::string_view specs, std::string_view tag) {
    int for_tag = -1;
    int for_all = -1;
    size_t pos = 0;
    while (pos < specs.size()) {
        if (is_separator(specs[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < specs.size() && !is_separator(specs[end])) {
            ++end;
        }
        const FilterSpec spec = parse_filter_spec(specs.substr(pos, end - pos));
        pos = end;
        if (spec.minimum < 0) {
            continue;
        }
        if (spec.tag == "*") {
            for_all = spec.minimum;
        } else if (spec.tag == tag) {
            for_tag = spec.minimum;
        }
    }
    if (for_tag >= 0) {
        return for_tag;
    }
    return for_all >= 0 ? for_all : ANDROID_LOG_VERBOSE;
}

bool is_shown(int prio, const char *tag) {
    if (prio == ANDROID_LOG_SILENT) {
        return false;
    }
    const char *specs = std::getenv("ANDROID_LOG_TAGS");
    return specs == nullptr || prio >= minimum_priority(specs, tag);
}

// Formats the whole line into line and returns its length, newline included.
size_t format_line(char (&line)[kLineCapacity], int prio, const char *tag, const char *fmt,
                   va_list args) {
    // Two bytes stay free: one for the message's NUL while formatting, one for the newline.
    constexpr size_t kTextMax = kLineCapacity - 2;
    const int prefix = std::snprintf(line, kTextMax + 1, "%c/%s: ", priority_letter(prio), tag);
    const size_t prefix_length = prefix < 0 ? 0 : std::min(static_cast<size_t>(prefix), kTextMax);
    const size_t message_room = std::min(kTextMax - prefix_length, kMessageMax) + 1;
    const int message = std::vsnprintf(line + prefix_length, message_room, fmt, args);
    size_t length = prefix_length;
    if (message > 0) {
        length += std::min(static_cast<size_t>(message), message_room - 1);
    }
    // Like logcat, trailing line breaks of the message do not make empty lines.
    while (length > prefix_length && line[length - 1] == '\n') {
        --length;
    }
    line[length] = '\n';
    return length + 1;
}

}  // namespace

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    if (fmt == nullptr) {
        return -EINVAL;
    }
    if (tag == nullptr) {
        tag = "";
    }
    prio = effective_priority(prio);
    if (!is_shown(prio, tag)) {
        return 0;
    }
    char line[kLineCapacity];
    va_list args;
    va_start(args, fmt);
    const size_t length = format_line(line, prio, tag, fmt, args);
    va_end(args);
    if (const tesk::platform::LogSink *sink = installed_sink.load(std::memory_order_acquire)) {
        sink->write(sink->context, std::string_view(line, length));
        return static_cast<int>(length);
    }
    // A single write keeps lines from several threads whole.
    ssize_t written;
    do {
        written = write(STDERR_FILENO, line, length);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? -errno : static_cast<int>(written);
}

const tesk::platform::LogSink *tesk::platform::set_log_sink(const LogSink *sink) {
    return installed_sink.exchange(sink, std::memory_order_acq_rel);
}
