// statscreen-watch: the statistics screen kept live. The same driver draws it, the same terminal
// backend paints it; it is drawn again when the board's files change and have been quiet for a
// moment, and only what changed is sent.
//
//   statscreen-watch [-C DIR]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cli/command_line.h"
#include "console/console.h"
#include "console/backend.h"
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

// Draws the board as statscreen would and paints what changed, with the state in the line below
// the screen: what failed, or when it was drawn.
void redraw() {
    console::reset();
    const board_run& run = draw_statscreen();
    const char* failure = run.failure;
    char status[64];
    if (failure) {
        std::snprintf(status, sizeof status, "%s", failure);
    } else {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(status, sizeof status, "Updated %H:%M:%S - q quits", &tm);
    }
    term_status(status);
    term_paint();
    watch_follow_board(run);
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
    if (cl.dir != nullptr && chdir(cl.dir) != 0) {
        say(cl, "cannot use the board in %s: %s", cl.dir, std::strerror(errno));
        return exit_failed;
    }
    // A watch without a screen has nothing to do: unlike statscreen's single look, that is an
    // error.
    term_program(cl.name);
    if (!term_take()) return exit_failed;
    watch_begin();
    redraw();

    long long redraw_at = -1;  // when the files will have been quiet long enough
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
            if (watch_read()) redraw_at = now_ms() + quiet_ms;
            break;
        case term_wake::timeout:
            break;
        case term_wake::closed:
            console::exit(exit_ok);
        }
        const long long now = now_ms();
        if (look_at >= 0 && now >= look_at) {
            if (watch_look()) redraw_at = now + quiet_ms;
            look_at = now + poll_interval_ms;
        }
        if (redraw_at >= 0 && now >= redraw_at) {
            redraw_at = -1;
            redraw();
            if (watch_polls() && look_at < 0) look_at = now_ms() + poll_interval_ms;
            if (!watch_polls()) look_at = -1;
        }
    }
}
