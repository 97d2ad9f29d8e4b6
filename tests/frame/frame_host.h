// Small helpers for the end-to-end tests of process: one block with its log, the effect's log
// lines, a scoped environment variable and a scratch directory.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/effect_host.h"

namespace frame_test {

inline constexpr const char *kTagPrefix = "D/_Q_tesk_eq_sfx: ";

// "%p" of the context, as its log lines print it.
inline std::string address(const void *ctx) {
    char text[32];
    snprintf(text, sizeof text, "%p", ctx);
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

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "frametest.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace frame_test
