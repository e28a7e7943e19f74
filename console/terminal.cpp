// The POSIX backend: the controlling terminal in raw mode, painted from the console model, read
// for keys, and given back as it was found on every way out: exit, every fatal signal, a stop,
// the foreground going elsewhere. It is taken only by the terminal's foreground job and never
// decides what a cell holds. The signals and job control are in console/signals.cpp.
#include "console/backend.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/bytes.h"
#include "console/console.h"
#include "console/encoder.h"
#include "console/monotonic.h"
#include "console/signals.h"

namespace {

enum class term_state { unknown, absent, active, finished };

// What the terminal shows, so a paint can send only what changed.
struct shown_screen {
    bool valid = false;  // false: unknown, the next paint is whole
    console::screen cells;
    char status[status_max + 1];
    int rows, cols;
};

// The one terminal of a run.
struct terminal {
    term_state state = term_state::unknown;
    const char* program = "statscreen";
    int fd = -1;
    termios saved_modes;  // as the terminal was found
    termios raw_modes;    // as asked for
    termios raw_taken;    // as the terminal took them: while it holds these, they are ours
    glyph_form glyphs;    // the terminal's character set, as the locale names it
    term_charset charset = term_charset::locale;  // as chosen
    bool colour = true;
    shown_screen shown;
    bool autowrap_off = false;  // sent with the first paint, and again after a stop
    bool painted = false;       // a paint has begun since the terminal was taken: a restore is due
    // A paint didn't get through whole (cut short, or not ours to send): a whole one follows as
    // soon as the terminal takes it.
    bool repaint_due = false;
    // A paint stopped midway: what is queued of it may hold a restore back.
    bool output_cut = false;
    char status[status_max + 1];
    // Keys read but not yet decoded.
    unsigned char in[64];
    int in_len = 0;
    bool skipping_sequence = false;  // inside a control sequence too long for in
    char paint_buf[paint_buffer_size];
};
terminal term;

// How long the rest of an escape sequence may take to arrive before a lone Esc is taken as is.
constexpr int escape_wait_ms = 50;
// After the key that ends a run, what else arrives (the rest of a paste coming in pieces, as over
// ssh) is read and dropped until the keyboard has been quiet this long, but no longer than the
// most: then the shell has the rest.
constexpr int keyboard_quiet_ms = 100;
constexpr int discard_most_ms = 1000;
// How long a stop waits for a terminal that takes no output to take the restore.
constexpr int stop_output_wait_ms = 250;

void message(const char* what) {
    char line[128];
    std::size_t n = 0;
    for (const char* parts[] = {term.program, ": ", what, "\n"}; const char* p : parts)
        for (; *p && n < sizeof line; ++p) line[n++] = *p;
    if (write(STDERR_FILENO, line, n) < 0) {
        // nothing more can be said
    }
}

// The terminal's size; a dimension it doesn't know is the console's.
void terminal_size(int& r, int& c) {
    winsize ws{};
    if (ioctl(term.fd, TIOCGWINSZ, &ws) != 0) ws = {};
    r = ws.ws_row > 0 ? ws.ws_row : console::rows;
    c = ws.ws_col > 0 ? ws.ws_col : console::cols;
}

// Whose the terminal is: the process group in its foreground. Unknown where it can't be asked
// (a terminal that hung up): the next read tells.
enum class owner { us, elsewhere, unknown };
owner foreground() {
    const pid_t fg = tcgetpgrp(term.fd);
    if (fg <= 0) return owner::unknown;
    return fg == getpgrp() ? owner::us : owner::elsewhere;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal is still in the modes this program set: nobody else has set theirs.
bool modes_still_ours() {
    termios now;
    return tcgetattr(term.fd, &now) == 0 && same_modes(now, term.raw_taken);
}

bool signal_pending() {
    return pending.ending || pending.stop || pending.continued || pending.resized;
}

// The row where the shell goes on: below the last row that holds drawing.
int row_below_drawing() {
    for (int r = console::rows; r >= 1; --r)
        for (const console::cell& c : console::con.cells[r - 1])
            if (c != console::cell{' ', console::start_attr}) return r + 1;
    return 1;
}

// The bytes that give the terminal's screen back: colours, cursor, autowrap, the cursor's row.
// Nothing where nothing was painted since the terminal was taken.
std::size_t restore_bytes(int rows, char* out) {
    if (!term.painted) return 0;
    return encode_restore(row_below_drawing(), rows, term.status[0] != '\0', out, term.glyphs);
}
std::size_t restore_bytes(char* out) {
    int r = term.shown.rows, c = term.shown.cols;
    if (!term.shown.valid) terminal_size(r, c);
    return restore_bytes(r, out);
}

// Where the screen is someone else's now: the modes a paint sets by its sequences given back
// (colours, cursor, autowrap) without moving the cursor or writing a cell.
std::size_t modes_bytes(char* out) {
    if (!term.painted) return 0;
    std::size_t n = put(out, seq::default_colours);
    n += put(out + n, seq::cursor_show);
    n += put(out + n, seq::autowrap_on);
    // A paint cut short may have left an 8-bit terminal in its line-drawing set.
    if (!term.glyphs.utf8) n += put(out + n, seq::ascii_set);
    return n;
}

// Kept ready for a fault: what gives the terminal back at this moment.
void prepare_fault_restore(int rows) {
    char tail[64];
    const std::size_t n = restore_bytes(rows, tail);
    fault_restore_arm(term.fd, term.saved_modes, term.raw_taken, tail, n);
}

[[noreturn]] void give_back_and_die(int sig, bool output_stuck);

// How a send ended.
enum class sent { whole, cut, failed };

// Sends bytes from p on, waiting with the signals open while the terminal can't take more, until
// deadline_ms (-1: no limit); p and n keep what is left. A signal that ends the run ends it here.
// Cut short by a stop, by the deadline and by the foreground going elsewhere; a paint also by a
// continue or a resize, since a whole paint follows. Failed: the terminal is gone.
sent send(const char*& p, std::size_t& n, long long deadline_ms, bool paint) {
    while (n > 0) {
        const ssize_t w = write(term.fd, p, n);
        if (w > 0) {
            p += w;
            n -= std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return sent::failed;
        if (pending.ending) give_back_and_die(pending.ending, true);
        if (pending.stop || (paint && (pending.continued || pending.resized))) return sent::cut;
        if (foreground() == owner::elsewhere) return sent::cut;
        timespec ts{}, *timeout = nullptr;
        if (deadline_ms >= 0) {
            const long long left = deadline_ms - now_ms();
            if (left <= 0) return sent::cut;
            ts = {time_t(left / 1000), long(left % 1000) * 1000000L};
            timeout = &ts;
        }
        pollfd out{term.fd, POLLOUT, 0};
        ppoll(&out, 1, timeout, &signals_wait_mask());
    }
    return sent::whole;
}

// Sends bytes the terminal may or may not take at once, without waiting for it: what is said
// on the way out must not hang on a terminal that stopped reading.
void write_now(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(term.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= std::size_t(w);
    }
}

void paint(bool whole) {
    if (term.state != term_state::active) return;
    if (foreground() == owner::elsewhere) {
        // Not ours to paint on: the next wake lets the terminal go.
        term.repaint_due = true;
        return;
    }
    shown_screen& shown = term.shown;
    // The size is asked once per paint; a repaint of changes keeps the size painted at, since a
    // resize comes with SIGWINCH and a whole paint.
    int r = shown.rows, c = shown.cols;
    if (whole || !shown.valid) terminal_size(r, c);
    if (!shown.valid) whole = true;
    char* buf = term.paint_buf;
    std::size_t n = 0;
    if (!term.autowrap_off) n += encode_take(buf);
    if (whole) {
        n += encode_screen(console::con, r, c, term.status, buf + n, term.glyphs);
    } else {
        n += encode_changes(shown.cells, shown.status, console::con, r, c, term.status, buf + n,
                            term.glyphs);
        if (n == 0) return;  // nothing to change
    }
    shown.valid = false;
    term.repaint_due = false;
    term.painted = true;
    prepare_fault_restore(r);  // a fault midway gives the screen back too
    const char* p = buf;
    const sent s = send(p, n, -1, true);
    if (s != sent::whole) {
        // A cut paint is redone whole; a terminal that is gone is left to the next read.
        term.repaint_due = s == sent::cut;
        term.output_cut = p != buf;
        return;
    }
    term.output_cut = false;
    term.autowrap_off = true;
    shown.valid = true;
    shown.cells = console::con;
    std::memcpy(shown.status, term.status, sizeof term.status);
    shown.rows = r;
    shown.cols = c;
    prepare_fault_restore(r);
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

// Gives the terminal's modes back where its foreground has gone elsewhere: set back only if they
// are still ours, the paint's own modes undone without moving the cursor, nobody's input touched.
void let_go() {
    char bytes[32];
    write_now(bytes, modes_bytes(bytes));
    if (modes_still_ours()) tcsetattr(term.fd, TCSANOW, &term.saved_modes);
    fault_restore_disarm();
    term.output_cut = false;
    term.painted = false;
}

// Takes the terminal: raw mode, only as its foreground. A background job is told so by the
// system (SIGTTOU) and stops as the system would stop it, until it is brought to the foreground;
// one that never can be (an orphaned background job) is refused: answers false, as when a signal
// ends the run meanwhile.
bool take() {
    for (;;) {
        if (pending.ending) return false;
        // Ready for a fault before the modes are raw, so there is no instant a fault finds them
        // raw with nothing to restore them.
        prepare_fault_restore(0);
        if (set_modes_as_foreground(term.fd, term.raw_modes) == 0) {
            if (tcgetattr(term.fd, &term.raw_taken) != 0) term.raw_taken = term.raw_modes;
            prepare_fault_restore(0);
            return true;
        }
        const int err = errno;
        // In the background: modes still ours (continued there after a stop that couldn't be
        // caught) go back before it waits.
        let_go();
        if (err != EINTR) return false;
        if (pending.stop) {
            const int sig = pending.stop;
            pending.stop = 0;
            stop_by(sig);
        }
        pending.resized = 0;  // the paint after the take is whole anyway
    }
}

// Reads and drops what the terminal sends until it has been quiet for keyboard_quiet_ms, for
// discard_most_ms at most. A stop or the foreground going elsewhere ends it early.
void discard_until_quiet() {
    const long long most = now_ms() + discard_most_ms;
    long long quiet = now_ms() + keyboard_quiet_ms;
    for (;;) {
        if (pending.ending) give_back_and_die(pending.ending, false);
        if (pending.stop || foreground() == owner::elsewhere) return;
        const long long until = quiet < most ? quiet : most;
        const long long left = until - now_ms();
        if (left <= 0) return;
        const timespec ts{time_t(left / 1000), long(left % 1000) * 1000000L};
        pollfd in{term.fd, POLLIN, 0};
        const int r = ppoll(&in, 1, &ts, &signals_wait_mask());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        unsigned char dropped[256];
        const ssize_t got = read(term.fd, dropped, sizeof dropped);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;  // no more input
        quiet = now_ms() + keyboard_quiet_ms;
    }
}

// How the terminal is given back.
enum class hand_back {
    exit,    // at the end of the run: the restore waits for the terminal, the keyboard for quiet
    stop,    // before a stop: the restore waits a moment at most
    urgent,  // on the way out of a signal that ends the run: nothing waits
};

// Gives the terminal back as found: its screen's modes, the cursor below the drawing, its modes,
// and nothing typed at the screen left for the shell. Where its foreground has gone elsewhere,
// only lets go of it. The fault restore stays armed until the modes are back.
void give_back(hand_back how, bool output_stuck) {
    if (foreground() == owner::elsewhere) {
        let_go();
        return;
    }
    // What is still queued of a paint that can't get through would hold the restore back.
    if (how != hand_back::exit && (output_stuck || term.output_cut)) tcflush(term.fd, TCOFLUSH);
    char tail[64];
    std::size_t n = restore_bytes(tail);
    const char* p = tail;
    sent s = sent::cut;
    if (how == hand_back::exit) s = send(p, n, -1, false);
    if (how == hand_back::stop) s = send(p, n, now_ms() + stop_output_wait_ms, false);
    if (s != sent::whole) write_now(p, n);
    if (foreground() == owner::elsewhere) {
        let_go();
        return;
    }
    if (how == hand_back::exit) discard_until_quiet();
    if (foreground() == owner::elsewhere) {
        let_go();
        return;
    }
    tcflush(term.fd, TCIFLUSH);  // nothing typed at the screen reaches the shell
    tcsetattr(term.fd, TCSANOW, &term.saved_modes);
    fault_restore_disarm();
    char modes[32];
    const std::size_t m = s == sent::whole ? 0 : modes_bytes(modes);
    term.output_cut = false;
    term.painted = false;
    // A stop that came while the run was ending: the job stops now, and ends once continued,
    // sending then what gives the screen's modes back if the restore couldn't get through. The
    // cursor stays where the shell has left it meanwhile.
    if (how == hand_back::exit && pending.stop) {
        const int sig = pending.stop;
        pending.stop = 0;
        stop_by(sig);
        if (foreground() == owner::us) write_now(modes, m);
    }
}

// Lets go of the terminal for good once it is given back. A process about to end leaves its
// handlers as they are: only a signal that still comes mustn't act on a terminal given back.
void close_terminal(bool exiting) {
    close(term.fd);
    term.fd = -1;
    term.state = term_state::finished;
    if (exiting)
        fault_restore_disarm();
    else
        signals_restore();
}

[[noreturn]] void give_back_and_die(int sig, bool output_stuck) {
    give_back(hand_back::urgent, output_stuck);
    close_terminal(false);
    die_by(sig);
}

// Takes the terminal again after a stop and paints it whole; one that can't be taken any more
// is let go of, and the wait ends as at the end of input.
void take_and_repaint() {
    if (take()) {
        term.shown.valid = false;
        term.autowrap_off = false;
        paint(true);
        return;
    }
    close_terminal(false);
    if (pending.ending) die_by(pending.ending);  // the modes are given back already
}

// The terminal has hung up: the system's SIGHUP is on its way, and may come a moment after the
// end of input is seen. The run ends by it now, as it would a moment later; under nohup it
// simply ends.
void hung_up() {
    if (signal_taken(SIGHUP) && !signal_blocked_at_start(SIGHUP)) give_back_and_die(SIGHUP, false);
}

// What the signals that came while blocked ask for, done now that the program waits.
void answer_signals() {
    if (pending.ending) give_back_and_die(pending.ending, false);
    if (pending.stop) {
        // Handed back as at exit, then stopped; taken again on continue.
        const int sig = pending.stop;
        pending.stop = 0;
        give_back(hand_back::stop, false);
        stop_by(sig);
        take_and_repaint();
    }
    if (term.state != term_state::active) return;
    if (pending.continued) {
        // Continued after a stop that couldn't be caught: the modes may be anything now.
        pending.continued = 0;
        take_and_repaint();
    }
    if (term.state != term_state::active) return;
    if (pending.resized) {
        pending.resized = 0;
        paint(true);
    }
}

// Keeps the terminal as a wait finds it: let go of where its foreground has gone elsewhere (the
// shell took it back) and taken again as a stopped job is, the signals that came answered, and
// a paint that was cut short redone whole.
void keep_terminal() {
    while (term.state == term_state::active) {
        if (foreground() == owner::elsewhere) {
            let_go();
            take_and_repaint();
        } else if (signal_pending()) {
            answer_signals();
        } else if (term.repaint_due) {
            paint(true);
        } else {
            return;
        }
    }
}

// The next key out of what has been read, or consumed == 0 when it isn't complete yet.
key_result next_key(bool settled) {
    key_result k{};
    if (term.in_len == 0) return k;
    const int full = int(std::size(term.in));
    k = decode_key(term.in, term.in_len, settled);
    if (k.consumed == 0 && term.in_len == full && open_control_sequence(term.in, term.in_len)) {
        // Longer than the buffer: one unknown key, whatever more of it is still to come.
        k = {term.in_len, 1, {27, 0}, true};
        term.skipping_sequence = true;
    } else if (k.consumed == 0 && term.in_len == full) {
        k = decode_key(term.in, term.in_len, true);
    }
    if (k.consumed > 0) {
        std::memmove(term.in, term.in + k.consumed, std::size_t(term.in_len - k.consumed));
        term.in_len -= k.consumed;
    }
    return k;
}

// Adds what the terminal sent to the keys read, dropping the rest of an overlong sequence.
// Answers false at the end of input.
bool read_keys() {
    const ssize_t got =
        read(term.fd, term.in + term.in_len, std::size(term.in) - std::size_t(term.in_len));
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    const int start = term.in_len;
    term.in_len += int(got);
    if (term.skipping_sequence) {
        bool done;
        unsigned char* tail = term.in + start;
        const int skip = control_sequence_tail(tail, term.in_len - start, done);
        std::memmove(tail, tail + skip, std::size_t(term.in_len - start - skip));
        term.in_len -= skip;
        term.skipping_sequence = !done;
    }
    return true;
}

// A command that a script starts in the background (`&` where the shell has no job control)
// stays in the foreground's process group, so the system can't tell it from the foreground; the
// shell marks it by ignoring SIGINT and SIGQUIT for it and giving it no terminal to read. It is a
// background job that can never be brought to the foreground.
bool started_in_background_by_a_script() {
    auto ignored = [](int sig) {
        struct sigaction a {};
        return sigaction(sig, nullptr, &a) == 0 && a.sa_handler == SIG_IGN;
    };
    return ignored(SIGINT) && ignored(SIGQUIT) && !isatty(STDIN_FILENO);
}

}  // namespace

void term_program(const char* name) { term.program = name; }

void term_choose(term_charset charset, bool colour) {
    term.charset = charset;
    term.colour = colour;
}

bool term_take() {
    if (term.state != term_state::unknown) return term.state == term_state::active;
    term.state = term_state::absent;
    // A description of our own, so non-blocking writes change nothing for the shell.
    term.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (term.fd >= 0 && !started_in_background_by_a_script() &&
        tcgetattr(term.fd, &term.saved_modes) == 0) {
        term.raw_modes = term.raw_taken = raw_from(term.saved_modes);
        // The locale says what the terminal takes, unless the companion chose; the rest of the
        // program stays in "C".
        if (term.charset == term_charset::locale) {
            std::setlocale(LC_CTYPE, "");
            term.glyphs = glyph_form_for(nl_langinfo(CODESET));
            std::setlocale(LC_CTYPE, "C");
        } else {
            term.glyphs = term.charset == term_charset::cp437 ? cp437_glyphs() : utf8_glyphs;
        }
        if (!term.colour) term.glyphs = without_colour(term.glyphs);
        // The handlers come first, so no signal can find the terminal raw and leave it so.
        signals_install();
        if (take()) {
            term.state = term_state::active;
            std::atexit(term_give_back_at_exit);  // no exit path can forget the restore
            return true;
        }
        signals_restore();
        if (pending.ending) die_by(pending.ending);
    }
    if (term.fd >= 0) close(term.fd);
    term.fd = -1;
    message("no terminal: the screen is not shown");
    return false;
}

void term_paint() { paint(false); }
void term_repaint() { paint(true); }

void term_status(const char* text) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i < status_max; ++i) term.status[i] = text[i];
    term.status[i] = '\0';
}

term_wake term_wait(wait_handle h, int timeout_ms, key_result& key) {
    const int fd = int(h);
    const long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        keep_terminal();
        if (term.state != term_state::active) return term_wake::closed;
        key = next_key(false);
        if (key.consumed > 0) return term_wake::key;
        int wait = -1;
        if (deadline >= 0) {
            const long long left = deadline - now_ms();
            wait = left > 0 ? int(left) : 0;
        }
        if (term.in_len > 0 && (wait < 0 || wait > escape_wait_ms)) wait = escape_wait_ms;
        pollfd p[2] = {{term.fd, POLLIN, 0}, {fd, POLLIN, 0}};
        const timespec ts{wait / 1000, long(wait % 1000) * 1000000L};
        const int r = ppoll(p, fd >= 0 ? 2 : 1, wait < 0 ? nullptr : &ts, &signals_wait_mask());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return term_wake::closed;
        // What arrives while the foreground is elsewhere is the shell's: it is not read.
        if (foreground() == owner::elsewhere) continue;
        if (r == 0) {
            if (term.in_len > 0) {
                // The rest of a sequence didn't come in time: take what is there as it stands.
                key = next_key(true);
                return term_wake::key;
            }
            if (deadline >= 0 && now_ms() >= deadline) return term_wake::timeout;
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_keys()) {
                // The system refuses a background job's read too: not the end of input.
                if (foreground() == owner::elsewhere) continue;
                hung_up();
                return term_wake::closed;
            }
            continue;
        }
        if (fd >= 0 && p[1].revents) return term_wake::readable;
    }
}

void term_give_back() {
    if (term.state != term_state::active) return;
    paint(false);
    give_back(hand_back::exit, false);
    close_terminal(false);
}

void term_give_back_at_exit() {
    if (term.state != term_state::active) return;
    paint(false);
    give_back(hand_back::exit, false);
    close_terminal(true);
}

void term_message_line(const char* text) {
    // The SIGPIPE of a write to a reader that has gone away (statscreen | true) is taken back.
    sigset_t pipe, old, waiting;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    sigpending(&waiting);
    const bool was_pending = sigismember(&waiting, SIGPIPE);
    const std::size_t n = std::strlen(text);
    if (write(STDOUT_FILENO, text, n) < 0 || write(STDOUT_FILENO, "\n", 1) < 0) {
        if (errno == EPIPE && !was_pending) {
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A terminal outlives the programs run on it: nothing is held.
void term_hold_failure(int) {}
