/*
 * Keeps a small fixed table of file paths that a signal handler deletes before the process dies.
 * DoomedPath claims and frees entries, on_ending_signal reads them, and SignalBlock holds the
 * signals back while a file and its entry change. The table has static storage, so the handler
 * needs neither allocation nor a lock.
 */
#include "cleanup.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "cli.h"

namespace tesk_tool {

namespace {

constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct Slot {
    std::array<char, 4096> path{};
    volatile std::sig_atomic_t armed = 0;
};
std::array<Slot, 4> g_slots;
volatile std::sig_atomic_t g_progress_shown = 0;

void say(const char *text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls: unlink, write, sigaction, raise.
extern "C" void on_ending_signal(int signal_number) {
    for (Slot &slot : g_slots)
        if (slot.armed) unlink(slot.path.data());
    if (g_progress_shown) say("\r\033[K");
    if (signal_number != SIGPIPE) say("tesk-eq: interrupted\n");
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    // Delivered, with the default action, as soon as the handler returns.
    raise(signal_number);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kSignals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

void install_signal_cleanup() {
    for (const int signal_number : kSignals) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        // All four signals stay blocked while the handler runs, so a second one cannot interrupt
        // the deletions.
        action.sa_mask = ending_signals();
        sigaction(signal_number, &action, nullptr);
    }
}

SignalBlock::SignalBlock() {
    const sigset_t set = ending_signals();
    // Saving the old mask lets blocks nest: an inner one ends with the signals still blocked.
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// Gives up the entry held before, so one object registers at most one path, and a throw leaves it
// with none.
void DoomedPath::arm(const std::string &path) {
    release();
    // The longest path that fits with its terminator has 4095 characters.
    if (path.size() >= Slot{}.path.size()) throw Failure(path + ": path too long");
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        Slot &slot = g_slots[i];
        if (slot.armed) continue;
        std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
        // Set last, so that an armed entry holds a complete path.
        slot.armed = 1;
        slot_ = static_cast<int>(i);
        return;
    }
    throw Failure("internal error: too many temporary files");
}

DoomedPath::~DoomedPath() {
    release();
}

// Only takes the path off the table; the file stays, and a second call changes nothing.
void DoomedPath::release() {
    if (slot_ >= 0) g_slots[static_cast<std::size_t>(slot_)].armed = 0;
    slot_ = -1;
}

void set_progress_line_shown(bool shown) {
    g_progress_shown = shown ? 1 : 0;
}

}  // namespace tesk_tool
