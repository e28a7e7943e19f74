// statscreen-watch: the statistics screen kept live. The same driver draws it, the same terminal
// backend paints it; it is drawn again when the board's files change and have been quiet for a
// moment, and only what changed is sent.
//
//   statscreen-watch [-C DIR]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/command_line.h"
#include "console/console.h"
#include "console/backend.h"
#include "console/encoder.h"
#include "console/monotonic.h"
#include "stats/statscreen.h"
#include "watch/board_watch.h"

namespace {

constexpr const char* usage =
    "Usage: statscreen-watch [-C DIR]\n"
    "Shows a Renegade board's statistics screen, as statscreen shows it, and keeps it up to\n"
    "date while the board's files change. q, Esc or Ctrl+C ends it; Ctrl+L paints it again.\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR  the board in DIR, where its RENEGADE.DAT is (default: here)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n";

// A board writes a record in several pieces: it is drawn once they have been quiet this long.
constexpr int quiet_ms = 200;
// While changes go on without such a pause, it is drawn at least this often all the same: no
// later than this after the first change not yet drawn, less the quiet time (the first change
// after a drawing comes within the quiet time, or the changes have paused).
constexpr int longest_wait_ms = 2000;

// The status line: when the screen last changed, and when the board was last lost (a drawing
// failed after a complete one) and found again (complete once more); 0 for never.
char status[status_max + 1];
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

// Draws the board as statscreen would, from what its path names now, and paints what changed,
// with the state in the line below the screen: what failed, or when it was drawn, and when the
// board was lost and found. Answers whether it must be drawn again (the files changed meanwhile).
bool redraw() {
    console::reset();
    const board_run& run = watch_enter_board() ? draw_statscreen() : watch_lost_board();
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
        if (run.failure && lost_at != 0)
            std::snprintf(status, sizeof status, "%s - lost %s", run.failure, lost);
        else if (run.failure)
            std::snprintf(status, sizeof status, "%s", run.failure);
        else if (lost_at != 0)
            std::snprintf(status, sizeof status, "Updated %s - lost %s, found %s - q quits", at,
                          lost, found);
        else
            std::snprintf(status, sizeof status, "Updated %s - q quits", at);
    }
    drawn = run.screen;
    drawn_failure = run.failure;
    drawn_once = true;
    term_status(status);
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

int main(int argc, char** argv) {
    command_line cl{"statscreen-watch", usage, nullptr, 0};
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
    // A watch without a screen has nothing to do: unlike statscreen's single look, that is an
    // error.
    term_program(cl.name);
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
