// The signals and job control of the POSIX terminal backend. The signals that end a run, stop it
// or ask for a repaint are blocked except where the program waits (for a key, or for a blocked
// terminal to take a paint), and only noted by their handler; the backend answers them there.
// Faults can't wait: their handler restores the terminal at once from what was prepared for it.
#pragma once

#include <csignal>
#include <cstddef>
#include <termios.h>

// What came while the handled signals were open; the backend clears what it answers.
struct pending_signals {
    volatile sig_atomic_t ending;     // a signal that ends the run, or 0
    volatile sig_atomic_t stop;       // SIGTSTP, SIGTTIN or SIGTTOU, or 0
    volatile sig_atomic_t continued;  // a SIGCONT came
    volatile sig_atomic_t resized;    // a SIGWINCH came
};
extern pending_signals pending;

// Installs the handlers with the handled signals blocked. A signal ignored at start stays
// ignored, and one blocked at start stays blocked in the waits too.
void signals_install();
// Puts every handler and the mask back as found.
void signals_restore();
// The mask to wait with (ppoll): the handled signals open.
const sigset_t& signals_wait_mask();
// Whether sig was blocked when the run started.
bool signal_blocked_at_start(int sig);
// Whether the run took sig over (it wasn't ignored at start).
bool signal_taken(int sig);

// What a fault's handler does with the terminal: writes tail to fd and sets the modes, a copy of
// both kept here since a handler can build nothing. Disarmed, it only ends the process.
void fault_restore_arm(int fd, const termios& modes, const char* tail, std::size_t n);
void fault_restore_disarm();

// Stops the process by sig with its default action, as if the program had none; returns when it
// is continued (at once for an orphaned process group, which the system doesn't stop).
void stop_by(int sig);

// Ends the process by sig with its default action.
[[noreturn]] void die_by(int sig);

// Runs f with SIGTTOU open, unless it was blocked at start: a background job's change of the
// terminal's modes then stops it until it is brought to the foreground, as the system intends.
template <typename F>
auto with_ttou_open(F f) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    const bool open = !signal_blocked_at_start(SIGTTOU);
    if (open) sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    const auto r = f();
    if (open) sigprocmask(SIG_BLOCK, &ttou, nullptr);
    return r;
}
