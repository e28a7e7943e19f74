// The text console: an 80 x 25 screen of code page 437 characters and text attributes, with a
// cursor and a current attribute, plus the keyboard, the clock and the process exit.
//
// Drawing changes only the model below; the terminal sees it when it is painted, which happens
// when the program waits for a key, before a failure message and at exit (console/backend.h).
// A screen is plain data: it can be copied, compared and encoded (console/encoder.h).
#pragma once

#include <cstdint>

namespace console {

inline constexpr int cols = 80;
inline constexpr int rows = 25;
// The attribute the console starts with, before the first clrscr: light grey on black.
inline constexpr uint8_t start_attr = 7;

struct cell {
    uint8_t ch;    // code page 437 code
    uint8_t attr;  // bits 0-3 foreground, 4-6 background, 7 blink
    friend bool operator==(const cell&, const cell&) = default;
};

struct screen {
    cell cells[rows][cols];  // cells[y - 1][x - 1]
    int x, y;                // cursor, 1-based
    uint8_t attr;            // current attribute
};

// The one console of the process.
extern screen con;

// Puts the model back to its start: blank cells in the start attribute, cursor at (1, 1).
void reset();

void clrscr();
void gotoxy(int x, int y);
void textattr(int a);
void textcolor(int c);
void textbackground(int c);
void cputs(const char* s);
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits for one key: 1 to 255, or 0 followed by a second code on the next call for a key
// without a character. At the end of the terminal's input, or with no terminal, answers 26.
int getch();

struct date {
    int16_t da_year;
    uint8_t da_day;
    uint8_t da_mon;
};
struct time {
    uint8_t ti_min;
    uint8_t ti_hour;
    uint8_t ti_hund;
    uint8_t ti_sec;
};
void getdate(date* d);
void gettime(time* t);
// Makes the clock answer this date and time from now on, for reproducible output.
void set_clock(const date& d, const time& t);

// A failure message: the screen is painted and given back first, so the message starts on the
// line below the drawing (row 1 when nothing is drawn); then the text and a line end go to
// standard output.
void puts(const char* s);
[[noreturn]] void exit(int status);

}  // namespace console
