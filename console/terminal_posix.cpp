// The POSIX backend: the controlling terminal in raw mode, painted from the console model, read
// for keys, and given back as it was found on every way out: exit, every fatal signal, a stop,
// the foreground going elsewhere. It is taken only by the terminal's foreground job and never
// decides what a cell holds. Its life is a table of states (below); the signals and job control
// are in console/signals_posix.cpp.
#include "console/backend.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/backend_shared.h"
#include "console/bytes.h"
#include "console/console.h"
#include "console/encoder.h"
#include "console/monotonic.h"
#include "console/signals_posix.h"

namespace {

// --- The terminal's life --------------------------------------------------------------------------

// Where the terminal stands. From taken to given back it is held: in raw mode, and painted on
// only as its foreground.
enum class life : uint8_t {
    unknown,   // not asked for yet
    absent,    // none, or never this job's: nothing is painted and no key waited for
    raw,       // taken, its modes raw; nothing of the screen sent since: a whole paint is owed
    cut,       // a paint has begun since it was taken and none got through whole: a whole one is
               // owed, with the screen's modes; what is queued of it may hold a hand-back back
    stale,     // the screen's modes set, but what it shows not known (a later paint cut short, or
               // one refused while the foreground was elsewhere): a whole paint is owed
    shown,     // the last paint got through whole: it shows what was painted, and a paint sends
               // only what changed
    broken,    // a paint's write failed: the terminal is gone, as the next read will say; nothing
               // is owed
    released,  // given back (before a stop), or let go of (its foreground went elsewhere): taken
               // again in the foreground, or closed
    finished,  // given back for good
    same,      // in the table: the event leaves the state as it is
};
constexpr int lives = int(life::same);

// What comes to the terminal, each the name of a row of the table.
enum class event : uint8_t {
    taken,         // raw modes set as its foreground
    refused,       // not to be had: none, or a background job that never can be brought forward
    paint_begins,  // a paint's first byte about to go out
    painted,       // a paint got through whole
    paint_lost,    // a paint's write failed
    not_ours,      // a paint asked for while the foreground is elsewhere: not sent
    let_go,        // the foreground went elsewhere: its modes given back, nothing more painted
    given_back,    // handed back as found: at the end, before a stop, before a signal ends the run
    closed,        // let go of for good
};

// The state each event leads to, from each state. A paint that is cut short (the terminal takes
// no more, a stop, a resize) leaves the state its beginning made: a whole paint is owed.
constexpr life _ = life::same;
constexpr life absent = life::absent, raw = life::raw, cut = life::cut,
               stale = life::stale, shown = life::shown, broken = life::broken,
               released = life::released, finished = life::finished;
constexpr life after[][lives] = {
    //                 unknown absent    raw       cut       stale     shown     broken    released  finished
    /* taken        */ {raw,    _,        _,        _,        _,        _,        _,        raw,      _},
    /* refused      */ {absent, _,        _,        _,        _,        _,        _,        finished, _},
    /* paint_begins */ {_,      _,        cut,      _,        _,        stale,    cut,      _,        _},
    /* painted      */ {_,      _,        _,        shown,    shown,    _,        _,        _,        _},
    /* paint_lost   */ {_,      _,        _,        broken,   broken,   _,        _,        _,        _},
    /* not_ours     */ {_,      _,        _,        _,        _,        stale,    cut,      _,        _},
    /* let_go       */ {_,      _,        released, released, released, released, released, _,        _},
    /* given_back   */ {_,      _,        released, released, released, released, released, _,        _},
    /* closed       */ {_,      finished, finished, finished, finished, finished, finished, finished, _},
};
static_assert(std::size(after) == std::size_t(event::closed) + 1);

// What each state asks of a paint and of a hand-back.
struct state_needs {
    bool held;         // the terminal is ours: raw modes set
    bool touched;      // the screen has been painted on since it was taken: a hand-back restores it
    bool owed;         // a whole paint is owed, to be sent as soon as the terminal takes it
    bool take_bytes;   // the screen's modes go with the next paint (autowrap off)
    bool maybe_queued; // part of a paint may still be queued, holding a hand-back back
};
constexpr state_needs needs[lives] = {
    //            held   touched owed   take   queued
    /* unknown  */ {false, false, false, false, false},
    /* absent   */ {false, false, false, false, false},
    /* raw      */ {true,  false, true,  true,  false},
    /* cut      */ {true,  true,  true,  true,  true},
    /* stale    */ {true,  true,  true,  false, true},
    /* shown    */ {true,  true,  false, false, false},
    /* broken   */ {true,  true,  false, true,  true},
    /* released */ {false, false, false, false, false},
    /* finished */ {false, false, false, false, false},
};

// --- The keyboard ---------------------------------------------------------------------------------

// Whether the terminal marks pastes: asked once, as the screen first waits.
enum class paste_marks : uint8_t {
    unasked,
    asked,     // no answer yet
    marked,    // it said so, or a paste came marked
    unmarked,  // it said it doesn't
};

// What has been read from the terminal and not yet taken as keys, and what it told of itself.
struct keyboard {
    unsigned char in[64];
    int in_len = 0;
    bool skipping_sequence = false;  // inside a control sequence too long for in
    bool in_paste = false;           // between a paste's marks
    paste_marks marks = paste_marks::unasked;
    bool marks_set = false;          // asked for since the terminal was taken: given back with it
    long long asked_at = 0;          // when the terminal was asked whether it marks pastes
    int keys_of_read = 0;            // keys taken from what the last read added
    long long read_at = 0;           // when it was read
};

// --- The terminal ---------------------------------------------------------------------------------

// What the terminal shows, so a paint can send only what changed.
struct shown_screen {
    console::screen cells;
    char status[status_max + 1];
    int rows, cols;
    paint_colours colours;  // as the last paint left them
};

// The one terminal of a run.
struct terminal {
    life state = life::unknown;
    const char* program = "statscreen";
    int fd = -1;
    pid_t group = 0;      // this job's process group, which never changes
    // When the foreground was last seen to be this job's (asked, or shown by a read or a change
    // of the modes that the system allows only the foreground), with nothing waited for since;
    // 0 for not. Within a millisecond it needn't be asked again: no check can close the instant
    // between itself and what it guards.
    long long seen_ours_at = 0;
    termios saved_modes;  // as the terminal was found
    termios raw_modes;    // as asked for
    termios raw_taken;    // as the terminal took them: while it holds these, they are ours
    glyph_form glyphs;    // the terminal's character set, as the locale names it
    term_charset charset = term_charset::locale;  // as chosen
    bool colour = true;
    shown_screen shown;   // valid in state shown
    keyboard keys;
    char paint_buf[paint_buffer_size];
};
terminal term;

void on(event e) {
    const life to = after[int(e)][int(term.state)];
    if (to != life::same) term.state = to;
}
const state_needs& now_needs() { return needs[int(term.state)]; }

// How long the rest of an escape sequence may take to arrive before a lone Esc is taken as is.
constexpr int escape_wait_ms = 50;
// After the key that ends a run, what else arrives (the rest of a paste coming in pieces, as over
// ssh) is read and dropped until the keyboard has been quiet this long, but no longer than the
// most: then the shell has the rest. A key read alone is followed by nothing of a paste where
// nothing came within the grace: a paste at 2,400 baud sends its next byte in 4 ms.
constexpr int keyboard_quiet_ms = 100;
constexpr int discard_most_ms = 1000;
constexpr int lone_key_grace_ms = 30;
// A terminal that answers whether it marks pastes does so within this of being asked: after a key
// typed before its answer, the answer is waited for, so that it doesn't reach the shell.
constexpr int answer_wait_ms = 100;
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
constexpr int seen_ours_ms = 1;
void seen_ours() { term.seen_ours_at = now_ms(); }
owner foreground() {
    if (term.seen_ours_at != 0 && now_ms() - term.seen_ours_at < seen_ours_ms) return owner::us;
    const pid_t fg = tcgetpgrp(term.fd);
    if (fg <= 0) return owner::unknown;
    term.seen_ours_at = fg == term.group ? now_ms() : 0;
    return fg == term.group ? owner::us : owner::elsewhere;
}

// Before anything that waits: the foreground may go elsewhere meanwhile.
void may_change_hands() { term.seen_ours_at = 0; }

// Stops the job by sig (as signals_posix.cpp does), until it is continued.
void stop_now(int sig) {
    may_change_hands();
    stop_by(sig);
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

// --- Hand-backs -----------------------------------------------------------------------------------

// Where a hand-back leaves the cursor: below the drawing (at the end, before a stop, a signal or
// a fault), or where it is (the screen is someone else's now).
enum class cursor_to { below, stays };

// The bytes of each hand-back, made here alone: nothing where nothing was painted since the
// terminal was taken. rows: the terminal's, as painted.
std::size_t hand_back_bytes(cursor_to where, int rows, char* out) {
    if (!now_needs().touched) return 0;
    hand_back h;
    h.paste_marks = term.keys.marks_set;
    if (where == cursor_to::below) {
        h.row = row_below_drawing(console::con);
        h.term_rows = rows;
        h.status_shown = term_status_text()[0] != '\0';
    }
    return encode_restore(h, out, term.glyphs);
}
std::size_t hand_back_bytes(cursor_to where, char* out) {
    int r = term.shown.rows, c = term.shown.cols;
    if (term.state != life::shown) terminal_size(r, c);
    return hand_back_bytes(where, r, out);
}

// Kept ready for a fault: what gives the terminal back at this moment.
void prepare_fault_restore(int rows) {
    char tail[64];
    const std::size_t n = hand_back_bytes(cursor_to::below, rows, tail);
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
        may_change_hands();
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

// --- Paints ---------------------------------------------------------------------------------------

// Paints the model: whole where asked or owed, else what changed. Unless it is the paint on the
// way out (before a failure message, or at the end), the first whole paint after the terminal was
// taken also marks pastes, and the first of a run asks whether the terminal does: at the start,
// before the screen is cleared, so that a terminal that doesn't know the question and shows a
// letter of it shows it nowhere.
void paint(bool whole, bool on_the_way_out = false) {
    if (!now_needs().held) return;
    shown_screen& shown = term.shown;
    // The size is asked once per paint; a repaint of changes keeps the size painted at, since a
    // resize comes with SIGWINCH and a whole paint.
    int r = shown.rows, c = shown.cols;
    if (term.state != life::shown) whole = true;
    if (whole) terminal_size(r, c);
    char* buf = term.paint_buf;
    std::size_t n = 0;
    if (now_needs().take_bytes) n += encode_take(buf);
    // Unset only where a hand-back followed the last paint, after which every paint is whole.
    const bool marks = !on_the_way_out && !term.keys.marks_set && whole;
    if (marks) n += encode_wait(term.keys.marks == paste_marks::unasked, buf + n);
    const char* status = term_status_text();
    paint_colours colours = shown.colours;
    if (whole)
        n += encode_screen(console::con, r, c, status, buf + n, term.glyphs, &colours);
    else
        n += encode_changes(shown.cells, shown.status, console::con, r, c, status, buf + n,
                            term.glyphs, &colours);
    if (n == 0) return;  // nothing to change
    if (foreground() == owner::elsewhere) {
        // Not ours to paint on: the next wake lets the terminal go.
        on(event::not_ours);
        return;
    }
    if (marks) {
        term.keys.marks_set = true;
        if (term.keys.marks == paste_marks::unasked) {
            term.keys.marks = paste_marks::asked;
            term.keys.asked_at = now_ms();
        }
    }
    on(event::paint_begins);
    prepare_fault_restore(r);  // a fault midway gives the screen back too
    const char* p = buf;
    const sent s = send(p, n, -1, true);
    if (s == sent::failed) on(event::paint_lost);  // left to the next read
    if (s != sent::whole) return;                  // a cut paint is redone whole
    on(event::painted);
    shown.cells = console::con;
    std::memcpy(shown.status, status, sizeof shown.status);
    shown.rows = r;
    shown.cols = c;
    shown.colours = colours;
    prepare_fault_restore(r);
}

// --- Taking and giving back -----------------------------------------------------------------------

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

// What a hand-back leaves of the keyboard: pastes no longer marked, and none open (what came of
// one is flushed).
void keyboard_given_back() {
    term.keys.in_paste = false;
    term.keys.marks_set = false;
}

// Gives the terminal's modes back where its foreground has gone elsewhere: set back only if they
// are still ours, the paint's own modes undone without moving the cursor, nobody's input touched.
void let_go() {
    char bytes[64];
    write_now(bytes, hand_back_bytes(cursor_to::stays, bytes));
    if (modes_still_ours()) tcsetattr(term.fd, TCSANOW, &term.saved_modes);
    fault_restore_disarm();
    keyboard_given_back();
    on(event::let_go);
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
            seen_ours();
            if (tcgetattr(term.fd, &term.raw_taken) != 0) term.raw_taken = term.raw_modes;
            on(event::taken);
            prepare_fault_restore(0);
            return true;
        }
        const int err = errno;
        // In the background: modes still ours (continued there after a stop that couldn't be
        // caught) go back before it waits.
        if (modes_still_ours()) tcsetattr(term.fd, TCSANOW, &term.saved_modes);
        fault_restore_disarm();
        if (err != EINTR) return false;
        if (pending.stop) {
            const int sig = pending.stop;
            pending.stop = 0;
            stop_now(sig);
        }
        pending.resized = 0;  // the paint after the take is whole anyway
    }
}

// The keys read so far taken and dropped, what the terminal told of itself among them noted.
// Answers how many keys there were.
int drop_keys_read();
// Adds what the terminal sent to the keys read; false at the end of input.
bool read_keys();

// After the key that ends the run, what else the terminal sends is read and dropped while it may
// be the rest of a paste, so that nothing typed at the screen reaches the shell: where the
// terminal marks pastes, a paste still open, up to its closing mark however long the rest takes
// to come (within the most); else after a lone key (its
// read held it alone), what comes within the grace and then until the keyboard is quiet; after
// more, until it is quiet. The terminal's answer whether it marks pastes is waited for where it
// may still be on its way. Never longer than the most. A stop ends it early; a signal that ends
// the run ends it here.
void drop_what_follows() {
    keyboard& kb = term.keys;
    const long long most = now_ms() + discard_most_ms;
    long long until = kb.keys_of_read == 1 && kb.in_len == 0 ? kb.read_at + lone_key_grace_ms
                                                             : now_ms() + keyboard_quiet_ms;
    if (drop_keys_read() > 0) until = now_ms() + keyboard_quiet_ms;
    for (;;) {
        if (kb.marks == paste_marks::marked && !kb.in_paste) return;
        if (pending.ending) give_back_and_die(pending.ending, false);
        if (pending.stop) return;
        // A paste that came marked ends at its closing mark, however slowly the rest arrives.
        long long end = kb.in_paste && kb.marks == paste_marks::marked ? most : until;
        if (kb.marks == paste_marks::asked && kb.asked_at + answer_wait_ms > end)
            end = kb.asked_at + answer_wait_ms;
        const long long left = (end < most ? end : most) - now_ms();
        if (left <= 0) return;
        const timespec ts{time_t(left / 1000), long(left % 1000) * 1000000L};
        pollfd in{term.fd, POLLIN, 0};
        may_change_hands();
        if (ppoll(&in, 1, &ts, &signals_wait_mask()) <= 0) continue;
        // No more input, or none that is this job's to read: the foreground went elsewhere.
        if (!read_keys()) return;
        if (drop_keys_read() > 0) until = now_ms() + keyboard_quiet_ms;
    }
}

// How the terminal is given back.
enum class hand_back_how {
    exit,    // at the end of the run: the restore waits for the terminal, the keyboard for what
             // may be the rest of a paste
    stop,    // before a stop: the restore waits a moment at most
    urgent,  // on the way out of a signal that ends the run: nothing waits
};

// Gives the terminal back as found: its screen's modes, the cursor below the drawing, its modes,
// and nothing typed at the screen left for the shell. Where its foreground has gone elsewhere,
// only lets go of it. The fault restore stays armed until the modes are back.
void give_back(hand_back_how how, bool output_stuck) {
    if (!now_needs().held) return;
    if (foreground() == owner::elsewhere) {
        let_go();
        return;
    }
    // What is still queued of a paint that can't get through would hold the restore back.
    if (how != hand_back_how::exit && (output_stuck || now_needs().maybe_queued))
        tcflush(term.fd, TCOFLUSH);
    char tail[64];
    std::size_t n = hand_back_bytes(cursor_to::below, tail);
    const char* p = tail;
    sent s = sent::cut;
    if (how == hand_back_how::exit) s = send(p, n, -1, false);
    if (how == hand_back_how::stop) s = send(p, n, now_ms() + stop_output_wait_ms, false);
    if (s != sent::whole) write_now(p, n);
    if (how == hand_back_how::exit) drop_what_follows();
    // Nothing typed at the screen reaches the shell, and the modes go back as found; where the
    // shell has the terminal by now, it is only let go of.
    if (foreground() == owner::elsewhere) {
        let_go();
        return;
    }
    tcflush(term.fd, TCIFLUSH);
    tcsetattr(term.fd, TCSANOW, &term.saved_modes);
    fault_restore_disarm();
    // The screen's modes once more, without moving the cursor, where the restore couldn't get
    // through: sent after a stop that comes while the run ends.
    char modes[64];
    const std::size_t m = s == sent::whole ? 0 : hand_back_bytes(cursor_to::stays, modes);
    keyboard_given_back();
    on(event::given_back);
    // A stop that came while the run was ending: the job stops now, and ends once continued,
    // sending then what gives the screen's modes back if the restore couldn't get through. The
    // cursor stays where the shell has left it meanwhile.
    if (how == hand_back_how::exit && pending.stop) {
        const int sig = pending.stop;
        pending.stop = 0;
        stop_now(sig);
        if (foreground() == owner::us) write_now(modes, m);
    }
}

// Lets go of the terminal for good once it is given back. A process about to end leaves its
// handlers as they are: only a signal that still comes mustn't act on a terminal given back.
void close_terminal(bool exiting) {
    if (!exiting) close(term.fd);
    term.fd = -1;
    on(event::closed);
    if (exiting)
        fault_restore_disarm();
    else
        signals_restore();
}

[[noreturn]] void give_back_and_die(int sig, bool output_stuck) {
    give_back(hand_back_how::urgent, output_stuck);
    close_terminal(false);
    die_by(sig);
}

// Takes the terminal again after a stop or in the foreground again, and paints it whole; one that
// can't be taken any more is let go of, and the wait ends as at the end of input.
void take_again() {
    if (take()) {
        paint(true);
        return;
    }
    on(event::refused);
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
        give_back(hand_back_how::stop, false);
        stop_now(sig);
        take_again();
    }
    if (!now_needs().held) return;
    if (pending.continued) {
        // Continued after a stop that couldn't be caught: the modes may be anything now.
        pending.continued = 0;
        take_again();
    }
    if (!now_needs().held) return;
    if (pending.resized) {
        pending.resized = 0;
        paint(true);
    }
}

// Keeps the terminal as a wait finds it: let go of where its foreground has gone elsewhere (the
// shell took it back) and taken again as a stopped job is, the signals that came answered, and
// a paint that is owed sent whole.
void keep_terminal() {
    while (now_needs().held) {
        if (foreground() == owner::elsewhere) {
            let_go();
            take_again();
        } else if (signal_pending()) {
            answer_signals();
        } else if (now_needs().owed) {
            paint(true);
            if (term.state == life::shown) return;
        } else {
            return;
        }
    }
}

// --- Keys -----------------------------------------------------------------------------------------

// Notes what the terminal told of itself in a key's bytes; answers whether they were a report
// (kept from the program) rather than a key.
bool noted(const unsigned char* bytes, int n) {
    keyboard& kb = term.keys;
    const terminal_report r = report_of(bytes, n);
    switch (r.what) {
    case terminal_report::paste_begins:
        kb.in_paste = true;
        kb.marks = paste_marks::marked;
        return false;
    case terminal_report::paste_ends: kb.in_paste = false; return false;
    case terminal_report::mode_report:
        if (r.mode != 2004) return false;
        if (kb.marks == paste_marks::asked)
            kb.marks = r.value == 1 || r.value == 3 ? paste_marks::marked : paste_marks::unmarked;
        return true;
    case terminal_report::none: return false;
    }
    return false;
}

// The next key out of what has been read, or consumed == 0 when it isn't complete yet. What the
// terminal answered of its modes is taken and noted, never given as a key.
key_result next_key(bool settled) {
    keyboard& kb = term.keys;
    for (;;) {
        key_result k{};
        if (kb.in_len == 0) return k;
        const int full = int(std::size(kb.in));
        k = decode_key(kb.in, kb.in_len, settled);
        if (k.consumed == 0 && kb.in_len == full && open_control_sequence(kb.in, kb.in_len)) {
            // Longer than the buffer: one unknown key, whatever more of it is still to come.
            k = {kb.in_len, 1, {27, 0}, true};
            kb.skipping_sequence = true;
        } else if (k.consumed == 0 && kb.in_len == full) {
            k = decode_key(kb.in, kb.in_len, true);
        }
        if (k.consumed == 0) return k;
        const bool report = k.unknown && noted(kb.in, k.consumed);
        std::memmove(kb.in, kb.in + k.consumed, std::size_t(kb.in_len - k.consumed));
        kb.in_len -= k.consumed;
        if (report) continue;
        ++kb.keys_of_read;
        return k;
    }
}

int drop_keys_read() {
    int keys = 0;
    while (next_key(false).consumed > 0) ++keys;
    return keys;
}

// Adds what the terminal sent to the keys read, dropping the rest of an overlong sequence.
// Answers false at the end of input.
bool read_keys() {
    keyboard& kb = term.keys;
    const ssize_t got =
        read(term.fd, kb.in + kb.in_len, std::size(kb.in) - std::size_t(kb.in_len));
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    seen_ours();  // the system lets only the foreground read
    const int start = kb.in_len;
    kb.in_len += int(got);
    kb.keys_of_read = 0;
    kb.read_at = now_ms();
    if (kb.skipping_sequence) {
        bool done;
        unsigned char* tail = kb.in + start;
        const int skip = control_sequence_tail(tail, kb.in_len - start, done);
        std::memmove(tail, tail + skip, std::size_t(kb.in_len - start - skip));
        kb.in_len -= skip;
        kb.skipping_sequence = !done;
    }
    return true;
}

// A command that a script starts in the background (`&` where the shell has no job control)
// stays in the foreground's process group, so the system can't tell it from the foreground; the
// shell marks it by ignoring SIGINT and SIGQUIT for it and giving it no terminal to read. It is a
// background job that can never be brought to the foreground.
// Asked once the handlers are installed, which found how the signals were left.
bool started_in_background_by_a_script() {
    return !signal_taken(SIGINT) && !signal_taken(SIGQUIT) && !isatty(STDIN_FILENO);
}

}  // namespace

void term_program(const char* name) { term.program = name; }

void term_choose(term_charset charset, bool colour) {
    term.charset = charset;
    term.colour = colour;
}

bool term_take() {
    if (term.state != life::unknown) return now_needs().held;
    // A description of our own, so non-blocking writes change nothing for the shell.
    term.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (term.fd >= 0 && tcgetattr(term.fd, &term.saved_modes) == 0) {
        term.group = getpgrp();
        term.raw_modes = term.raw_taken = raw_from(term.saved_modes);
        // The locale says what the terminal takes, unless the companion chose; the rest of the
        // program stays in "C".
        if (term.charset == term_charset::locale) {
            term.glyphs = glyph_form_for_locale();
        } else {
            term.glyphs = term.charset == term_charset::cp437 ? cp437_glyphs() : utf8_glyphs;
        }
        if (!term.colour) term.glyphs = without_colour(term.glyphs);
        // The handlers come first, so no signal can find the terminal raw and leave it so.
        signals_install();
        if (!started_in_background_by_a_script() && take()) {
            std::atexit(term_give_back_at_exit);  // no exit path can forget the restore
            return true;
        }
        signals_restore();
        if (pending.ending) die_by(pending.ending);
    }
    on(event::refused);
    if (term.fd >= 0) close(term.fd);
    term.fd = -1;
    message("no terminal: the screen is not shown");
    return false;
}

void term_paint() { paint(false); }
void term_repaint() { paint(true); }

term_wake term_wait(wait_handle h, int timeout_ms, key_result& key) {
    const int fd = int(h);
    const long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        keep_terminal();
        if (!now_needs().held) return term_wake::closed;
        paint(false);  // what is new
        key = next_key(false);
        if (key.consumed > 0) return term_wake::key;
        int wait = -1;
        if (deadline >= 0) {
            const long long left = deadline - now_ms();
            wait = left > 0 ? int(left) : 0;
        }
        if (term.keys.in_len > 0 && (wait < 0 || wait > escape_wait_ms)) wait = escape_wait_ms;
        pollfd p[2] = {{term.fd, POLLIN, 0}, {fd, POLLIN, 0}};
        const timespec ts{wait / 1000, long(wait % 1000) * 1000000L};
        may_change_hands();
        const int r = ppoll(p, fd >= 0 ? 2 : 1, wait < 0 ? nullptr : &ts, &signals_wait_mask());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return term_wake::closed;
        if (r == 0) {
            // What arrives while the foreground is elsewhere is the shell's: it is not read.
            if (term.keys.in_len > 0 && foreground() != owner::elsewhere) {
                // The rest of a sequence didn't come in time: take what is there as it stands.
                key = next_key(true);
                if (key.consumed > 0) return term_wake::key;
                continue;
            }
            if (deadline >= 0 && now_ms() >= deadline) return term_wake::timeout;
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // The system refuses a background job's read: what arrives for the shell stays its.
            if (!read_keys()) {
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
    if (!now_needs().held) return;
    paint(false, true);
    give_back(hand_back_how::exit, false);
    close_terminal(false);
}

void term_give_back_at_exit() {
    if (!now_needs().held) return;
    paint(false, true);
    give_back(hand_back_how::exit, false);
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
