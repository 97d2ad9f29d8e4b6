// Expected log lines of the effect host interface, spelled as the host log prints them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace effect_test {

// One line "<P>/_Q_tesk_eq_sfx: <message>\n", the message formatted like the library formats it
// (so a "%p" prints the same way).
inline std::string line(char priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

inline std::string line(char priority, const char *format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return std::string(1, priority) + "/_Q_tesk_eq_sfx: " + message + "\n";
}

}  // namespace effect_test
