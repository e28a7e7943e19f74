/*
 * Keeps the console as a grid of cells in memory, where each cell holds a character code and an
 * attribute. Text output goes byte by byte through put_byte, which writes at the cursor, wraps and
 * scrolls. Nothing here reaches the terminal: painting reads con separately.
 */
#include <cstdarg>
#include <cstdio>

#include "console/console.h"

namespace console {

namespace {

constexpr screen start_screen() {
    screen s{};
    // A cell counts as undrawn only when it equals this blank exactly, which is how the terminal
    // backend finds the row below the drawing.
    for (auto& row : s.cells)
        for (auto& c : row) c = {' ', start_attr};
    s.x = s.y = 1;
    s.attr = start_attr;
    return s;
}

void scroll_up() {
    // Top to bottom, so each row is copied up before it is overwritten.
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c) con.cells[r - 1][c] = con.cells[r][c];
    for (int c = 0; c < cols; ++c) con.cells[rows - 1][c] = {' ', con.attr};
}

void line_feed() {
    if (con.y < rows)
        ++con.y;
    else
        scroll_up();
}

void put_byte(uint8_t b) {
    switch (b) {
    case 7:  // bell: fills no cell
        return;
    case 8:
        if (con.x > 1) --con.x;
        return;
    case 10:
        line_feed();
        return;
    case 13:
        con.x = 1;
        return;
    default:
        con.cells[con.y - 1][con.x - 1] = {b, con.attr};
        // The wrap comes at once, not with the next character: filling the bottom right cell
        // scrolls the screen.
        if (++con.x > cols) {
            con.x = 1;
            line_feed();
        }
    }
}

void fill(uint8_t attr) {
    for (auto& row : con.cells)
        for (auto& c : row) c = {' ', attr};
}

}  // namespace

screen con = start_screen();

void reset() { con = start_screen(); }

void clrscr() {
    fill(con.attr);
    con.x = con.y = 1;
}

void gotoxy(int x, int y) {
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    con.x = x;
    con.y = y;
}

void textattr(int a) { con.attr = uint8_t(a); }
// Keeps the background and replaces the rest, bit 7 included: 0x17 with colour 4 gives 0x14.
void textcolor(int c) { con.attr = uint8_t((con.attr & 0x70) | (c & 0x8F)); }
void textbackground(int c) { con.attr = uint8_t((con.attr & 0x8F) | ((c & 7) << 4)); }

void cputs(const char* s) {
    for (; *s; ++s) put_byte(uint8_t(*s));
}

void cprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    if (format[0] == '%' && format[1] == 'c' && format[2] == '\0') {
        put_byte(uint8_t(va_arg(ap, int)));  // one code of a run or a frame: most calls by far
    } else if (format[0] != '%' && format[0] != '\0' && format[1] == '\0') {
        put_byte(uint8_t(format[0]));  // the blank that clears a frame's inside
    } else {
        // Longer output is cut to 255 bytes.
        char buf[256];
        const int n = std::vsnprintf(buf, sizeof buf, format, ap);
        // Written by count, not up to a NUL, so "%c" with code 0 still fills its cell.
        const int len = n < 0 ? 0 : (n < int(sizeof buf) ? n : int(sizeof buf) - 1);
        for (int i = 0; i < len; ++i) put_byte(uint8_t(buf[i]));
    }
    va_end(ap);
}

}  // namespace console
