// A one-line progress bar on stderr, shown only when stderr is a terminal and the work is long
// enough to wait for: the share done, the audio time, the time elapsed, the time left and the
// speed as a multiple of real time.
#pragma once

#include <chrono>

namespace tesk_tool {

class Progress {
public:
    // `total_seconds` of audio (0 when unknown: no bar); the bar appears only for more than
    // `min_seconds` of it, and never when `enabled` is false.
    Progress(double total_seconds, double min_seconds, bool enabled);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    void update(double done_seconds);
    // Removes the bar so that what follows starts on a clean line.
    void finish();

private:
    double total_seconds_;
    bool shown_ = false;
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace tesk_tool
