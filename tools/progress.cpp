/*
 * Draws a progress bar on stderr by rewriting one line in place. The constructor decides once
 * whether a bar may appear and starts the clock, update redraws at most every 100 ms, and finish
 * erases the line. They share shown_, which is true only while a bar is on the screen, so finish
 * does nothing before the first drawing or when called twice.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cleanup.h"

namespace tesk_tool {

namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Rounds before it picks the layout, so 3599.6 gives 1:00:00 and not 60:00; 75 gives 1:15 and a
// negative time 0:00.
std::string clock_text(double seconds) {
    const long long whole = std::llround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

Progress::Progress(double total_seconds, double min_seconds, bool enabled)
    : total_seconds_(total_seconds),
      enabled_(enabled && total_seconds > min_seconds && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    finish();
}

void Progress::update(double done_seconds) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    // The divisor is above zero as long as min_seconds was not negative, since a total that does
    // not exceed it leaves enabled_ false.
    const double fraction = std::clamp(done_seconds / total_seconds_, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // With 30 s of audio done in 2 s the speed is 15, so the 60 s left of a 90 s total take 4 s.
    const double speed = elapsed > 0.0 ? done_seconds / elapsed : 0.0;
    const std::string left =
        speed > 0.0 ? clock_text((total_seconds_ - done_seconds) / speed) : std::string("?");
    std::fprintf(stderr, "\r[%s] %3d%%  %s / %s  elapsed %s  ETA %s  %.1f× real time\033[K",
                 bar.c_str(), static_cast<int>(fraction * 100.0), clock_text(done_seconds).c_str(),
                 clock_text(total_seconds_).c_str(), clock_text(elapsed).c_str(), left.c_str(),
                 speed);
    std::fflush(stderr);
    shown_ = true;
    set_progress_line_shown(true);
}

void Progress::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
    set_progress_line_shown(false);
}

}  // namespace tesk_tool
