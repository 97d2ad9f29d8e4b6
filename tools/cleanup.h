// Temporary files that no ending of the process leaves behind. Errors unwind through the owners'
// destructors; a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) reaches a
// handler that unlinks every registered path, prepared in advance, and then dies of that signal.
#pragma once

#include <csignal>
#include <string>

namespace tesk_tool {

// Installs the handler for each of the four signals that is not ignored (a signal ignored at
// start, as nohup does for SIGHUP, stays ignored).
void install_signal_cleanup();

// Blocks the four signals for its lifetime, so that a file and its registration change together.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t previous_;
};

// A path the handler removes while it is registered. Register and release with signals blocked.
class DoomedPath {
public:
    DoomedPath() = default;
    DoomedPath(const DoomedPath &) = delete;
    DoomedPath &operator=(const DoomedPath &) = delete;
    ~DoomedPath();
    void arm(const std::string &path);
    void release();

private:
    int slot_ = -1;
};

// The progress bar tells the handler that a line must be cleared before the last message.
void set_progress_line_shown(bool shown);

}  // namespace tesk_tool
