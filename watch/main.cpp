// statscreen-watch: the statistics screen kept live. The same driver draws it, the same terminal
// backend paints it; it is drawn again when the board's files change and have been quiet for a
// moment, and only what changed is sent.
//
//   statscreen-watch [OPTION...]
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/where.h"
#include "console/console.h"
#include "console/backend.h"
#include "console/encoder.h"
#include "console/monotonic.h"
#include "screen/palette.h"
#include "stats/statscreen.h"
#include "watch/board_watch.h"

namespace {

constexpr const char* usage =
    "Usage: statscreen-watch [OPTION...]\n"
    "Shows a Renegade board's statistics screen, as statscreen shows it, and keeps it up to\n"
    "date while the board's files change. q, Esc or Ctrl+C ends it; Ctrl+L paints it again.\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR  the board in DIR, where its RENEGADE.DAT is (default: here)\n"
    "  -x, --hide=NAME      leave the callers named NAME out of the last callers (repeatable)\n"
    "      --hide-sysop     leave the board's sysop out of the last callers\n"
    "  -t, --title=TEXT     head the screen with TEXT instead of the program's title line\n"
    "      --title-board    head the screen with the board's name\n"
    "      --rows=24        the screen without its title row, the status line on row 25\n"
    "  -e, --encoding=ENC   the terminal's characters: locale (its character set, the\n"
    "                       default), utf8, or cp437 for a terminal program that speaks it\n"
    "      --check          say where each of the board's files is found, and show nothing\n"
#ifdef _WIN32
    "  -h, --help, /?       show this help and exit\n"
#else
    "  -h, --help           show this help and exit\n"
#endif
    "  -V, --version        show the version and exit\n"
    "\n"
    "With NO_COLOR set (and not empty), the screen is sent without colours.\n";

// A board writes a record in several pieces: it is drawn once they have been quiet this long.
constexpr int quiet_ms = 200;
// While changes go on without such a pause, it is drawn at least this often all the same: no
// later than this after the first change not yet drawn, less the quiet time (the first change
// after a drawing comes within the quiet time, or the changes have paused).
constexpr int longest_wait_ms = 2000;

command_line cl{.name = "statscreen-watch", .usage = usage, .encodes = true};

// What a failure is shown in over the screen's top row, which every terminal shows however few
// rows it has: it must be seen where no status line fits below the screen.
constexpr int16_t failure_yellow_on_red = text_attribute(dos_colour::yellow, dos_colour::red);

// Writes text over row y of the model, the whole row in one attribute, cut to the row.
void put_row(int y, const char* text, int16_t attr) {
    console::cell* row = console::con.cells[y - 1];
    const std::size_t n = std::strlen(text);
    for (int x = 0; x < console::cols; ++x)
        row[x] = {uint8_t(std::size_t(x) < n ? text[x] : ' '), uint8_t(attr)};
}

// The screen without its title row: every row one up, the last one free.
void drop_title_row() {
    console::screen& s = console::con;
    for (int r = 1; r < console::rows; ++r)
        std::memcpy(s.cells[r - 1], s.cells[r], sizeof s.cells[r]);
    for (console::cell& c : s.cells[console::rows - 1]) c = {' ', console::start_attr};
    if (s.y > 1) --s.y;
}


// The status line: when the screen last changed, and when the board was last lost (a drawing
// failed after a complete one) and found again (complete once more); 0 for never.
char status[320];  // a failure text and the times; cut to the row where it is shown
std::time_t lost_at = 0, found_at = 0;
bool was_complete = false;
console::screen drawn;  // what the last drawing drew
const char* drawn_failure = nullptr;
bool drawn_once = false;

void clock_text(char (&out)[9], std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(out, sizeof out, "%H:%M:%S", &tm);
}

// Draws the board as statscreen would, with the sysop's choices, from what its path names now,
// and paints what changed, with the state on the status line: what failed and where it was
// looked for, or when it was drawn, and when the board was lost and found. The status line is
// the line below the screen; with --rows 24, the screen's free 25th row. Answers whether it must
// be drawn again (the files changed meanwhile).
bool redraw() {
    console::reset();
    const board_run& run = watch_enter_board() ? draw_statscreen(cl.choices) : watch_lost_board();
    const std::time_t now = std::time(nullptr);
    if (run.failure && was_complete) {
        lost_at = now;
        found_at = 0;
    }
    if (!run.failure && lost_at != 0 && found_at == 0) found_at = now;
    was_complete = run.failure == nullptr;

    // A drawing that changes nothing keeps the status line: it tells when the screen changed.
    const bool same = drawn_once && drawn_failure == run.failure &&
                      std::memcmp(drawn.cells, run.screen.cells, sizeof drawn.cells) == 0;
    if (!same) {
        char at[9], lost[9], found[9];
        clock_text(at, now);
        clock_text(lost, lost_at);
        clock_text(found, found_at);
        char failure[256] = "";
        if (run.failure) {
            failure_text(run, failure, sizeof failure);
            failure[0] = char(std::toupper(uint8_t(failure[0])));
        }
        // When the board was lost goes right behind the driver's message, before where the file
        // was looked for, so that a row cut at 80 columns still shows it.
        const std::size_t head = run.failure ? std::strlen(run.failure) : 0;
        const bool message_first = run.failure && std::strncmp(failure, run.failure, head) == 0;
        if (run.failure && lost_at != 0 && message_first)
            std::snprintf(status, sizeof status, "%.*s - lost %s%s", int(head), failure, lost,
                          failure + head);
        else if (run.failure && lost_at != 0)
            std::snprintf(status, sizeof status, "%s - lost %s", failure, lost);
        else if (run.failure)
            std::snprintf(status, sizeof status, "%s", failure);
        else if (lost_at != 0)
            std::snprintf(status, sizeof status, "Updated %s - lost %s, found %s - q quits", at,
                          lost, found);
        else
            std::snprintf(status, sizeof status, "Updated %s - q quits", at);
    }
    drawn = run.screen;
    drawn_failure = run.failure;
    drawn_once = true;
    if (cl.rows < console::rows) drop_title_row();
    if (run.failure) put_row(1, status, failure_yellow_on_red);
    if (cl.rows < console::rows) {
        put_row(console::rows, status, console::start_attr);
        term_status("");
    } else {
        term_status(status);
    }
    term_paint();
    return watch_follow_board(run);
}

// When the board is to be drawn again, and since when a change waits for it.
long long redraw_at = -1;
long long first_change = -1;

void changed(long long now) {
    if (first_change < 0) first_change = now;
    redraw_at = std::min(now + quiet_ms, first_change + longest_wait_ms - quiet_ms);
}

bool quits(const key_result& k) {
    if (k.count != 1 || k.unknown) return false;
    const int c = k.code[0];
    return c == 'q' || c == 'Q' || c == 27 || c == 3;  // Esc itself, not an unknown sequence
}

constexpr int ctrl_l = 12;

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (const int status = read_options(argc, argv, cl); status >= 0) return status;
    if (cl.first_operand < argc) {
        say(cl, "takes no arguments, not '%s' (see --help)", argv[cl.first_operand]);
        return exit_usage;
    }
    watch_begin(cl.dir);  // before the directory is entered: a relative DIR is taken from here
    if (cl.dir != nullptr && chdir(cl.dir) != 0) {
        say(cl, "cannot use the board in %s: %s", cl.dir, std::strerror(errno));
        return exit_failed;
    }
    if (cl.check) return check_board();
    // A watch without a screen has nothing to do: unlike statscreen's single look, that is an
    // error.
    term_program(cl.name);
    term_choose(cl.charset, cl.colour);
    if (!term_take()) return exit_failed;
    if (redraw()) changed(now_ms());

    long long look_at = watch_polls() ? now_ms() + poll_interval_ms : -1;
    for (;;) {
        long long wake = redraw_at;
        if (look_at >= 0 && (wake < 0 || look_at < wake)) wake = look_at;
        const int timeout = wake < 0 ? -1 : int(wake > now_ms() ? wake - now_ms() : 0);
        key_result key;
        switch (term_wait(watch_fd(), timeout, key)) {
        case term_wake::key:
            if (quits(key)) console::exit(exit_ok);
            if (key.count == 1 && key.code[0] == ctrl_l) term_repaint();
            break;  // every other key is read and let go
        case term_wake::readable:
            if (watch_read()) changed(now_ms());
            break;
        case term_wake::timeout:
            break;
        case term_wake::closed:
            console::exit(exit_ok);
        }
        const long long now = now_ms();
        if (look_at >= 0 && now >= look_at) {
            if (watch_look()) changed(now);
            look_at = now + poll_interval_ms;
        }
        if (redraw_at >= 0 && now >= redraw_at) {
            redraw_at = first_change = -1;
            if (redraw()) changed(now_ms());
        }
        if (!watch_polls())
            look_at = -1;
        else if (look_at < 0)
            look_at = now_ms() + poll_interval_ms;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    term_hold_failure(status);  // a failure's message stays in a window of its own until a key
    return status;
}
