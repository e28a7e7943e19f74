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

// What a fault's handler does with the terminal, a copy of all it needs kept here since a handler
// can build nothing: where the terminal is still the process group's foreground, it writes tail
// to fd and sets the saved modes; where the foreground has gone elsewhere, it sets them only if
// the terminal is still in the raw modes, which nobody but this program sets. Armed before raw
// mode is set and disarmed only once the modes are back, so no fault can find them raw and leave
// them so. Disarmed, the handler only ends the process.
void fault_restore_arm(int fd, const termios& saved, const termios& raw, const char* tail,
                       std::size_t n);
void fault_restore_disarm();

// Sets the terminal's modes only as its foreground, the system's own check deciding: the handled
// signals are open for that instant and SIGTTOU is noted even where it was ignored or blocked at
// start. Answers 0; or -1 with errno EINTR, where the system answered a background job with
// SIGTTOU (pending.stop) or another signal came; or with errno EIO for a background job that can
// never be brought to the foreground (an orphaned process group).
int set_modes_as_foreground(int fd, const termios& modes);

// Stops the process by sig with its default action, as if the program had none; returns when it
// is continued (at once for an orphaned process group, which the system doesn't stop).
void stop_by(int sig);

// Ends the process by sig with its default action.
[[noreturn]] void die_by(int sig);
