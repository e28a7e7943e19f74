/*
 * Draws frames by moving the console cursor and writing one character after another, counting on
 * each write to advance it. Both frames go top edge, sides row by row, bottom edge, and leave the
 * cursor and colour where the last corner put them. fancy_box also paints its inside, while mbox
 * jumps over it.
 */
#include "screen/boxes.h"

#include <cstring>

#include "console/console.h"
#include "screen/palette.h"

namespace {

constexpr int dark = int(dos_colour::black);        // on the blue ground: top and left edges
constexpr int light = int(dos_colour::light_blue);  // right and bottom edges
constexpr int ground = int(dos_colour::blue);

void ch(int code) { console::cprintf("%c", code); }

void run(int count, int code) {
    for (int i = 0; i < count; ++i) ch(code);
}

// Pieces of double line on each side of a title in an edge of width x2 - x1.
int title_pieces(int x1, int x2, const char* title) {
    // With x2 - x1 = 40, a title of 11 gets 14 pieces a side and ends just before x2; one of 12
    // also gets 14, and the last piece lands on x2, where mbox then writes the corner.
    const int num = ((x2 - x1) - int(std::strlen(title))) / 2;
    return num < 0 ? 0 : num;
}

}  // namespace

void fancy_box(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    // The corners come on top of these num cells, which puts the right edge at x2 + 1.
    const int num = x2 - x1;
    console::gotoxy(x1, y1);
    console::textcolor(dark);
    // Set once for the whole frame; the later colour changes touch only the foreground.
    console::textbackground(ground);
    ch(single_top_left);
    run(num, single_horizontal);
    console::textcolor(light);
    ch(single_top_right);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        console::gotoxy(x1, r);
        console::textcolor(dark);
        ch(single_vertical);
        for (int i = 0; i < num; ++i) console::cprintf(" ");
        console::textcolor(light);
        ch(single_vertical);
    }
    console::gotoxy(x1, y2);
    console::textcolor(dark);
    ch(single_bottom_left);
    console::textcolor(light);
    run(num, single_horizontal);
    ch(single_bottom_right);
}

void mbox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const char* top_title,
          const char* bottom_title, int16_t box_color, int16_t top_color, int16_t bottom_color) {
    console::gotoxy(x1, y1);
    int num = title_pieces(x1, x2, top_title);
    console::textattr(box_color);
    ch(double_top_left);
    run(num, double_horizontal);
    console::textattr(top_color);
    console::cputs(top_title);
    console::textattr(box_color);
    run(num, double_horizontal);
    console::gotoxy(x2, y1);
    ch(double_top_right);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        console::gotoxy(x1, r);
        ch(single_vertical);
        console::gotoxy(x2, r);
        ch(single_vertical);
    }
    console::gotoxy(x1, y2);
    // Counted afresh, since the bottom title has its own length.
    num = title_pieces(x1, x2, bottom_title);
    ch(double_bottom_left);
    run(num, double_horizontal);
    console::textattr(bottom_color);
    console::cputs(bottom_title);
    // The corner below needs this colour too.
    console::textattr(box_color);
    run(num, double_horizontal);
    console::gotoxy(x2, y2);
    ch(double_bottom_right);
}
