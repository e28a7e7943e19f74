// What ncurses sends to paint the same cells: the sample screen, drawn with ncurses' own
// optimisation on whatever terminal TERM names, then a key ends it. For the bench's comparison.
// ncurses gets the freedom the encoder takes: a blank shows only its background, so each blank
// is given the foreground and blink of the cell before it, and never needs a change of those.
//
//   ncurses_paint SAMPLE_BOARD
#include <clocale>
#include <cstdio>
#include <unistd.h>

#include "console/encoder.h"
#include "stats/statscreen.h"
#include "text/cp437.h"

#include <curses.h>  // last: its macros (getch, ...) would rename the console's names

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 2;
    console::reset();
    console::screen screen = draw_statscreen().screen;
    int fg_blink = -1;  // the foreground and blink bits of the last cell
    for (auto& row : screen.cells)
        for (auto& c : row) {
            const bool blank = c.ch == 0 || c.ch == ' ' || c.ch == 255;
            if (blank && fg_blink >= 0) c.attr = uint8_t((c.attr & 0x70) | fg_blink);
            fg_blink = c.attr & 0x8F;
        }
    std::setlocale(LC_ALL, "C.UTF-8");
    initscr();
    raw();
    noecho();
    start_color();
    const bool bright = COLORS >= 16;
    // One colour pair per attribute used; a bright foreground as a bright colour or, with 8
    // colours, as bold.
    short pairs[256] = {};
    short next = 1;
    for (const auto& row : screen.cells)
        for (const auto& c : row) {
            const int a = c.attr & 0x7F;
            if (pairs[a] != 0) continue;
            const int fg = ansi_colour[a & 7] + ((a & 8) && bright ? 8 : 0);
            init_pair(next, short(fg), short(ansi_colour[(a >> 4) & 7]));
            pairs[a] = next++;
        }
    for (int y = 0; y < console::rows; ++y)
        for (int x = 0; x < console::cols; ++x) {
            const auto& c = screen.cells[y][x];
            attr_t attrs = COLOR_PAIR(pairs[c.attr & 0x7F]);
            if ((c.attr & 8) && !bright) attrs |= A_BOLD;
            if (c.attr & 0x80) attrs |= A_BLINK;
            wchar_t wc[2] = {wchar_t(cp437[c.ch]), 0};
            cchar_t cc;
            setcchar(&cc, wc, attrs, short(PAIR_NUMBER(attrs)), nullptr);
            mvadd_wch(y, x, &cc);  // the last cell answers ERR (no room to advance), but is set
        }
    move(screen.y - 1, screen.x - 1);
    refresh();
    getch();
    endwin();
    return 0;
}
