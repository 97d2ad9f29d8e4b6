/*
 * Collects log lines through a sink installed at construction, until stop restores the previous
 * one.
 */
#include "support/log_capture.h"

#include <utility>

namespace support {

LogCapture::LogCapture() : sink_{&LogCapture::append, this} {
    previous_ = tesk::platform::set_log_sink(&sink_);
}

void LogCapture::append(void *context, std::string_view line) {
    auto *capture = static_cast<LogCapture *>(context);
    const std::lock_guard lock(capture->mutex_);
    capture->lines_.append(line);
}

std::string LogCapture::stop() {
    // The destructor calls stop again, which must not reinstall the old sink a second time.
    if (!active_) return {};
    active_ = false;
    tesk::platform::set_log_sink(previous_);
    const std::lock_guard lock(mutex_);
    return std::move(lines_);
}

}  // namespace support
