#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/encoder.h"
#include "console/keys.h"

namespace {

enum class state { unknown, absent, active, finished };

state term = state::unknown;
int tty = -1;
termios saved_modes;
sigset_t saved_mask;
uint32_t painted_changes;
bool painted = false;

constexpr int caught_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
struct sigaction saved_actions[sizeof caught_signals / sizeof caught_signals[0]];
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t resized = 0;

// How long the rest of an escape sequence may take to arrive before a lone Esc is taken as is.
constexpr int escape_wait_ms = 50;

unsigned char inbuf[64];
int inlen = 0;

char paint_buf[paint_buffer_size + 16];

void on_signal(int sig) {
    if (sig == SIGWINCH)
        resized = 1;
    else
        pending_signal = sig;
}

// A short write is not an error: go on until every byte is out, or the terminal is gone.
void write_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(tty, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return;
        p += w;
        n -= std::size_t(w);
    }
}

void terminal_size(int& r, int& c) {
    winsize ws{};
    r = console::rows;
    c = console::cols;
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        r = ws.ws_row;
        c = ws.ws_col;
    }
}

void paint(bool force) {
    if (term != state::active) return;
    if (!force && painted && painted_changes == console::con.changes) return;
    int r, c;
    terminal_size(r, c);
    std::size_t n = 0;
    if (!painted) {
        std::memcpy(paint_buf, "\x1b[?7l", 5);  // no autowrap while the screen is ours
        n = 5;
    }
    n += encode_screen(console::con, r, c, paint_buf + n);
    write_all(paint_buf, n);
    painted = true;
    painted_changes = console::con.changes;
}

void restore_signals() {
    for (std::size_t i = 0; i < sizeof caught_signals / sizeof caught_signals[0]; ++i)
        sigaction(caught_signals[i], &saved_actions[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

int take(const key_result& k, int code[2]) {
    std::memmove(inbuf, inbuf + k.consumed, std::size_t(inlen - k.consumed));
    inlen -= k.consumed;
    code[0] = k.code[0];
    code[1] = k.code[1];
    return k.count;
}

void finish_at_exit() { term_finish(true); }

// Ends the process by the signal that asked for it, once the terminal is restored.
[[noreturn]] void die_of(int sig) {
    term_finish(true);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace

bool term_start() {
    if (term != state::unknown) return term == state::active;
    term = state::absent;
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0 || !isatty(tty) || tcgetattr(tty, &saved_modes) != 0) {
        if (tty >= 0) close(tty);
        tty = -1;
        static const char msg[] = "statscreen: no terminal: the screen is not shown\n";
        if (write(STDERR_FILENO, msg, sizeof msg - 1) < 0) {
            // nothing more can be said
        }
        return false;
    }

    termios raw = saved_modes;
    raw.c_iflag &= ~tcflag_t(IXON);    // Ctrl+S and Ctrl+Q are keys, not flow control
    raw.c_iflag &= ~tcflag_t(ICRNL);   // Enter stays 13, as on DOS
    raw.c_iflag &= ~tcflag_t(INLCR | IGNCR);
    raw.c_iflag &= ~tcflag_t(BRKINT | INPCK | ISTRIP);  // 8-bit clean, no signal from a break
    raw.c_oflag &= ~tcflag_t(OPOST);   // bytes go out as painted; rows end in an explicit CR LF
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~tcflag_t(ECHO);    // keys are not echoed
    raw.c_lflag &= ~tcflag_t(ICANON);  // a key is read as soon as it is typed, not by lines
    raw.c_lflag &= ~tcflag_t(ISIG);    // Ctrl+C is the key 3, not a signal
    raw.c_lflag &= ~tcflag_t(IEXTEN);  // Ctrl+V and Ctrl+O are keys too
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed before the wait are kept.
    if (tcsetattr(tty, TCSANOW, &raw) != 0) {
        close(tty);
        tty = -1;
        return false;
    }

    // The signals that end or resize the run are held back except while waiting for a key, so
    // they are never lost between a check and the wait.
    sigset_t block;
    sigemptyset(&block);
    for (int s : caught_signals) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &saved_mask);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < sizeof caught_signals / sizeof caught_signals[0]; ++i)
        sigaction(caught_signals[i], &sa, &saved_actions[i]);

    term = state::active;
    std::atexit(finish_at_exit);  // no exit path can forget the restore
    return true;
}

void term_paint() { paint(false); }

int term_key(int code[2]) {
    if (term != state::active) return 0;
    sigset_t waitmask = saved_mask;
    for (int s : caught_signals) sigdelset(&waitmask, s);
    for (;;) {
        if (inlen > 0) {
            const key_result k = decode_key(inbuf, inlen, inlen == int(sizeof inbuf));
            if (k.consumed > 0) return take(k, code);
        }
        pollfd p{tty, POLLIN, 0};
        timespec wait{0, long(escape_wait_ms) * 1000000L};
        const int r = ppoll(&p, 1, inlen > 0 ? &wait : nullptr, &waitmask);
        if (r < 0 && errno == EINTR) {
            if (pending_signal) die_of(pending_signal);
            if (resized) {
                resized = 0;
                paint(true);
            }
            continue;
        }
        if (r < 0) return 0;
        // The rest of a sequence didn't come in time: take what is there as it stands.
        if (r == 0) return take(decode_key(inbuf, inlen, true), code);
        const ssize_t got = read(tty, inbuf + inlen, sizeof inbuf - std::size_t(inlen));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return 0;  // end of input, or the terminal is gone
        inlen += int(got);
    }
}

void term_finish(bool below) {
    if (term != state::active) return;
    paint(false);
    char tail[48];
    int n = std::snprintf(tail, sizeof tail, "\x1b[0m\x1b[?25h\x1b[?7h");
    if (below) {
        int r, c;
        terminal_size(r, c);
        n += std::snprintf(tail + n, sizeof tail - std::size_t(n), "\x1b[%d;1H\r\n",
                           r < console::rows ? r : console::rows);
    }
    write_all(tail, std::size_t(n));
    tcsetattr(tty, TCSADRAIN, &saved_modes);
    close(tty);
    tty = -1;
    term = state::finished;
    restore_signals();
}
