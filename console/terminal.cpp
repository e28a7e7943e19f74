#include "console/backend.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/encoder.h"
#include "console/monotonic.h"

namespace {

enum class term_state { unknown, absent, active, finished };

term_state state = term_state::unknown;
const char* program = "statscreen";
int tty = -1;
termios saved_modes;  // as the terminal was found
termios raw_modes;
glyph_form glyphs;  // the terminal's character set, as the locale names it

// What the terminal shows, so a paint can send only what changed.
struct shown_screen {
    bool valid = false;  // false: unknown, the next paint is whole
    console::screen cells;
    char status[status_max + 1];
    int rows, cols;
};
shown_screen shown;
bool autowrap_off = false;  // sent with the first paint, and again after a stop
char status_text[status_max + 1];

// The signals a run handles. Those that end it are taken where the program waits (for a key, or
// for a blocked terminal to take a paint) and end it there by the same signal; a stop hands the
// terminal back before stopping. Faults can't wait: their handler restores at once.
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
saved_action saved_actions[std::size(ending_signals) + std::size(stop_signals) +
                           std::size(other_signals) + std::size(fault_signals)];
sigset_t saved_mask;  // the mask as found
sigset_t wait_mask;   // while waiting: the handled signals open

volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;

// What a fault's handler writes, kept ready after every paint: a handler can't build it.
char fault_tail[64];
std::size_t fault_tail_len = 0;
volatile sig_atomic_t fault_restore = 0;

// How long the rest of an escape sequence may take to arrive before a lone Esc is taken as is.
constexpr int escape_wait_ms = 50;

unsigned char inbuf[64];
int inlen = 0;
bool skipping_sequence = false;  // inside a control sequence too long for inbuf

char paint_buf[paint_buffer_size];

void on_signal(int sig) {
    switch (sig) {
    case SIGWINCH: resized = 1; break;
    case SIGCONT: continued = 1; break;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: stop_signal = sig; break;
    default: ending_signal = sig;
    }
}

void on_fault(int sig) {
    // Only what is safe in a signal handler: the prepared bytes, the modes, the default action.
    if (fault_restore) {
        if (write(tty, fault_tail, fault_tail_len) < 0) {
            // the terminal can't take it; the modes still go back
        }
        tcsetattr(tty, TCSANOW, &saved_modes);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void message(const char* what) {
    char line[128];
    std::size_t n = 0;
    for (const char* parts[] = {program, ": ", what, "\n"}; const char* p : parts)
        for (; *p && n < sizeof line; ++p) line[n++] = *p;
    if (write(STDERR_FILENO, line, n) < 0) {
        // nothing more can be said
    }
}

// The terminal's size; a dimension it doesn't know is the console's.
void terminal_size(int& r, int& c) {
    winsize ws{};
    if (ioctl(tty, TIOCGWINSZ, &ws) != 0) ws = {};
    r = ws.ws_row > 0 ? ws.ws_row : console::rows;
    c = ws.ws_col > 0 ? ws.ws_col : console::cols;
}

// The row where the shell goes on: below the last row that holds drawing.
int row_below_drawing() {
    for (int r = console::rows; r >= 1; --r)
        for (const console::cell& c : console::con.cells[r - 1])
            if (c != console::cell{' ', console::start_attr}) return r + 1;
    return 1;
}

std::size_t restore_bytes(char* out) {
    int r = shown.rows, c = shown.cols;
    if (!shown.valid) terminal_size(r, c);
    return encode_restore(row_below_drawing(), r, status_text[0] != '\0', out, glyphs);
}

void prepare_fault_tail() {
    fault_restore = 0;
    fault_tail_len = restore_bytes(fault_tail);
    fault_restore = 1;
}

[[noreturn]] void die_of(int sig, bool paint_cut_short);

// Sends a paint, waiting with the signals open while the terminal can't take more. Answers
// false when the paint was cut short: a stop, a continue or a resize came (a whole paint follows)
// or the terminal is gone. A signal that ends the run ends it here.
bool write_paint(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(tty, p, n);
        if (w > 0) {
            p += w;
            n -= std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return false;
        pollfd out{tty, POLLOUT, 0};
        if (ppoll(&out, 1, nullptr, &wait_mask) < 0 && errno == EINTR) {
            if (ending_signal) die_of(ending_signal, true);
            if (stop_signal || continued || resized) return false;
        }
    }
    return true;
}

// Sends bytes the terminal may or may not take at once, without waiting for it: what is said
// on the way out must not hang on a terminal that stopped reading.
void write_now(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(tty, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= std::size_t(w);
    }
}

void paint(bool whole) {
    if (state != term_state::active) return;
    // The size is asked once per paint; a repaint of changes keeps the size painted at, since a
    // resize comes with SIGWINCH and a whole paint.
    int r = shown.rows, c = shown.cols;
    if (whole || !shown.valid) terminal_size(r, c);
    if (!shown.valid) whole = true;
    std::size_t n = 0;
    if (!autowrap_off) n += encode_take(paint_buf);
    if (whole) {
        n += encode_screen(console::con, r, c, status_text, paint_buf + n, glyphs);
    } else {
        n += encode_changes(shown.cells, shown.status, console::con, r, c, status_text,
                            paint_buf + n, glyphs);
        if (n == 0) return;  // nothing to change
    }
    shown.valid = false;
    if (!write_paint(paint_buf, n)) return;
    autowrap_off = true;
    shown = {true, console::con, {}, r, c};
    std::memcpy(shown.status, status_text, sizeof status_text);
    prepare_fault_tail();
}

// Raw mode: bytes arrive as typed and leave as painted.
termios raw_from(const termios& t) {
    termios raw = t;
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
    return raw;
}

// Stops the process by sig with its default action, as if the program had none; returns when it
// is continued (at once for an orphaned process group, which the system doesn't stop).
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
    continued = 0;
}

// Puts the terminal in raw mode. In a background job the system answers a change of modes with
// SIGTTOU, which is left open for this: the job stops until it is brought to the foreground. An
// orphaned background job can't be, and the system refuses it: that terminal can't be taken.
bool take_modes() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    const bool ttou_open = !sigismember(&saved_mask, SIGTTOU);
    for (;;) {
        if (ttou_open) sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        const int r = tcsetattr(tty, TCSANOW, &raw_modes);
        const int err = errno;
        if (ttou_open) sigprocmask(SIG_BLOCK, &ttou, nullptr);
        if (r == 0) return true;
        if (err != EINTR) return false;
        if (ending_signal) return false;
        if (stop_signal) {
            const int sig = stop_signal;
            stop_signal = 0;
            stop_by(sig);
        }
    }
}

void install_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : ending_signals) sigaddset(&handled, s);
    for (int s : stop_signals) sigaddset(&handled, s);
    for (int s : other_signals) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &saved_mask);
    wait_mask = saved_mask;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction fault {};
    fault.sa_handler = on_fault;
    sigemptyset(&fault.sa_mask);
    std::size_t i = 0;
    auto take = [&](int sig, const struct sigaction& how, bool opened_in_waits) {
        saved_action& s = saved_actions[i++];
        s.sig = sig;
        sigaction(sig, &how, &s.action);
        s.taken = s.action.sa_handler != SIG_IGN;
        if (!s.taken) {
            sigaction(sig, &s.action, nullptr);  // ignored at start (nohup, a script's &): stays so
        } else if (opened_in_waits && !sigismember(&saved_mask, sig)) {
            sigdelset(&wait_mask, sig);  // one blocked at start stays blocked
        }
    };
    for (int s : ending_signals) take(s, sa, true);
    for (int s : stop_signals) take(s, sa, true);
    for (int s : other_signals) take(s, sa, true);
    for (int s : fault_signals) take(s, fault, false);
}

// Whether the run took sig over (it wasn't ignored at start).
bool taken(int sig) {
    for (const saved_action& s : saved_actions)
        if (s.sig == sig) return s.taken;
    return false;
}

// The terminal has hung up: the system's SIGHUP is on its way, and may come a moment after the
// end of input is seen. The run ends by it now, as it would a moment later; under nohup it
// simply ends.
void hung_up() {
    if (taken(SIGHUP) && !sigismember(&saved_mask, SIGHUP)) die_of(SIGHUP, false);
}

void restore_signals() {
    fault_restore = 0;
    for (const saved_action& s : saved_actions)
        if (s.taken) sigaction(s.sig, &s.action, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

// The terminal back as found. On the way out of a stop or an exit the restore may wait for the
// terminal to take it; on the way out of a signal that ends the run it doesn't wait for output
// that may never drain.
void give_back(bool urgent, bool paint_cut_short) {
    fault_restore = 0;
    // What is still queued of a paint that can't get through would hold the restore back.
    if (paint_cut_short) tcflush(tty, TCOFLUSH);
    char tail[64];
    const std::size_t n = restore_bytes(tail);
    if (urgent || !write_paint(tail, n)) write_now(tail, n);
    tcflush(tty, TCIFLUSH);  // nothing typed at the screen reaches the shell
    tcsetattr(tty, TCSANOW, &saved_modes);
}

void let_go(bool exiting = false) {
    close(tty);
    tty = -1;
    state = term_state::finished;
    if (exiting) {
        // The process ends now: what its handlers do no longer matters, only that a signal
        // that still comes can't act on a terminal given back.
        fault_restore = 0;
        return;
    }
    restore_signals();
}

[[noreturn]] void die_of(int sig, bool paint_cut_short) {
    give_back(true, paint_cut_short);
    let_go();
    std::signal(sig, SIG_DFL);
    raise(sig);
    std::_Exit(128 + sig);
}

// Takes the terminal again after a stop and paints it whole; one that can't be taken any more
// is let go of, and the wait ends as at the end of input.
void retake() {
    shown.valid = false;
    autowrap_off = false;
    if (take_modes()) {
        paint(true);
        return;
    }
    if (ending_signal) die_of(ending_signal, false);
    give_back(true, false);
    let_go();
}

// What the signals that came while blocked ask for, done now that the program waits.
void answer_signals() {
    if (ending_signal) die_of(ending_signal, false);
    if (stop_signal) {
        // Handed back as at exit, then stopped; taken again on continue.
        const int sig = stop_signal;
        stop_signal = 0;
        give_back(false, false);
        stop_by(sig);
        retake();
    }
    if (state != term_state::active) return;
    if (continued) {
        // Continued after a stop that couldn't be caught: the modes may be anything now.
        continued = 0;
        retake();
    }
    if (state != term_state::active) return;
    if (resized) {
        resized = 0;
        paint(true);
    }
}

// The next key out of what has been read, or consumed == 0 when it isn't complete yet.
key_result next_key(bool settled) {
    key_result k{};
    if (inlen == 0) return k;
    k = decode_key(inbuf, inlen, settled);
    if (k.consumed == 0 && inlen == int(std::size(inbuf)) && open_control_sequence(inbuf, inlen)) {
        // Longer than the buffer: one unknown key, whatever more of it is still to come.
        k = {inlen, 1, {27, 0}, true};
        skipping_sequence = true;
    } else if (k.consumed == 0 && inlen == int(std::size(inbuf))) {
        k = decode_key(inbuf, inlen, true);
    }
    if (k.consumed > 0) {
        std::memmove(inbuf, inbuf + k.consumed, std::size_t(inlen - k.consumed));
        inlen -= k.consumed;
    }
    return k;
}

// Adds what the terminal sent to inbuf, dropping the rest of an overlong sequence. Answers false
// at the end of input.
bool read_keys() {
    const ssize_t got = read(tty, inbuf + inlen, std::size(inbuf) - std::size_t(inlen));
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    const int start = inlen;
    inlen += int(got);
    if (skipping_sequence) {
        bool done;
        const int skip = control_sequence_tail(inbuf + start, inlen - start, done);
        std::memmove(inbuf + start, inbuf + start + skip, std::size_t(inlen - start - skip));
        inlen -= skip;
        skipping_sequence = !done;
    }
    return true;
}

}  // namespace

void term_program(const char* name) { program = name; }

bool term_take() {
    if (state != term_state::unknown) return state == term_state::active;
    state = term_state::absent;
    // A description of our own, so non-blocking writes change nothing for the shell.
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty >= 0 && tcgetattr(tty, &saved_modes) == 0) {
        raw_modes = raw_from(saved_modes);
        // The locale says what the terminal takes; the rest of the program stays in "C".
        std::setlocale(LC_CTYPE, "");
        glyphs = glyph_form_for(nl_langinfo(CODESET));
        std::setlocale(LC_CTYPE, "C");
        // The handlers come first, so no signal can find the terminal raw and leave it so.
        install_signals();
        if (take_modes()) {
            state = term_state::active;
            std::atexit(term_give_back_at_exit);  // no exit path can forget the restore
            prepare_fault_tail();
            return true;
        }
        restore_signals();
        if (ending_signal) {
            std::signal(ending_signal, SIG_DFL);
            raise(ending_signal);
        }
    }
    if (tty >= 0) close(tty);
    tty = -1;
    message("no terminal: the screen is not shown");
    return false;
}

void term_paint() { paint(false); }
void term_repaint() { paint(true); }

void term_status(const char* text) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i < status_max; ++i) status_text[i] = text[i];
    status_text[i] = '\0';
}

term_wake term_wait(wait_handle h, int timeout_ms, key_result& key) {
    const int fd = int(h);
    const long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        if (state == term_state::active) answer_signals();
        if (state != term_state::active) return term_wake::closed;
        key = next_key(false);
        if (key.consumed > 0) return term_wake::key;
        int wait = -1;
        if (deadline >= 0) {
            const long long left = deadline - now_ms();
            wait = left > 0 ? int(left) : 0;
        }
        if (inlen > 0 && (wait < 0 || wait > escape_wait_ms)) wait = escape_wait_ms;
        pollfd p[2] = {{tty, POLLIN, 0}, {fd, POLLIN, 0}};
        const timespec ts{wait / 1000, long(wait % 1000) * 1000000L};
        const int r = ppoll(p, fd >= 0 ? 2 : 1, wait < 0 ? nullptr : &ts, &wait_mask);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return term_wake::closed;
        if (r == 0) {
            if (inlen > 0) {
                // The rest of a sequence didn't come in time: take what is there as it stands.
                key = next_key(true);
                return term_wake::key;
            }
            if (deadline >= 0 && now_ms() >= deadline) return term_wake::timeout;
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_keys()) {
                hung_up();
                return term_wake::closed;
            }
            continue;
        }
        if (fd >= 0 && p[1].revents) return term_wake::readable;
    }
}

void term_give_back() {
    if (state != term_state::active) return;
    paint(false);
    give_back(false, false);
    let_go();
}

void term_give_back_at_exit() {
    if (state != term_state::active) return;
    paint(false);
    give_back(false, false);
    let_go(true);
}

void term_message_line(const char* text) {
    // The SIGPIPE of a write to a reader that has gone away (statscreen | true) is taken back.
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    const std::size_t n = std::strlen(text);
    if (write(STDOUT_FILENO, text, n) < 0 || write(STDOUT_FILENO, "\n", 1) < 0) {
        if (errno == EPIPE && !was_pending) {
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
