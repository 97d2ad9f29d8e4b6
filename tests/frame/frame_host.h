// Small helpers for the end-to-end tests of process: one block with its log, and the effect's
// log lines.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/effect_host.h"

namespace frame_test {

inline constexpr const char *kTagPrefix = "D/_Q_tesk_eq_sfx: ";

// "%p" of the context, as its log lines print it.
inline std::string address(const void *ctx) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", ctx);
    return text;
}

// The messages of the effect's own debug lines, in order.
inline std::vector<std::string> effect_lines(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::string prefix = kTagPrefix;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

struct BlockResult {
    int32_t result;
    std::vector<float> out;
    std::vector<std::string> lines;  // effect lines logged by the call
};

// One float block out of place, into an output prefilled with `before`.
inline BlockResult run_block(const host::Effect &effect, std::vector<float> in,
                             float before = 0.0f) {
    std::vector<float> out(in.size(), before);
    host::LogCapture log;
    const int32_t result = effect.process(in, out);
    return {result, out, effect_lines(log.stop())};
}

}  // namespace frame_test
