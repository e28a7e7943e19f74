/*
 * Small writing operations over the console, most of which place the cursor, set the attribute and
 * then write. They share no state but the console's cursor and colour, and the last date and time
 * read.
 */
#include "screen/my.h"

#include <cstring>

namespace my {
console::date today;
console::time now;
}  // namespace my

void puttxt(int16_t x, int16_t y, int16_t color, const char* tempstring) {
    console::gotoxy(x, y);
    console::textattr(color);
    console::cputs(tempstring);  // as text, never as a format
}

// Writes no padding: 7 put over 123 leaves 723 on the screen.
void putnum(int16_t x, int16_t y, int16_t color, int32_t num) {
    console::gotoxy(x, y);
    console::textattr(color);
    console::cprintf("%d", num);
}

void h_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character) {
    console::gotoxy(x, y);
    console::textattr(color);
    for (int i = 0; i < length; ++i) console::cprintf("%c", character);
}

// Ends at the first non-zero code and discards it: Enter takes one read, F1 takes two (0, then
// 59).
void pause_it() {
    while (console::getch() == 0) {
        // a key without a character comes as 0 and a second code: consume both
    }
}

void centertxt(int16_t y, int16_t color, const char* tempstring) {
    const int len = int(std::strlen(tempstring));
    // Halves round down: on 80 columns, 20 characters start at column 30 and 21 at column 29.
    console::gotoxy((console::cols - len) / 2, y);
    console::textattr(color);
    console::cputs(tempstring);
}

void put_char(int16_t x, int16_t y, int16_t color, int16_t character) {
    console::gotoxy(x, y);
    console::textattr(color);
    console::cprintf("%c", character);
}

void v_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character) {
    console::textattr(color);
    for (int i = 0; i < length; ++i) {
        // Each write moves the cursor right, so every cell needs its own move down.
        console::gotoxy(x, y + i);
        console::cprintf("%c", character);
    }
}

// Moves no cursor: the text goes on where the last write ended.
void disp_str(int16_t color, const char* temp) {
    console::textattr(color);
    console::cputs(temp);
}

void date_stamp(int16_t x, int16_t y, int16_t color) {
    console::getdate(&my::today);
    console::gotoxy(x, y);
    console::textattr(color);
    console::cprintf("Date: %d/%d/%d", my::today.da_mon, my::today.da_day, my::today.da_year);
}

void time_stamp(int16_t x, int16_t y, int16_t color) {
    console::gettime(&my::now);
    console::gotoxy(x, y);
    console::textattr(color);
    // Two digits each keep the stamp at 14 characters, so a new one fully covers the old.
    console::cprintf("Time: %02d:%02d:%02d", my::now.ti_hour, my::now.ti_min, my::now.ti_sec);
}
