// statscreen-watch: the statistics screen kept live. The same driver draws it, the same terminal
// backend paints it; it is drawn again when the board's files change and have been quiet for a
// moment, and only what changed is sent.
//
//   statscreen-watch [OPTION...]
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/message.h"
#include "cli/platform.h"
#include "cli/where.h"
#include "console/console.h"
#include "console/backend.h"
#include "console/encoder.h"
#include "screen/palette.h"
#include "stats/statscreen.h"
#include "watch/board_watch.h"

namespace {

constexpr const char* usage =
    "Usage: statscreen-watch [OPTION...]\n"
    "Shows a Renegade board's statistics screen, as statscreen shows it, and keeps it up to\n"
    "date while the board's files change. q, Esc or Ctrl+C ends it; Ctrl+L paints it again.\n";
constexpr const char* usage_end =
    "With NO_COLOR set (and not empty), the screen is sent without colours.\n";

command_line cl{.name = "statscreen-watch", .usage = usage, .usage_end = usage_end, .encodes = true};

// What a failure is shown in over the screen's top row, which every terminal shows however few
// rows it has: it must be seen where no status line fits below the screen.
constexpr int16_t failure_yellow_on_red = text_attribute(dos_colour::yellow, dos_colour::red);

// Writes text over row y of a screen, the whole row in one attribute, cut to the row.
void put_row(console::screen& s, int y, const char* text, int16_t attr) {
    console::cell* row = s.cells[y - 1];
    const std::size_t n = std::strlen(text);
    for (int x = 0; x < console::cols; ++x)
        row[x] = {uint8_t(std::size_t(x) < n ? text[x] : ' '), uint8_t(attr)};
}

// The screen without its title row: every row one up, the last one free.
void drop_title_row(console::screen& s) {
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
// the line below the screen; with --rows 24, the screen's free 25th row. The screen painted is
// the run's, with those rows drawn into it.
void redraw() {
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
            watch_failure_text(run, failure, sizeof failure);
            shown_as_cp437(failure);  // the status line's cells are code page 437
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
    static console::screen shown;
    shown = run.screen;
    if (cl.rows < console::rows) drop_title_row(shown);
    if (run.failure) put_row(shown, 1, status, failure_yellow_on_red);
    if (cl.rows < console::rows) {
        put_row(shown, console::rows, status, console::start_attr);
        term_status("");
    } else {
        term_status(status);
    }
    console::con = shown;  // the console the terminal paints
    term_paint();
    follow_drawn(run);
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
    if (cl.dir != nullptr && !enter_board(cl.dir)) {
        say(cl, "cannot use the board in %s: %s", cl.dir, std::strerror(errno));
        return exit_failed;
    }
    if (cl.check) return check_board();
    // A watch without a screen has nothing to do: unlike statscreen's single look, that is an
    // error.
    term_program(cl.name);
    term_choose(cl.charset, cl.colour);
    if (!term_take()) return exit_failed;
    redraw();
    for (;;) {
        key_result key;
        switch (term_wait(watch_fd(), follow_timeout(), key)) {
        case term_wake::key:
            if (quits(key)) console::exit(exit_ok);
            if (key.count == 1 && key.code[0] == ctrl_l) term_repaint();
            break;  // every other key is read and let go
        case term_wake::readable:
            follow_notified();
            break;
        case term_wake::timeout:
            break;
        case term_wake::closed:
            console::exit(exit_ok);
        }
        if (follow_due()) redraw();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    term_hold_failure(status);  // a failure's message stays in a window of its own until a key
    return status;
}
