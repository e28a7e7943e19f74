#include "console/encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/bytes.h"
#include "console/scroll_plan.h"
#include "text/cp437.h"

namespace {

using console::cell;
using console::cols;
using console::rows;

// The terminal's colours for what is written next: each part a DOS colour, or -1 for the
// terminal's default (after ESC [ 0 m).
struct pen {
    int8_t fg = -1, bg = -1, blink = 0;
    friend bool operator==(const pen&, const pen&) = default;
};

int fg_of(uint8_t attr) { return attr & 15; }
int bg_of(uint8_t attr) { return (attr >> 4) & 7; }
int blink_of(uint8_t attr) { return attr >> 7; }

pen pen_of(uint8_t attr) { return {int8_t(fg_of(attr)), int8_t(bg_of(attr)), int8_t(blink_of(attr))}; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::size_t digits(int v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

// Each code's glyph in UTF-8, worked out once.
struct utf8_glyph {
    char bytes[3];
    uint8_t length;
};
struct utf8_table {
    utf8_glyph of[256];
};
constexpr utf8_table make_utf8_table() {
    utf8_table t{};
    for (int code = 0; code < 256; ++code)
        t.of[code].length = uint8_t(cp437_utf8(uint8_t(code), t.of[code].bytes));
    return t;
}
constexpr utf8_table utf8_of = make_utf8_table();

std::size_t glyph_bytes(uint8_t code, const glyph_form& glyphs) {
    return glyphs.utf8 ? utf8_of.of[code].length : 1;
}

// --- Writing, or only counting, the bytes of a paint --------------------------------------------

// Bytes written to out, or only counted where out is null (to weigh one way of painting against
// another before writing the cheapest); counting may stop once past a limit, where another way is
// known to cost no more.
struct writer {
    char* out;
    std::size_t len = 0;
    std::size_t limit = SIZE_MAX;
    bool past_limit() const { return len > limit; }
    void text(std::string_view s) {
        if (out) std::memcpy(out + len, s.data(), s.size());
        len += s.size();
    }
    void ch(char c) {
        if (out) out[len] = c;
        ++len;
    }
    // A glyph: all three bytes copied (a copy of a fixed size costs less than a call), its own
    // counted. Every buffer holds three bytes for each glyph.
    void glyph(const utf8_glyph& g) {
        if (out) std::memcpy(out + len, g.bytes, sizeof g.bytes);
        len += g.length;
    }
    void number(int v) {
        char d[20];  // as many as put_number may write (an int needs 11; GCC for ARM counts 20)
        text({d, put_number(d, v)});
    }
    // One colour sequence of `bytes` bytes, as put_sgr writes it.
    void sgr(const int* codes, int n, std::size_t bytes) {
        if (out) put_sgr(out + len, codes, n);
        len += bytes;
    }
    // ESC [ n final, with n left out where it is 1.
    void relative(int n, char final) {
        text(seq::csi);
        if (n != 1) number(n);
        ch(final);
    }
};

// ESC [ r ; c H, the column left out where it is 1 and both where the place is the home.
std::size_t move_cost(int row, int col) {
    if (row == 1 && col == 1) return seq::home.size();
    return seq::csi.size() + digits(row) + (col > 1 ? 1 + digits(col) : 0) + 1;
}

std::size_t relative_cost(int n) { return seq::csi.size() + (n == 1 ? 0 : digits(n)) + 1; }

// What the terminal holds while a paint is built: its cursor, its colours and its character set.
struct terminal_now {
    int row = 0, col = 0;    // the cursor, 1-based; row 0 where it isn't known
    pen p;                   // the colours, where known
    bool pen_known = true;   // false: anything; the next change starts with a reset
    bool line_set = false;   // 8-bit: bytes 0x60-0x7E mean the line-drawing set
    int region_bottom = 0;   // the bottom margin of a scroll region still set; 0 for none
};

struct painter {
    writer w;
    const glyph_form& glyphs;
    int term_cols;            // where the cursor stops: autowrap is off
    bool relative_moves;      // repaints only: the first paint keeps its sequences
    terminal_now t;

    // The cheapest way there: a move to the place, or moves up, down, forward and back, a
    // carriage return or line feeds. A line feed never starts on the terminal's last row here:
    // a move goes down only to a row the terminal has. While a scroll region is set, a line feed
    // on its bottom margin would scroll it and a move up or down stops at its margins: rows are
    // changed only by line feeds that don't start on that margin, or by a move to the place.
    struct way {
        std::size_t cost;
        int down, up, forward, back;  // rows and columns; down in line feeds when lf
        bool lf, cr, absolute;
    };
    way cheapest(int row, int col) const {
        way best{move_cost(row, col), 0, 0, 0, 0, false, false, true};
        if (!relative_moves || t.row == 0) return best;
        way rel{0, 0, 0, 0, 0, false, false, false};
        const bool region = t.region_bottom != 0;
        if (row > t.row) {
            rel.down = row - t.row;
            const bool lf_safe = !region || t.region_bottom < t.row || t.region_bottom >= row;
            if (!lf_safe) return best;
            rel.lf = region || std::size_t(rel.down) * seq::line_feed.size() <= relative_cost(rel.down);
            rel.cost += rel.lf ? std::size_t(rel.down) : relative_cost(rel.down);
        } else if (row < t.row) {
            if (region) return best;
            rel.up = t.row - row;
            rel.cost += relative_cost(rel.up);
        }
        if (col > t.col) {
            rel.forward = col - t.col;
            rel.cost += relative_cost(rel.forward);
        } else if (col < t.col) {
            const std::size_t back = relative_cost(t.col - col);
            const std::size_t cr = seq::carriage_return.size() + (col > 1 ? relative_cost(col - 1) : 0);
            rel.cr = cr < back;
            if (rel.cr) {
                rel.forward = col - 1;
                rel.cost += cr;
            } else {
                rel.back = t.col - col;
                rel.cost += back;
            }
        }
        return rel.cost < best.cost ? rel : best;
    }

    void move_to(int row, int col) {
        if (t.row == row && t.col == col) return;
        const way m = cheapest(row, col);
        if (m.absolute) {
            if (row == 1 && col == 1) {
                w.text(seq::home);
            } else {
                w.text(seq::csi);
                w.number(row);
                if (col > 1) {
                    w.ch(';');
                    w.number(col);
                }
                w.ch(seq::move_final);
            }
        } else {
            if (m.cr) w.text(seq::carriage_return);
            if (m.lf)
                for (int i = 0; i < m.down; ++i) w.text(seq::line_feed);
            else if (m.down)
                w.relative(m.down, seq::down_final);
            if (m.up) w.relative(m.up, seq::up_final);
            if (m.forward) w.relative(m.forward, seq::forward_final);
            if (m.back) w.relative(m.back, seq::back_final);
        }
        t.row = row;
        t.col = col;
    }

    // One SGR sequence with the parts of to that differ from the pen, in the order foreground,
    // background, blink; or a reset first (0) and every part to needs, where that is shorter
    // (blink off costs 25 but rides on a 0) or the pen isn't known.
    void set_pen(const pen& to) {
        if (!glyphs.colour) {
            // Without colours the terminal keeps its own; the cells are weighed as if set.
            t.p = to;
            t.pen_known = true;
            return;
        }
        const auto codes_from = [&](const pen& from, int* codes) {
            int n = 0;
            if (to.fg != from.fg) codes[n++] = (to.fg < 8 ? 30 : 90) + ansi_colour[to.fg & 7];
            if (to.bg != from.bg) codes[n++] = 40 + ansi_colour[to.bg];
            if (to.blink != from.blink) codes[n++] = to.blink ? 5 : 25;
            return n;
        };
        // The bytes of the codes with their separators: the sequence's, less ESC [ and m.
        const auto length = [](const int* codes, int n) {
            std::size_t len = 0;
            for (int i = 0; i < n; ++i) len += digits(codes[i]) + 1;
            return len;
        };
        int codes[4];
        int n = 0;
        const bool must_reset = !t.pen_known || (to.fg < 0 && t.p.fg >= 0) || (to.bg < 0 && t.p.bg >= 0);
        if (!must_reset) n = codes_from(t.p, codes);
        t.p = to;
        t.pen_known = true;
        if (!must_reset && n == 0) return;
        std::size_t len = must_reset ? 0 : length(codes, n);
        int reset_codes[4] = {0};
        const int reset_n = 1 + codes_from(pen{}, reset_codes + 1);
        const std::size_t reset_len = length(reset_codes, reset_n);
        if (must_reset || reset_len < len) {
            std::memcpy(codes, reset_codes, sizeof codes);
            n = reset_n;
            len = reset_len;
        }
        w.sgr(codes, n, len + 2);
    }

    void reset_region() {
        w.text(seq::scroll_region_reset);
        t.row = t.col = 1;
        t.region_bottom = 0;
    }

    void default_pen() {
        if (t.pen_known && t.p == pen{}) return;
        if (!glyphs.colour) {
            t.p = {};
            t.pen_known = true;
            return;
        }
        w.text(seq::default_colours);
        t.p = {};
        t.pen_known = true;
    }

    void set_line_set(bool on) {
        if (glyphs.utf8 || t.line_set == on) return;
        w.text(on ? seq::line_drawing_set : seq::ascii_set);
        t.line_set = on;
    }

    // code's glyph in the terminal's set; a space shows the same in ASCII and the line set.
    void glyph(uint8_t code) {
        if (glyphs.utf8) {
            w.glyph(utf8_of.of[code]);
        } else {
            if (glyphs.byte[code] != ' ') set_line_set(glyphs.line_drawing[code]);
            w.ch(glyphs.byte[code]);
        }
        step();
    }

    // Text of the program's own, in ASCII.
    void ascii(char c) {
        set_line_set(false);
        w.ch(c);
        step();
    }

    // Autowrap is off: on the last column the cursor stays put.
    void step() {
        if (t.col < term_cols) ++t.col;
    }
};

// --- Cells --------------------------------------------------------------------------------------

// A place on the screen, 0-based: row * cols + column.
using place = uint16_t;
constexpr int most_places = rows * cols;

// Writes the cells of s at places[0..n) in that order, each moved to where the cursor doesn't
// already stand, with the fewest colour changes: a blank cell needs only its background, and
// where it changes that anyway, the foreground and blink of the next cell that shows them are set
// in the same sequence.
// With reset_after, the scroll region set is reset after that place is written.
void paint_cells(painter& pt, const console::screen& s, const place* places, int n,
                 int reset_after = -1) {
    // For each position, the attribute of the first cell from there on that is not blank.
    int16_t next_shown[most_places + 1];
    next_shown[n] = -1;
    for (int i = n - 1; i >= 0; --i) {
        const cell& c = s.cells[places[i] / cols][places[i] % cols];
        next_shown[i] = is_blank(c.ch) ? next_shown[i + 1] : int16_t(c.attr);
    }
    for (int i = 0; i < n && !pt.w.past_limit(); ++i) {
        const int row = places[i] / cols + 1, col = places[i] % cols + 1;
        if (pt.t.row != row || pt.t.col != col) pt.move_to(row, col);
        const cell& c = s.cells[row - 1][col - 1];
        const terminal_now& t = pt.t;
        if (!is_blank(c.ch)) {
            if (!t.pen_known || !(t.p == pen_of(c.attr))) pt.set_pen(pen_of(c.attr));
        } else if (!t.pen_known || t.p.bg != bg_of(c.attr)) {
            pen to = t.pen_known ? t.p : pen{};
            to.bg = int8_t(bg_of(c.attr));
            if (next_shown[i + 1] >= 0) {
                to.fg = int8_t(fg_of(uint8_t(next_shown[i + 1])));
                to.blink = int8_t(blink_of(uint8_t(next_shown[i + 1])));
            }
            pt.set_pen(to);
        }
        pt.glyph(c.ch);
        if (i == reset_after) pt.reset_region();
    }
}

// Writes row `row` of s (1-based) from column 1 to ncols, the cursor standing on its first cell:
// what paint_cells writes for those places in that order, made without their machinery (a whole
// paint writes 2,000 cells, each right after the one before).
void paint_row(painter& pt, const console::screen& s, int row, int ncols) {
    const cell* cells = s.cells[row - 1];
    terminal_now& t = pt.t;
    for (int c = 0; c < ncols; ++c) {
        const cell& here = cells[c];
        if (!is_blank(here.ch)) {
            if (!t.pen_known || !(t.p == pen_of(here.attr))) pt.set_pen(pen_of(here.attr));
        } else if (!t.pen_known || t.p.bg != bg_of(here.attr)) {
            pen to = t.pen_known ? t.p : pen{};
            to.bg = int8_t(bg_of(here.attr));
            // The foreground and blink of the next cell that shows them ride along.
            for (int n = c + 1; n < ncols; ++n)
                if (!is_blank(cells[n].ch)) {
                    to.fg = int8_t(fg_of(cells[n].attr));
                    to.blink = int8_t(blink_of(cells[n].attr));
                    break;
                }
            pt.set_pen(to);
        }
        pt.glyph(here.ch);
    }
}

// --- The status line ----------------------------------------------------------------------------

// The status line sits on the row below the screen, when the terminal has one.
bool has_status_row(int term_rows) { return term_rows > rows; }

// The status text as shown: printable ASCII only (it is the program's own text), cut to fit.
struct status_line {
    char text[status_max];
    int len = 0;
    status_line(const char* s, int term_cols) {
        for (int i = 0; s && s[i] != '\0' && i < int(status_max) && i < term_cols; ++i, ++len)
            text[i] = (s[i] >= 0x20 && s[i] < 0x7F) ? s[i] : '?';
    }
    char at(int i) const { return i < len ? text[i] : ' '; }
};

// The status line's characters that differ from what the row shows (was: the old line, or a
// cleared row), in the default colours; a short gap between two written again where that costs
// no more than moving over it (the first paint always writes it); a line that got shorter
// erased past its end.
void paint_status(painter& pt, const status_line& was, const status_line& now) {
    const int row = rows + 1;
    int last = -1;  // the last column (0-based) written
    for (int i = 0; i < now.len; ++i) {
        if (now.at(i) == was.at(i)) continue;
        if (last >= 0 && i > last + 1 &&
            (!pt.relative_moves || std::size_t(i - last - 1) <= pt.cheapest(row, i + 1).cost))
            for (int g = last + 1; g < i; ++g) pt.ascii(now.at(g));
        pt.move_to(row, i + 1);
        pt.default_pen();
        pt.ascii(now.at(i));
        last = i;
    }
    for (int i = now.len; i < was.len; ++i)
        if (was.at(i) != ' ') {
            pt.move_to(row, now.len + 1);
            pt.default_pen();
            pt.w.text(seq::erase_line);
            break;
        }
}

// The console's cursor, kept within the terminal, and shown.
void paint_final_cursor(painter& pt, const console::screen& s, int nrows, int ncols) {
    pt.set_line_set(false);
    pt.move_to(clamp(s.y, 1, nrows > 0 ? nrows : 1), clamp(s.x, 1, ncols > 0 ? ncols : 1));
    pt.w.text(seq::cursor_show);
}

// --- Repaints -----------------------------------------------------------------------------------

// What the terminal shows while a repaint is planned: the cells, and the rows it holds nothing
// known on (scrolled in: blank in whatever colours the terminal fills them with).
struct shown_rows {
    console::screen s;
    bool unknown[rows];
};

void apply(shown_rows& v, const scroll& sc) {
    const int n = sc.lines > 0 ? sc.lines : -sc.lines;
    if (sc.lines > 0) {
        for (int r = sc.bottom; r >= sc.top + n; --r) {
            std::memcpy(v.s.cells[r - 1], v.s.cells[r - 1 - n], sizeof v.s.cells[0]);
            v.unknown[r - 1] = v.unknown[r - 1 - n];
        }
        for (int r = sc.top; r < sc.top + n; ++r) v.unknown[r - 1] = true;
    } else {
        for (int r = sc.top; r <= sc.bottom - n; ++r) {
            std::memcpy(v.s.cells[r - 1], v.s.cells[r - 1 + n], sizeof v.s.cells[0]);
            v.unknown[r - 1] = v.unknown[r - 1 + n];
        }
        for (int r = sc.bottom - n + 1; r <= sc.bottom; ++r) v.unknown[r - 1] = true;
    }
}

// Scrolls the region: its margins set (the cursor goes home), the cursor on the margin that
// scrolls, a reverse index or a line feed per line. The region stays set while the rows
// scrolled in are written, from that margin; the whole screen scrolls again after them.
void paint_scroll(painter& pt, const scroll& sc, bool wider_than_screen) {
    // The rows scrolled in are blank in the current background on many terminals: past the
    // screen's columns they must stay in the terminal's own.
    if (wider_than_screen) pt.default_pen();
    pt.w.text(seq::csi);
    pt.w.number(sc.top);
    pt.w.ch(';');
    pt.w.number(sc.bottom);
    pt.w.ch(seq::region_final);
    pt.t.row = pt.t.col = 1;
    if (sc.lines > 0) {
        pt.move_to(sc.top, 1);
        for (int i = 0; i < sc.lines; ++i) pt.w.text(seq::reverse_index);
    } else {
        // A line feed on the bottom margin scrolls: the way there is a move, never line feeds.
        pt.w.text(seq::csi);
        pt.w.number(sc.bottom);
        pt.w.ch(seq::move_final);
        for (int i = 0; i < -sc.lines; ++i) pt.w.text(seq::line_feed);
        pt.t.row = sc.bottom;
        pt.t.col = 1;
    }
    pt.t.region_bottom = sc.bottom;
}

// The places of row r (0-based) a repaint writes, in order, into places: every cell of want that
// differs from have (every cell where have is null: nothing known there), and the unchanged cells
// between two changed ones where writing them again costs no more than moving over them.
int row_places(const cell* have, const cell* want, int r, int ncols, const glyph_form& glyphs,
               place* places) {
    int n = 0;
    int last = -1;  // the last changed column of this row taken so far
    for (int c = 0; c < ncols; ++c) {
        if (have && have[c] == want[c]) continue;
        // A short gap needs no colour change of its own when every cell in it has the colours of
        // the cell before it, or is a blank on its background.
        if (last >= 0 && c > last + 1) {
            const cell& left = want[last];
            std::size_t bytes = 0;
            bool plain = true;
            for (int g = last + 1; g < c && plain; ++g) {
                const cell& gc = want[g];
                plain = gc.attr == left.attr || (is_blank(gc.ch) && bg_of(gc.attr) == bg_of(left.attr));
                bytes += glyph_bytes(gc.ch, glyphs);
            }
            if (plain && bytes <= relative_cost(c - last - 1))
                for (int g = last + 1; g < c; ++g) places[n++] = place(r * cols + g);
        }
        places[n++] = place(r * cols + c);
        last = c;
    }
    return n;
}

// The places a repaint writes, in order, row by row: those of every row as row_places finds
// them, every cell of a row scrolled in.
int changed_places(const shown_rows& v, const console::screen& s, int nrows, int ncols,
                   const glyph_form& glyphs, place* places) {
    int n = 0;
    for (int r = 0; r < nrows; ++r)
        n += row_places(v.unknown[r] ? nullptr : v.s.cells[r], s.cells[r], r, ncols, glyphs, places + n);
    return n;
}

// Where the status line's changes go: before the scroll (from where the last paint left the
// cursor), before the cells, or after them.
enum class status_at { before_scroll, first, last };

struct repaint_plan {
    scroll sc;
    status_at status = status_at::last;
};

struct repaint_input {
    const console::screen& shown;
    const console::screen& s;
    int term_rows, term_cols, nrows, ncols;
    const status_line& was;
    const status_line& now;
    bool status_changed;
    const glyph_form& glyphs;
    paint_colours colours;  // the terminal's before the repaint
};

paint_colours colours_of(const terminal_now& t) {
    return {t.p.fg, t.p.bg, t.p.blink, t.pen_known};
}

// The repaint of a plan, written; or counted (out null) up to limit, answering more than limit
// for one that costs more.
std::size_t paint_repaint(const repaint_input& in, const repaint_plan& plan, char* out,
                          paint_colours* left = nullptr, std::size_t limit = SIZE_MAX) {
    static shown_rows v;  // 4 kB: kept off the stack
    v.s = in.shown;
    std::memset(v.unknown, 0, sizeof v.unknown);
    painter pt{{out}, in.glyphs, in.term_cols, true, {}};
    if (!out) pt.w.limit = limit;
    // Where the last paint left the cursor, in the colours it left where they are known.
    pt.t.row = clamp(in.shown.y, 1, in.nrows > 0 ? in.nrows : 1);
    pt.t.col = clamp(in.shown.x, 1, in.ncols > 0 ? in.ncols : 1);
    pt.t.pen_known = in.colours.known;
    pt.t.p = {in.colours.fg, in.colours.bg, in.colours.blink};
    if (plan.status == status_at::before_scroll && in.status_changed) paint_status(pt, in.was, in.now);
    if (plan.sc.lines != 0) {
        paint_scroll(pt, plan.sc, in.term_cols > cols);
        apply(v, plan.sc);
    }
    if (plan.status == status_at::first && in.status_changed) paint_status(pt, in.was, in.now);
    place places[most_places];
    const int n = changed_places(v, in.s, in.nrows, in.ncols, in.glyphs, places);
    int reset_after = -1;  // the last place of a row scrolled in
    for (int i = 0; i < n && plan.sc.lines != 0; ++i)
        if (v.unknown[places[i] / cols]) reset_after = i;
    paint_cells(pt, in.s, places, n, reset_after);
    if (pt.w.past_limit()) return pt.w.len;
    if (pt.t.region_bottom != 0) pt.reset_region();
    if (plan.status == status_at::last && in.status_changed) {
        pt.set_line_set(false);
        paint_status(pt, in.was, in.now);
    }
    paint_final_cursor(pt, in.s, in.nrows, in.ncols);
    if (left) *left = colours_of(pt.t);
    return pt.w.len;
}

// What making row r (0-based) of the new screen show where the terminal shows have (null:
// nothing known there) costs the painter, counted: its places written from a cursor and colours
// not known, the row on its own.
long row_price(const repaint_input& in, const cell* have, int r, long fresh = -1) {
    const cell* want = in.s.cells[r];
    if (have && std::memcmp(have, want, sizeof(cell) * std::size_t(in.ncols)) == 0) return 0;
    painter pt{{nullptr}, in.glyphs, in.term_cols, true, {}};
    pt.t.row = 0;
    pt.t.pen_known = false;
    if (!have) {
        // Every cell, one after another: what paint_cells writes for them, made as a whole paint's.
        pt.move_to(r + 1, 1);
        paint_row(pt, in.s, r + 1, in.ncols);
        return long(pt.w.len);
    }
    place places[cols];
    const int n = row_places(have, want, r, in.ncols, in.glyphs, places);
    if (n == in.ncols) return fresh >= 0 ? fresh : row_price(in, nullptr, r);  // as if nothing were known
    paint_cells(pt, in.s, places, n);
    return long(pt.w.len);
}

// The scrolls most likely to pay, best first: the planner's (console/scroll_plan.h), from the
// painter's prices of every row as it stands, scrolled in, and shifted.
int scroll_candidates(const repaint_input& in, scroll* best, int most) {
    static row_prices prices;  // 1.5 kB: kept off the stack
    for (int r = 0; r < in.nrows; ++r) {
        prices.fresh[r] = row_price(in, nullptr, r);
        prices.now[r] = row_price(in, in.shown.cells[r], r, prices.fresh[r]);
        for (int lines = -most_scrolled; lines <= most_scrolled; ++lines) {
            const int from = r - lines;
            prices.shifted[lines + most_scrolled][r] =
                lines != 0 && from >= 0 && from < in.nrows
                    ? row_price(in, in.shown.cells[from], r, prices.fresh[r])
                    : -1;
        }
    }
    return scrolls_worth_weighing(prices, in.nrows, in.term_cols > cols, scroll_price, best,
                                  most);
}

}  // namespace

long scroll_price(const scroll& sc, bool wider_than_screen) {
    // In the terminal's own colours: what a repaint adds to them is its own. The region's margins
    // set, the cursor is home.
    painter pt{{nullptr}, utf8_glyphs, cols, true, {}};
    paint_scroll(pt, sc, wider_than_screen);
    pt.reset_region();
    return long(pt.w.len);
}

glyph_form cp437_glyphs() {
    glyph_form f;
    f.utf8 = false;
    f.switches_sets = false;
    for (int code = 0; code < 256; ++code)
        f.byte[code] = code == 0 ? ' ' : (code < 32 || code == 127) ? '?' : char(code);
    return f;
}

glyph_form without_colour(glyph_form f) {
    f.colour = false;
    return f;
}

std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols,
                          const char* status, char* out, const glyph_form& glyphs,
                          paint_colours* left) {
    const int nrows = term_rows < rows ? term_rows : rows;
    const int ncols = term_cols < cols ? term_cols : cols;
    painter pt{{out}, glyphs, term_cols, false, {}};
    pt.w.text(seq::cursor_hide);
    if (!glyphs.utf8 && glyphs.switches_sets) pt.w.text(seq::ascii_set);
    pt.w.text(seq::default_colours);
    // The whole screen scrolls again, and the cursor is home: after a repaint cut short inside
    // a scroll region, the rows below would otherwise scroll the paint.
    pt.w.text(seq::scroll_region_reset);
    pt.w.text(seq::clear_screen);
    pt.t.row = pt.t.col = 1;
    // Row by row from the home, each row's first cell reached by CR LF.
    for (int r = 0; r < nrows; ++r) {
        if (r > 0) {
            pt.w.text(seq::next_row);
            pt.t.row = r + 1;
            pt.t.col = 1;
        }
        paint_row(pt, s, r + 1, ncols);
    }
    if (status && status[0] && has_status_row(term_rows)) {
        pt.set_line_set(false);
        paint_status(pt, status_line(nullptr, term_cols), status_line(status, term_cols));
    }
    paint_final_cursor(pt, s, nrows, ncols);
    if (left) *left = colours_of(pt.t);
    return pt.w.len;
}

std::size_t encode_changes(const console::screen& shown, const char* shown_status,
                           const console::screen& s, int term_rows, int term_cols,
                           const char* status, char* out, const glyph_form& glyphs,
                           paint_colours* colours) {
    const int nrows = term_rows < rows ? term_rows : rows;
    const int ncols = term_cols < cols ? term_cols : cols;
    const bool status_row = has_status_row(term_rows);
    const status_line was(shown_status, term_cols), now(status, term_cols);
    const bool status_changed =
        status_row && (was.len != now.len || std::memcmp(was.text, now.text, std::size_t(now.len)) != 0);
    bool cells_changed = false;
    for (int r = 0; r < nrows && !cells_changed; ++r)
        cells_changed = std::memcmp(shown.cells[r], s.cells[r], sizeof(cell) * std::size_t(ncols)) != 0;
    const int cursor_row = clamp(s.y, 1, nrows > 0 ? nrows : 1), cursor_col = clamp(s.x, 1, ncols > 0 ? ncols : 1);
    if (!status_changed && !cells_changed &&
        cursor_row == clamp(shown.y, 1, nrows > 0 ? nrows : 1) &&
        cursor_col == clamp(shown.x, 1, ncols > 0 ? ncols : 1))
        return 0;  // the usual case at exit: nothing new

    // The plans worth weighing, each counted, the cheapest written.
    const repaint_input in{shown,  s,   term_rows,      term_cols, nrows, ncols,
                           was,    now, status_changed, glyphs,    colours ? *colours : paint_colours{}};
    scroll scrolls[4];
    const int found = cells_changed ? scroll_candidates(in, scrolls, 4) : 0;
    repaint_plan best{};
    std::size_t best_cost = SIZE_MAX;
    for (int i = -1; i < found; ++i)
        for (status_at where : {status_at::last, status_at::first, status_at::before_scroll}) {
            // Without a status change the three are one; without a scroll, the first two.
            if (where != status_at::last && !status_changed) continue;
            if (where == status_at::before_scroll && i < 0) continue;
            const repaint_plan plan{i >= 0 ? scrolls[i] : scroll{}, where};
            const std::size_t cost = paint_repaint(in, plan, nullptr, nullptr, best_cost);
            if (cost < best_cost) {
                best_cost = cost;
                best = plan;
            }
        }
    return paint_repaint(in, best, out, colours);
}

std::size_t encode_text_row(const console::screen& s, int row, char* out, bool colour) {
    place places[cols];
    for (int c = 0; c < cols; ++c) places[c] = place((row - 1) * cols + c);
    const glyph_form plain = without_colour(utf8_glyphs);
    painter pt{{out}, colour ? utf8_glyphs : plain, cols, false, {}};
    pt.t.row = row;
    pt.t.col = 1;
    paint_cells(pt, s, places, cols);
    // Reset before the line end: a terminal that scrolls fills the new line in the current colour.
    if (colour) pt.w.text(seq::default_colours);
    pt.w.ch('\n');
    return pt.w.len;
}

std::size_t encode_take(char* out) { return put(out, seq::autowrap_off); }

std::size_t encode_wait(bool ask, char* out) {
    std::size_t n = put(out, seq::paste_marks_on);
    if (ask) n += put(out + n, seq::paste_marks_asked);
    return n;
}

std::size_t encode_restore(const hand_back& h, char* out, const glyph_form& glyphs) {
    std::size_t len = glyphs.utf8 || !glyphs.switches_sets ? 0 : put(out, seq::ascii_set);
    len += put(out + len, seq::default_colours);
    len += put(out + len, seq::cursor_show);
    len += put(out + len, seq::autowrap_on);
    if (h.paste_marks) len += put(out + len, seq::paste_marks_off);
    if (h.row <= 0) return len;
    len += put(out + len, seq::scroll_region_reset);  // after a repaint cut short inside one
    writer w{out + len};
    if (h.row == 1) {
        w.text(seq::home);
    } else {
        // From the row above, a line feed: on the terminal's last row it scrolls up by one.
        w.text(seq::csi);
        w.number(clamp(h.row - 1, 1, h.term_rows > 0 ? h.term_rows : 1));
        w.ch(seq::move_final);
        w.text(seq::next_row);
    }
    if (h.status_shown) w.text(seq::erase_line);
    return len + w.len;
}
