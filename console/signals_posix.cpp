#include "console/signals_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

pending_signals pending;

namespace {

// The signals a run handles, by what they do to it.
constexpr int ending_signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2,   SIGPIPE, SIGXCPU, SIGXFSZ,
                                  SIGVTALRM, SIGPROF, SIGPWR};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int other_signals[] = {SIGCONT, SIGWINCH};
constexpr int fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

struct saved_action {
    int sig;
    struct sigaction action;
    bool taken;  // false where the signal was ignored at start: it stays ignored
};

// What a fault's handler writes and sets.
struct fault_restore {
    int fd;
    termios saved, raw;
    char tail[64];
    std::size_t tail_len;
};

struct signal_state {
    saved_action actions[std::size(ending_signals) + std::size(stop_signals) +
                         std::size(other_signals) + std::size(fault_signals)];
    sigset_t mask_at_start;
    sigset_t wait_mask;  // while waiting: the handled signals open
    // Two, so that a new one is made ready in the other while the one in force stays whole: no
    // instant between two is without one. -1: disarmed.
    fault_restore fault[2];
    volatile sig_atomic_t fault_in_force = -1;
};
signal_state sigs;

void on_signal(int sig) {
    switch (sig) {
    case SIGWINCH: pending.resized = 1; break;
    case SIGCONT: pending.continued = 1; break;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: pending.stop = sig; break;
    default: pending.ending = sig;
    }
}

bool same_flags(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

void on_fault(int sig) {
    // Only what is safe in a signal handler: the prepared bytes, the modes, the default action.
    if (const int in_force = sigs.fault_in_force; in_force >= 0) {
        // A background job may set the modes only with SIGTTOU blocked; else the system answers
        // with SIGTTOU and sets nothing. The process ends here: nothing else needs the signal.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        const fault_restore& f = sigs.fault[in_force];
        const bool foreground = tcgetpgrp(f.fd) == getpgrp();
        termios now;
        const bool still_raw = tcgetattr(f.fd, &now) == 0 && same_flags(now, f.raw);
        // The screen is someone else's where the foreground has gone: nothing is written there.
        if (foreground && write(f.fd, f.tail, f.tail_len) < 0) {
            // the terminal can't take it; the modes still go back
        }
        if (foreground || still_raw) tcsetattr(f.fd, TCSANOW, &f.saved);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void signals_install() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : ending_signals) sigaddset(&handled, s);
    for (int s : stop_signals) sigaddset(&handled, s);
    for (int s : other_signals) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &sigs.mask_at_start);
    sigs.wait_mask = sigs.mask_at_start;

    struct sigaction noted {};
    noted.sa_handler = on_signal;
    sigemptyset(&noted.sa_mask);
    struct sigaction fault {};
    fault.sa_handler = on_fault;
    sigemptyset(&fault.sa_mask);
    std::size_t i = 0;
    auto take = [&](int sig, const struct sigaction& how, bool opened_in_waits) {
        saved_action& s = sigs.actions[i++];
        s.sig = sig;
        sigaction(sig, &how, &s.action);
        s.taken = s.action.sa_handler != SIG_IGN;
        if (!s.taken) {
            sigaction(sig, &s.action, nullptr);  // ignored at start (nohup, a script's &): stays so
        } else if (opened_in_waits && !sigismember(&sigs.mask_at_start, sig)) {
            sigdelset(&sigs.wait_mask, sig);  // one blocked at start stays blocked
        }
    };
    for (int s : ending_signals) take(s, noted, true);
    for (int s : stop_signals) take(s, noted, true);
    for (int s : other_signals) take(s, noted, true);
    for (int s : fault_signals) take(s, fault, false);
}

void signals_restore() {
    sigs.fault_in_force = -1;
    for (const saved_action& s : sigs.actions)
        if (s.taken) sigaction(s.sig, &s.action, nullptr);
    sigprocmask(SIG_SETMASK, &sigs.mask_at_start, nullptr);
}

const sigset_t& signals_wait_mask() { return sigs.wait_mask; }

bool signal_blocked_at_start(int sig) { return sigismember(&sigs.mask_at_start, sig); }

bool signal_taken(int sig) {
    for (const saved_action& s : sigs.actions)
        if (s.sig == sig) return s.taken;
    return false;
}

void fault_restore_arm(int fd, const termios& saved, const termios& raw, const char* tail,
                       std::size_t n) {
    const int next = sigs.fault_in_force == 0 ? 1 : 0;
    fault_restore& f = sigs.fault[next];
    f.fd = fd;
    f.saved = saved;
    f.raw = raw;
    if (n > sizeof f.tail) n = sizeof f.tail;
    std::memcpy(f.tail, tail, n);
    f.tail_len = n;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // whole before it is in force
    sigs.fault_in_force = next;
}

void fault_restore_disarm() { sigs.fault_in_force = -1; }

int set_modes_as_foreground(int fd, const termios& modes) {
    // The system asks a background job to stop only where SIGTTOU is neither ignored nor blocked,
    // and lets it change the modes otherwise: for this instant it is ours and open.
    struct sigaction noted {}, found {};
    const bool ignored = !signal_taken(SIGTTOU);
    if (ignored) {
        noted.sa_handler = on_signal;
        sigemptyset(&noted.sa_mask);
        sigaction(SIGTTOU, &noted, &found);
    }
    sigset_t open = sigs.wait_mask, mask;
    sigdelset(&open, SIGTTOU);
    sigprocmask(SIG_SETMASK, &open, &mask);
    const int r = tcsetattr(fd, TCSANOW, &modes);
    const int err = errno;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (ignored) sigaction(SIGTTOU, &found, nullptr);
    errno = err;
    return r;
}

void stop_by(int sig) {
    struct sigaction dfl {}, ours {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);  // pending while blocked
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(sig, &ours, nullptr);
    // The continue that ended the stop is answered here, once.
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    const timespec none{0, 0};
    sigtimedwait(&cont, nullptr, &none);
    pending.continued = 0;
}

void die_by(int sig) {
    std::signal(sig, SIG_DFL);
    raise(sig);
    std::_Exit(128 + sig);  // only where sig was blocked at start, and so never came to us
}
