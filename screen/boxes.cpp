#include "screen/boxes.h"

#include <cstring>

#include "console/console.h"
#include "screen/palette.h"

using namespace console;

namespace {

constexpr dos_colour dark = black;        // on the blue ground: top and left edges
constexpr dos_colour light = light_blue;  // right and bottom edges
constexpr dos_colour ground = blue;

void ch(int code) { cprintf("%c", code); }

void run(int count, int code) {
    for (int i = 0; i < count; ++i) ch(code);
}

// Pieces of double line on each side of a title in an edge of width x2 - x1.
int title_pieces(int x1, int x2, const char* title) {
    const int num = ((x2 - x1) - int(std::strlen(title))) / 2;
    return num < 0 ? 0 : num;
}

}  // namespace

void fancy_box(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    const int num = x2 - x1;
    gotoxy(x1, y1);
    textcolor(dark);
    textbackground(ground);
    ch(single_top_left);
    run(num, single_horizontal);
    textcolor(light);
    ch(single_top_right);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        gotoxy(x1, r);
        textcolor(dark);
        ch(single_vertical);
        for (int i = 0; i < num; ++i) cprintf(" ");
        textcolor(light);
        ch(single_vertical);
    }
    gotoxy(x1, y2);
    textcolor(dark);
    ch(single_bottom_left);
    textcolor(light);
    run(num, single_horizontal);
    ch(single_bottom_right);
}

void mbox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const char* top_title,
          const char* bottom_title, int16_t box_color, int16_t top_color, int16_t bottom_color) {
    gotoxy(x1, y1);
    int num = title_pieces(x1, x2, top_title);
    textattr(box_color);
    ch(double_top_left);
    run(num, double_horizontal);
    textattr(top_color);
    cputs(top_title);
    textattr(box_color);
    run(num, double_horizontal);
    gotoxy(x2, y1);
    ch(double_top_right);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        gotoxy(x1, r);
        ch(single_vertical);
        gotoxy(x2, r);
        ch(single_vertical);
    }
    gotoxy(x1, y2);
    num = title_pieces(x1, x2, bottom_title);
    ch(double_bottom_left);
    run(num, double_horizontal);
    textattr(bottom_color);
    cputs(bottom_title);
    textattr(box_color);
    run(num, double_horizontal);
    gotoxy(x2, y2);
    ch(double_bottom_right);
}
