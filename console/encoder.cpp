#include "console/encoder.h"

#include <cstring>
#include <iconv.h>
#include <strings.h>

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

// The VT100 line-drawing set, for 8-bit terminals: each frame glyph of the code page drawn with
// the byte whose line has the same arms (a doubled line as a single one), and the few other
// glyphs the set has, for a codeset that lacks them.
struct line_glyph {
    char32_t glyph;
    char byte;
};
constexpr line_glyph line_drawing_glyphs[] = {
    {U'─', 'q'}, {U'═', 'q'}, {U'│', 'x'}, {U'║', 'x'},
    {U'┌', 'l'}, {U'╒', 'l'}, {U'╓', 'l'}, {U'╔', 'l'},
    {U'┐', 'k'}, {U'╕', 'k'}, {U'╖', 'k'}, {U'╗', 'k'},
    {U'└', 'm'}, {U'╘', 'm'}, {U'╙', 'm'}, {U'╚', 'm'},
    {U'┘', 'j'}, {U'╛', 'j'}, {U'╜', 'j'}, {U'╝', 'j'},
    {U'├', 't'}, {U'╞', 't'}, {U'╟', 't'}, {U'╠', 't'},
    {U'┤', 'u'}, {U'╡', 'u'}, {U'╢', 'u'}, {U'╣', 'u'},
    {U'┬', 'w'}, {U'╤', 'w'}, {U'╥', 'w'}, {U'╦', 'w'},
    {U'┴', 'v'}, {U'╧', 'v'}, {U'╨', 'v'}, {U'╩', 'v'},
    {U'┼', 'n'}, {U'╪', 'n'}, {U'╫', 'n'}, {U'╬', 'n'},
    {U'▒', 'a'}, {U'°', 'f'}, {U'±', 'g'}, {U'≤', 'y'}, {U'≥', 'z'}, {U'π', '{'}, {U'£', '}'},
    {U'·', '~'},
};

char line_drawing_byte(char32_t u) {
    for (const line_glyph& g : line_drawing_glyphs)
        if (g.glyph == u) return g.byte;
    return 0;
}

bool is_frame(char32_t u) { return u >= 0x2500 && u <= 0x257F; }

// The one byte that shows u (not ASCII) in the codeset cd converts to, or 0 where it takes more
// than one byte, none, one that an 8-bit terminal takes as a control, or an ASCII byte (as some
// sets give for a sign they lack: the yen sign as a backslash).
char codeset_byte(iconv_t cd, char32_t u) {
    if (cd == iconv_t(-1)) return 0;
    char in[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    char got[8];
    char* ip = in;
    char* op = got;
    std::size_t il = sizeof in, ol = sizeof got;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial shift state
    const bool converted = iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1) &&
                           iconv(cd, nullptr, nullptr, &op, &ol) != std::size_t(-1);
    if (!converted || op - got != 1) return 0;
    return uint8_t(got[0]) >= 0xA0 ? got[0] : 0;
}

bool is_utf8(const char* codeset) {
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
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
// Writes code's glyph in the terminal's set, switching between ASCII and the line-drawing set on an
// 8-bit terminal as the glyph needs; a space shows the same in both.
std::size_t put_glyph(uint8_t code, const glyph_form& glyphs, bool& line_set, char* out) {
    if (glyphs.utf8) {
        if (code < 0x80 && code > ' ' && code != 127) {
            out[0] = char(code);  // printable ASCII is its own UTF-8
            return 1;
        }
        return cp437_utf8(code, out);
    }
    std::size_t len = 0;
    const char b = glyphs.byte[code];
    if (glyphs.line_drawing[code] != line_set && !(b == ' ' && line_set)) {
        line_set = glyphs.line_drawing[code];
        len = put(out, line_set ? seq::line_drawing_set : seq::ascii_set);
    }
    out[len++] = b;
    return len;
}

std::size_t put_ascii_set(const glyph_form& glyphs, bool& line_set, char* out) {
    if (glyphs.utf8 || !line_set) return 0;
    line_set = false;
    return put(out, seq::ascii_set);
}

std::size_t glyph_cost(uint8_t code, const glyph_form& glyphs) {
    char tmp[4];
    return glyphs.utf8 ? cp437_utf8(code, tmp) : 1;
}

std::size_t put_cells(const console::screen& s, const place* places, int n, int term_cols,
                      const glyph_form& glyphs, cursor& at, pen& p, char* out) {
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
    bool line_set = false;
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
        len += put_glyph(c.ch, glyphs, line_set, out + len);
        // Autowrap is off: on the last column the cursor stays put.
        at = {row, col < term_cols ? col + 1 : col};
    }
    return len + put_ascii_set(glyphs, line_set, out + len);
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
    for (std::size_t i = 0; status[i] != '\0' && i < status_max && int(i) < term_cols; ++i)
        out[len++] = (status[i] >= 0x20 && status[i] < 0x7F) ? status[i] : '?';
    if (erase) len += put(out + len, seq::erase_line);
    return len;
}

bool same_text(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

}  // namespace

std::size_t encode_colour(pen& p, uint8_t to, char* out) { return change_pen(p, pen_of(to), out); }

glyph_form glyph_form_for(const char* codeset) {
    glyph_form f;
    if (is_utf8(codeset)) return f;
    f.utf8 = false;
    const iconv_t cd = iconv_open(codeset, "UTF-32LE");
    for (int code = 0; code < 256; ++code) {
        const char32_t u = cp437[code];
        char b = 0, line = 0;
        if (is_blank(uint8_t(code))) {
            b = ' ';
        } else if (u >= 0x20 && u < 0x7F) {
            b = char(u);
        } else if (is_frame(u)) {
            line = line_drawing_byte(u);
        } else if ((b = codeset_byte(cd, u)) == 0) {
            line = line_drawing_byte(u);
        }
        f.line_drawing[code] = line != 0;
        f.byte[code] = line ? line : (b ? b : '?');
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    return f;
}

std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols,
                          const char* status, char* out, const glyph_form& glyphs) {
    const int nrows = term_rows < rows ? term_rows : rows;
    const int ncols = term_cols < cols ? term_cols : cols;
    std::size_t len = put(out, seq::cursor_hide);
    if (!glyphs.utf8) len += put(out + len, seq::ascii_set);
    len += put(out + len, seq::default_colours);
    len += put(out + len, seq::home);
    len += put(out + len, seq::clear_screen);
    place places[most_places];
    int n = 0;
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) places[n++] = place(r * cols + c);
    cursor at{1, 1};
    pen p;
    len += put_cells(s, places, n, ncols, glyphs, at, p, out + len);
    if (status && status[0] && has_status_row(term_rows))
        len += put_status(status, term_cols, false, out + len);
    return len + put_final_cursor(s, nrows, ncols, out + len);
}

std::size_t encode_changes(const console::screen& shown, const char* shown_status,
                           const console::screen& s, int term_rows, int term_cols,
                           const char* status, char* out, const glyph_form& glyphs) {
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
                for (int g = last + 1; g < c && plain; ++g) {
                    const cell& gc = s.cells[r][g];
                    plain = gc.attr == left.attr ||
                            (is_blank(gc.ch) && bg_of(gc.attr) == bg_of(left.attr));
                    bytes += glyph_cost(gc.ch, glyphs);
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
    len += put_cells(s, places, n, ncols, glyphs, at, p, out + len);
    if (status_changed) len += put_status(status ? status : "", term_cols, true, out + len);
    return len + put_final_cursor(s, nrows, ncols, out + len);
}

std::size_t encode_text_row(const console::screen& s, int row, char* out) {
    place places[cols];
    for (int c = 0; c < cols; ++c) places[c] = place((row - 1) * cols + c);
    cursor at{row, 1};
    pen p;
    std::size_t len = put_cells(s, places, cols, cols, utf8_glyphs, at, p, out);
    // Reset before the line end: a terminal that scrolls fills the new line in the current colour.
    len += put(out + len, seq::default_colours);
    out[len++] = '\n';
    return len;
}

std::size_t encode_take(char* out) { return put(out, seq::autowrap_off); }

std::size_t encode_restore(int row, int term_rows, bool status_shown, char* out,
                           const glyph_form& glyphs) {
    std::size_t len = glyphs.utf8 ? 0 : put(out, seq::ascii_set);
    len += put(out + len, seq::default_colours);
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
