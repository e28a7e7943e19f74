#include "console/encoder.h"

#include <cstring>

#include "console/cp437.h"

namespace {

std::size_t put(char* out, const char* s) {
    const std::size_t n = std::strlen(s);
    std::memcpy(out, s, n);
    return n;
}

std::size_t put_number(char* out, int v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return std::size_t(n);
}

}  // namespace

std::size_t encode_colour(int from, uint8_t to, char* out) {
    const int fg = to & 15, bg = (to >> 4) & 7, blink = to >> 7;
    const bool deflt = from < 0;
    const int ffg = from & 15, fbg = (from >> 4) & 7, fblink = (from >> 7) & 1;
    int codes[3];
    int n = 0;
    if (deflt || ffg != fg) codes[n++] = (fg < 8 ? 30 : 90) + ansi_colour[fg & 7];
    if (deflt || fbg != bg) codes[n++] = 40 + ansi_colour[bg];
    if (deflt ? blink : fblink != blink) codes[n++] = blink ? 5 : 25;
    if (n == 0) return 0;
    std::size_t len = put(out, "\x1b[");
    for (int i = 0; i < n; ++i) {
        if (i > 0) out[len++] = ';';
        len += put_number(out + len, codes[i]);
    }
    out[len++] = 'm';
    return len;
}

std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols, char* out) {
    const int nrows = term_rows < console::rows ? term_rows : console::rows;
    const int ncols = term_cols < console::cols ? term_cols : console::cols;
    std::size_t len = put(out, "\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
    int pen = -1;
    for (int r = 0; r < nrows; ++r) {
        if (r > 0) len += put(out + len, "\r\n");
        for (int c = 0; c < ncols; ++c) {
            const console::cell cl = s.cells[r][c];
            len += encode_colour(pen, cl.attr, out + len);
            pen = cl.attr;
            len += cp437_utf8(cl.ch, out + len);
        }
    }
    // The terminal's cursor stands where the console's does, kept within the terminal.
    const int cy = s.y < nrows ? s.y : (nrows > 0 ? nrows : 1);
    const int cx = s.x < ncols ? s.x : (ncols > 0 ? ncols : 1);
    len += put(out + len, "\x1b[");
    len += put_number(out + len, cy);
    out[len++] = ';';
    len += put_number(out + len, cx);
    len += put(out + len, "H\x1b[?25h");
    return len;
}
