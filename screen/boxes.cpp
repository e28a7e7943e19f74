#include "screen/boxes.h"

#include <cstring>

#include "console/console.h"

using namespace console;

namespace {

constexpr int dark = 0;   // black on the blue ground: top and left edges
constexpr int light = 9;  // light blue: right and bottom edges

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
    textbackground(1);
    ch(218);
    run(num, 196);
    textcolor(light);
    ch(191);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        gotoxy(x1, r);
        textcolor(dark);
        ch(179);
        for (int i = 0; i < num; ++i) cprintf(" ");
        textcolor(light);
        ch(179);
    }
    gotoxy(x1, y2);
    textcolor(dark);
    ch(192);
    textcolor(light);
    run(num, 196);
    ch(217);
}

void mbox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const char* top_title,
          const char* bottom_title, int16_t box_color, int16_t top_color, int16_t bottom_color) {
    gotoxy(x1, y1);
    int num = title_pieces(x1, x2, top_title);
    textattr(box_color);
    ch(213);
    run(num, 205);
    textattr(top_color);
    cputs(top_title);
    textattr(box_color);
    run(num, 205);
    gotoxy(x2, y1);
    ch(184);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
        gotoxy(x1, r);
        ch(179);
        gotoxy(x2, r);
        ch(179);
    }
    gotoxy(x1, y2);
    num = title_pieces(x1, x2, bottom_title);
    ch(212);
    run(num, 205);
    textattr(bottom_color);
    cputs(bottom_title);
    textattr(box_color);
    run(num, 205);
    gotoxy(x2, y2);
    ch(190);
}
