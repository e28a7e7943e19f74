// The screen of the board in the current directory as colour text, for `watch -n1 -c` to show
// as the bench's ncurses peer: the same visible cells with blanks treated alike (a blank in the
// colours of the cell before it, since only its background shows), bright foregrounds as bold
// (procps' watch reads no 90-97), and below it the status line the watch shows, with the time the
// board's files last changed.
//
//   screen_text
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "console/colours.h"
#include "stats/statscreen.h"
#include "text/cp437.h"

int main() {
    const board_run& run = draw_statscreen();
    char out[16];
    for (const auto& row : run.screen.cells) {
        int fg = -1, blink = 0, attr = -1;
        for (const console::cell& c : row) {
            const bool blank = c.ch == 0 || c.ch == ' ' || c.ch == 255;
            const int want_fg = blank && fg >= 0 ? fg : c.attr & 15;
            const int want_blink = blank && fg >= 0 ? blink : c.attr >> 7;
            const int a = want_fg | (c.attr & 0x70) | want_blink << 7;
            if (a != attr) {
                std::printf("\x1b[0%s;%d;%d%sm", (a & 8) ? ";1" : "", 30 + ansi_colour[a & 7],
                            40 + ansi_colour[(a >> 4) & 7], (a & 0x80) ? ";5" : "");
                attr = a;
            }
            fg = want_fg;
            blink = want_blink;
            std::fwrite(out, 1, cp437_utf8(c.ch, out), stdout);
        }
        std::printf("\x1b[0m\n");
    }
    std::time_t newest = 0;
    for (const host_found& f : run.files) {
        struct stat st;
        if (f.found && stat(f.path, &st) == 0) newest = std::max(newest, st.st_mtime);
    }
    std::tm tm{};
    localtime_r(&newest, &tm);
    char status[64];
    std::strftime(status, sizeof status, "Updated %H:%M:%S - q quits", &tm);
    std::printf("%s", run.failure ? run.failure : status);
    return 0;
}
