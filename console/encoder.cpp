#include "console/encoder.h"

#include <cstring>

#include "console/bytes.h"
#include "console/cp437.h"

namespace {

using console::cell;
using console::cols;
using console::rows;

// ESC [ r ; c H
std::size_t put_move(char* out, int row, int col) {
    std::size_t n = put(out, seq::csi);
    n += put_number(out + n, row);
    out[n++] = ';';
    n += put_number(out + n, col);
    out[n++] = seq::move_final;
    return n;
}

std::size_t move_cost(int row, int col) {
    char tmp[16];
    return put_move(tmp, row, col);
}

int fg_of(uint8_t attr) { return attr & 15; }
int bg_of(uint8_t attr) { return (attr >> 4) & 7; }
int blink_of(uint8_t attr) { return attr >> 7; }

// One SGR sequence with the parts of to that differ from p, in the order foreground,
// background, blink; p becomes to.
std::size_t change_pen(pen& p, const pen& to, char* out) {
    int codes[3];
    int n = 0;
    if (to.fg != p.fg) codes[n++] = (to.fg < 8 ? 30 : 90) + ansi_colour[to.fg & 7];
    if (to.bg != p.bg) codes[n++] = 40 + ansi_colour[to.bg];
    if (to.blink != p.blink) codes[n++] = to.blink ? 5 : 25;
    p = to;
    if (n == 0) return 0;
    std::size_t len = put(out, seq::csi);
    for (int i = 0; i < n; ++i) {
        if (i > 0) out[len++] = ';';
        len += put_number(out + len, codes[i]);
    }
    out[len++] = seq::colour_final;
    return len;
}

pen pen_of(uint8_t attr) { return {int8_t(fg_of(attr)), int8_t(bg_of(attr)), int8_t(blink_of(attr))}; }

// A place on the screen, 0-based: row * cols + column.
using place = uint16_t;
constexpr int most_places = rows * cols;

struct cursor {
    int row, col;  // 1-based; row 0 when unknown
};

// Writes the cells at places[0..n) in that order, each positioned where the terminal's cursor
// doesn't already stand, with the fewest colour changes: a blank cell needs only its background,
// and where it changes that anyway, the foreground and blink of the next cell that shows them
// are set in the same sequence.
std::size_t put_cells(const console::screen& s, const place* places, int n, int term_cols,
                      cursor& at, pen& p, char* out) {
    // For each position, the attribute of the first cell from there on that is not blank.
    int16_t next_shown[most_places + 1];
    next_shown[n] = -1;
    for (int i = n - 1; i >= 0; --i) {
        const cell& c = s.cells[places[i] / cols][places[i] % cols];
        next_shown[i] = is_blank(c.ch) ? next_shown[i + 1] : int16_t(c.attr);
    }
    // The attribute the pen stands for, while it stands for one in full.
    int pen_attr = p.fg >= 0 && p.bg >= 0 ? p.fg | p.bg << 4 | p.blink << 7 : -1;
    std::size_t len = 0;
    for (int i = 0; i < n; ++i) {
        const int row = places[i] / cols + 1, col = places[i] % cols + 1;
        if (row != at.row || col != at.col)
            len += (at.row > 0 && row == at.row + 1 && col == 1) ? put(out + len, seq::next_row)
                                                                 : put_move(out + len, row, col);
        const cell& c = s.cells[row - 1][col - 1];
        if (!is_blank(c.ch)) {
            if (c.attr != pen_attr) {
                len += change_pen(p, pen_of(c.attr), out + len);
                pen_attr = c.attr;
            }
        } else if (p.bg != bg_of(c.attr)) {
            pen to = p;
            to.bg = int8_t(bg_of(c.attr));
            if (next_shown[i + 1] >= 0) {
                to.fg = int8_t(fg_of(uint8_t(next_shown[i + 1])));
                to.blink = int8_t(blink_of(uint8_t(next_shown[i + 1])));
            }
            len += change_pen(p, to, out + len);
            pen_attr = p.fg >= 0 ? p.fg | p.bg << 4 | p.blink << 7 : -1;
        }
        if (c.ch < 0x80 && c.ch > ' ' && c.ch != 127) {
            out[len++] = char(c.ch);  // printable ASCII is its own UTF-8
        } else {
            len += cp437_utf8(c.ch, out + len);
        }
        // Autowrap is off: on the last column the cursor stays put.
        at = {row, col < term_cols ? col + 1 : col};
    }
    return len;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The console's cursor, kept within the terminal, and shown.
std::size_t put_final_cursor(const console::screen& s, int nrows, int ncols, char* out) {
    std::size_t len = put_move(out, clamp(s.y, 1, nrows > 0 ? nrows : 1),
                               clamp(s.x, 1, ncols > 0 ? ncols : 1));
    return len + put(out + len, seq::cursor_show);
}

// The status line sits on the row below the screen, when the terminal has one.
bool has_status_row(int term_rows) { return term_rows > rows; }

std::size_t put_status(const char* status, int term_cols, bool erase, char* out) {
    std::size_t len = put_move(out, rows + 1, 1);
    len += put(out + len, seq::default_colours);
    // Only printable ASCII: the status line is the program's own text.
    std::size_t i = 0;
    for (; status[i] != '\0' && i < status_max && int(i) < term_cols; ++i)
        out[len++] = (status[i] >= 0x20 && status[i] < 0x7F) ? status[i] : '?';
    // Behind a line that fills the row the cursor stands on its last character, which an erase
    // would take away.
    if (erase && int(i) < term_cols) len += put(out + len, seq::erase_line);
    return len;
}

bool same_text(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

}  // namespace

std::size_t encode_colour(pen& p, uint8_t to, char* out) { return change_pen(p, pen_of(to), out); }

std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols,
                          const char* status, char* out) {
    const int nrows = term_rows < rows ? term_rows : rows;
    const int ncols = term_cols < cols ? term_cols : cols;
    std::size_t len = put(out, seq::cursor_hide);
    len += put(out + len, seq::default_colours);
    len += put(out + len, seq::home);
    len += put(out + len, seq::clear_screen);
    place places[most_places];
    int n = 0;
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) places[n++] = place(r * cols + c);
    cursor at{1, 1};
    pen p;
    len += put_cells(s, places, n, ncols, at, p, out + len);
    if (status && status[0] && has_status_row(term_rows))
        len += put_status(status, term_cols, false, out + len);
    return len + put_final_cursor(s, nrows, ncols, out + len);
}

std::size_t encode_changes(const console::screen& shown, const char* shown_status,
                           const console::screen& s, int term_rows, int term_cols,
                           const char* status, char* out) {
    const int nrows = term_rows < rows ? term_rows : rows;
    const int ncols = term_cols < cols ? term_cols : cols;
    const bool status_row = has_status_row(term_rows);
    const bool status_changed = status_row && !same_text(shown_status, status);
    if (!status_changed && shown.x == s.x && shown.y == s.y &&
        std::memcmp(shown.cells, s.cells, sizeof s.cells) == 0)
        return 0;  // the usual case at exit: nothing new
    place places[most_places];
    int n = 0;
    for (int r = 0; r < nrows; ++r) {
        int last = -1;  // the last changed column of this row taken so far
        for (int c = 0; c < ncols; ++c) {
            if (shown.cells[r][c] == s.cells[r][c]) continue;
            // A short gap of unchanged cells costs less written again than a cursor move, when
            // it needs no colour change of its own.
            if (last >= 0 && c > last + 1) {
                const cell& left = s.cells[r][last];
                std::size_t bytes = 0;
                bool plain = true;
                char tmp[4];
                for (int g = last + 1; g < c && plain; ++g) {
                    const cell& gc = s.cells[r][g];
                    plain = gc.attr == left.attr ||
                            (is_blank(gc.ch) && bg_of(gc.attr) == bg_of(left.attr));
                    bytes += cp437_utf8(gc.ch, tmp);
                }
                if (plain && bytes <= move_cost(r + 1, c + 1))
                    for (int g = last + 1; g < c; ++g) places[n++] = place(r * cols + g);
            }
            places[n++] = place(r * cols + c);
            last = c;
        }
    }
    if (n == 0 && !status_changed && shown.x == s.x && shown.y == s.y) return 0;
    std::size_t len = put(out, seq::cursor_hide);
    len += put(out + len, seq::default_colours);
    cursor at{0, 0};
    pen p;
    len += put_cells(s, places, n, ncols, at, p, out + len);
    if (status_changed) len += put_status(status ? status : "", term_cols, true, out + len);
    return len + put_final_cursor(s, nrows, ncols, out + len);
}

std::size_t encode_text_row(const console::screen& s, int row, char* out) {
    place places[cols];
    for (int c = 0; c < cols; ++c) places[c] = place((row - 1) * cols + c);
    cursor at{row, 1};
    pen p;
    std::size_t len = put_cells(s, places, cols, cols, at, p, out);
    // Reset before the line end: a terminal that scrolls fills the new line in the current colour.
    len += put(out + len, seq::default_colours);
    out[len++] = '\n';
    return len;
}

std::size_t encode_take(char* out) { return put(out, seq::autowrap_off); }

std::size_t encode_restore(int row, int term_rows, bool status_shown, char* out) {
    std::size_t len = put(out, seq::default_colours);
    len += put(out + len, seq::cursor_show);
    len += put(out + len, seq::autowrap_on);
    if (row <= 1) {
        len += put_move(out + len, 1, 1);
    } else {
        // From the row above, a line feed: on the terminal's last row it scrolls up by one.
        len += put_move(out + len, clamp(row - 1, 1, term_rows > 0 ? term_rows : 1), 1);
        len += put(out + len, seq::next_row);
    }
    if (status_shown) len += put(out + len, seq::erase_line);
    return len;
}
