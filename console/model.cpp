#include <cstdarg>
#include <cstdio>

#include "console/bytes.h"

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

// The formats of numbers and characters the toolkit writes, made here without the C library's
// machinery (which costs more than the rest of a drawing): a conversion d, i or c, with a width
// and, for a number, zeros in front. Answers false, writing nothing, for any other format.
bool put_simple(const char* format, va_list ap) {
    // Looked through first, so that a format this can't write is left whole to vsnprintf.
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        if (*++f == '%') continue;
        const bool zeros = *f == '0';
        while (*f >= '0' && *f <= '9') ++f;
        if (*f != 'd' && *f != 'i' && (*f != 'c' || zeros)) return false;
    }
    for (const char* f = format; *f; ++f) {
        if (*f != '%' || *++f == '%') {
            put_byte(uint8_t(*f));
            continue;
        }
        const bool zeros = *f == '0';
        int width = 0;
        for (; *f >= '0' && *f <= '9'; ++f) width = width * 10 + (*f - '0');
        char digits[20];  // as many as put_number may write
        std::size_t n = 0;
        bool minus = false;
        if (*f == 'c') {
            digits[n++] = char(va_arg(ap, int));
        } else {
            const int v = va_arg(ap, int);
            minus = v < 0;
            n = put_number(digits, v < 0 ? -(long long)v : v);
        }
        int pad = width - int(n) - (minus ? 1 : 0);
        if (!zeros)
            for (; pad > 0; --pad) put_byte(' ');
        if (minus) put_byte('-');
        for (; pad > 0; --pad) put_byte('0');
        for (std::size_t i = 0; i < n; ++i) put_byte(uint8_t(digits[i]));
    }
    return true;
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
        va_list again;
        va_copy(again, ap);
        if (!put_simple(format, again)) {
            char buf[256];
            const int n = std::vsnprintf(buf, sizeof buf, format, ap);
            // Written by count, not up to a NUL, so "%c" with code 0 still fills its cell.
            const int len = n < 0 ? 0 : (n < int(sizeof buf) ? n : int(sizeof buf) - 1);
            for (int i = 0; i < len; ++i) put_byte(uint8_t(buf[i]));
        }
        va_end(again);
    }
    va_end(ap);
}

}  // namespace console
