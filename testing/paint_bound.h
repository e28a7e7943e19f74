// The fewest bytes that a paint can take in the terminal encoder's vocabulary, found by methods
// of their own, written apart from the encoder so that they can judge it.
//
// colour_bound: the colour changes of a whole paint, by trying every colour state before every
// cell (an exhaustive dynamic programme) with the encoder's colour sequences (ESC [ ... m with 0,
// 30-37, 90-97, 40-47, 5 and 25). A cell that is not blank must be written in exactly its colours;
// a blank cell (codes 0, 32 and 255) shows only its background, so any foreground and blink will
// do for it.
//
// repaint_bound: a whole repaint of one screen into another, by trying every plan of this family
// and the fewest bytes each part of it can take: at most one scroll region shifted by one to three
// rows, then the changed cells in the order of the screen, with the status line's changed
// characters before the scroll, before the cells or after them; between two written places the cheapest move or the glyphs in
// between written again; the colours by the programme above, from the colours the terminal
// holds (as the last paint left them), or from colours not known.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "text/cp437.h"

namespace bound_detail {

// A colour state: foreground -1 (default) or 0-15, background -1 or 0-7, blink 0 or 1; and one
// more state for colours not known.
constexpr int fgs = 17, bgs = 9, states = fgs * bgs * 2, unknown = states;
inline int state_of(int fg, int bg, int blink) { return ((fg + 1) * bgs + (bg + 1)) * 2 + blink; }
inline int fg_of(int s) { return s / 2 / bgs - 1; }
inline int bg_of(int s) { return s / 2 % bgs - 1; }
inline int blink_of(int s) { return s % 2; }

constexpr long never = std::numeric_limits<long>::max() / 4;

inline long digits_of(long v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

// The bytes of the parameters that set b's parts after a reset, each with its ';'.
inline long reset_params(int b) {
    long n = 0;
    if (fg_of(b) >= 0) n += 3;  // ;30-;97
    if (bg_of(b) >= 0) n += 3;
    if (blink_of(b)) n += 2;  // ;5
    return n;
}

// Bytes of the cheapest sequence from state a to state b: one that sets exactly what differs
// (which can't give a part back to the default), or one that resets first (ESC [ 0 ; ... m).
inline long change_cost(int a, int b) {
    if (a == b) return 0;
    const long reset = 4 + reset_params(b);  // ESC [ 0 ... m
    if (a == unknown) return reset;
    long params = 0, n = 0;
    if (fg_of(a) != fg_of(b)) {
        if (fg_of(b) < 0) return reset;
        params += 2;
        ++n;
    }
    if (bg_of(a) != bg_of(b)) {
        if (bg_of(b) < 0) return reset;
        params += 2;
        ++n;
    }
    if (blink_of(a) != blink_of(b)) {
        params += blink_of(b) ? 1 : 2;  // 5 or 25
        ++n;
    }
    return std::min(reset, 3 + params + (n - 1));  // ESC [ ... m, with ';' between
}

// What a written place needs of the colours: exactly fg, bg and blink, or only the background
// (a blank); fg -1 and bg -1 for the terminal's own colours (the status line).
struct need {
    int fg, bg, blink;
    bool only_background;
};

// A blank is a code whose glyph is a space: 0, 32 and 255.
inline need need_of(const console::cell& c) {
    const bool blank = c.ch == 0 || c.ch == ' ' || c.ch == 255;
    return {c.attr & 15, (c.attr >> 4) & 7, c.attr >> 7, blank};
}

// The fewest bytes of colour changes that write the places in order, from the state start.
inline long colour_bytes(const std::vector<need>& places, int start) {
    std::vector<long> best(states + 1, never), next(states + 1);
    best[std::size_t(start)] = 0;
    std::vector<int> from_states, to_states;
    for (const need& p : places) {
        from_states.clear();
        for (int s = 0; s <= states; ++s)
            if (best[std::size_t(s)] < never) from_states.push_back(s);
        to_states.clear();
        if (p.only_background) {
            for (int fg = -1; fg < 16; ++fg)
                for (int blink = 0; blink < 2; ++blink) to_states.push_back(state_of(fg, p.bg, blink));
        } else {
            to_states.push_back(state_of(p.fg, p.bg, p.blink));
        }
        std::fill(next.begin(), next.end(), never);
        for (int to : to_states)
            for (int from : from_states) {
                const long cost = best[std::size_t(from)] + change_cost(from, to);
                if (cost < next[std::size_t(to)]) next[std::size_t(to)] = cost;
            }
        best.swap(next);
    }
    return *std::min_element(best.begin(), best.end());
}

// The cheapest move of the cursor from (r0, c0) to (r1, c1), rows and columns 1-based, in the
// repaint's moves: ESC [ r ; c H (the column left out for 1, ESC [ H for the home), or a move
// up or down (ESC [ n A / B, or line feeds down) with one forward or back (ESC [ n C / D, or a
// carriage return and one forward).
inline long move_bytes(int r0, int c0, int r1, int c1) {
    const auto rel = [](long n) { return n == 1 ? 3 : 3 + digits_of(n); };
    const long cup = (r1 == 1 && c1 == 1) ? 3 : 3 + digits_of(r1) + (c1 > 1 ? 1 + digits_of(c1) : 0);
    long vertical = 0, horizontal = 0;
    if (r1 > r0) vertical = std::min<long>(r1 - r0, rel(r1 - r0));
    if (r1 < r0) vertical = rel(r0 - r1);
    if (c1 > c0) horizontal = rel(c1 - c0);
    if (c1 < c0) horizontal = std::min(rel(c0 - c1), 1 + (c1 > 1 ? rel(c1 - 1) : 0));
    return std::min(cup, vertical + horizontal);
}

// The bytes of a code's glyph in UTF-8, from the code page's table.
inline long utf8_bytes(uint8_t code) {
    const char32_t u = cp437[code];
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

}  // namespace bound_detail

inline long colour_bound(const std::vector<console::cell>& cells) {
    using namespace bound_detail;
    std::vector<need> needs;
    for (const console::cell& c : cells) needs.push_back(need_of(c));
    return colour_bytes(needs, state_of(-1, -1, 0));
}

// The colours a terminal holds before a repaint: DOS colours, -1 for its own; or not known.
struct bound_colours {
    int fg = -1, bg = -1, blink = 0;
    bool known = false;
};

// The bound of one repaint, with its parts: given is the cursor shown at the end (6 bytes);
// counted are the scroll, the glyphs, the moves and the colours.
struct repaint_bound_parts {
    long total = bound_detail::never;
    long given = 6, scroll = 0, glyphs = 0, moves = 0, colours = 0;
    int top = 0, bottom = 0, lines = 0;  // the scroll of the cheapest plan; lines 0 for none
    int status_where = 2;  // the status line's changes: 0 before the scroll, 1 first, 2 last
};

inline repaint_bound_parts repaint_bound(const console::screen& shown, const char* shown_status,
                                         const console::screen& s, int term_rows, int term_cols,
                                         const char* status, const bound_colours& holds = {}) {
    using namespace bound_detail;
    using console::cols;
    using console::rows;
    const int nrows = std::min(term_rows, rows), ncols = std::min(term_cols, cols);
    const bool status_row = term_rows > rows;
    const int width = std::min(term_cols, 80);
    auto shown_text = [&](const char* t) {
        std::string out;
        for (int i = 0; t && t[i] && i < width; ++i)
            out += (t[i] >= 0x20 && t[i] < 0x7F) ? t[i] : '?';
        return out;
    };
    const std::string was = shown_text(shown_status), now = shown_text(status);
    auto char_at = [](const std::string& t, int i) { return i < int(t.size()) ? t[std::size_t(i)] : ' '; };

    // A place to write, with its glyph bytes and what it needs of the colours; an erase of the
    // status line's rest (3 bytes, the cursor staying) as one too.
    struct item {
        int row, col;
        long bytes;
        need colours;
        bool erase;
    };
    std::vector<item> status_items;
    if (status_row) {
        for (int i = 0; i < int(now.size()); ++i)
            if (char_at(now, i) != char_at(was, i)) status_items.push_back({rows + 1, i + 1, 1, {-1, -1, 0, false}, false});
        for (int i = int(now.size()); i < int(was.size()); ++i)
            if (was[std::size_t(i)] != ' ') {
                status_items.push_back({rows + 1, int(now.size()) + 1, 3, {-1, -1, 0, false}, true});
                break;
            }
    }
    const int final_row = std::clamp(s.y, 1, std::max(nrows, 1));
    const int final_col = std::clamp(s.x, 1, std::max(ncols, 1));
    const int start_row = std::clamp(shown.y, 1, std::max(nrows, 1));
    const int start_col = std::clamp(shown.x, 1, std::max(ncols, 1));

    // The glyph bytes a gap costs written again: the new screen's cells, or the status text.
    auto gap_bytes = [&](int row, int from_col, int to_col) {
        long b = 0;
        for (int c = from_col; c < to_col; ++c)
            b += row == rows + 1 ? 1 : utf8_bytes(s.cells[row - 1][c - 1].ch);
        return b;
    };

    repaint_bound_parts best;
    static console::screen after;  // what the terminal shows after a plan's scroll
    std::vector<item> items;
    std::vector<need> needs;
    auto try_plan = [&](int top, int bottom, int lines) {
        after = shown;
        bool unknown_row[rows] = {};
        long scroll_bytes = 0;
        if (lines != 0) {
            const int k = std::abs(lines);
            for (int i = 0; i < k; ++i) {
                if (lines > 0) {
                    for (int r = bottom; r > top; --r) {
                        std::memcpy(after.cells[r - 1], after.cells[r - 2], sizeof after.cells[0]);
                        unknown_row[r - 1] = unknown_row[r - 2];
                    }
                    unknown_row[top - 1] = true;
                } else {
                    for (int r = top; r < bottom; ++r) {
                        std::memcpy(after.cells[r - 1], after.cells[r], sizeof after.cells[0]);
                        unknown_row[r - 1] = unknown_row[r];
                    }
                    unknown_row[bottom - 1] = true;
                }
            }
            // ESC [ t ; b r, to the margin from the home, an index or reverse index each, ESC [ r.
            scroll_bytes = 4 + digits_of(top) + digits_of(bottom) +
                           move_bytes(1, 1, lines > 0 ? top : bottom, 1) + k * (lines > 0 ? 2 : 1) + 3;
            // The default colours for what scrolls in, where they aren't the colours already.
            if (term_cols > cols && !(holds.known && holds.fg < 0 && holds.bg < 0 && !holds.blink))
                scroll_bytes += 4;
        }
        std::vector<item> cells;
        long glyphs = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const console::cell& want = s.cells[r - 1][c - 1];
                if (!unknown_row[r - 1] && after.cells[r - 1][c - 1] == want) continue;
                cells.push_back({r, c, utf8_bytes(want.ch), need_of(want), false});
                glyphs += utf8_bytes(want.ch);
            }
        for (const item& i : status_items) glyphs += i.bytes;
        if (best.given + scroll_bytes + glyphs >= best.total) return;
        // The status line before the scroll (0), before the cells (1) or after them (2).
        for (int where = 0; where < 3; ++where) {
            if (where != 2 && status_items.empty()) continue;
            if (where == 0 && lines == 0) continue;
            items.clear();
            if (where < 2) items.insert(items.end(), status_items.begin(), status_items.end());
            const std::size_t scroll_at = where == 0 ? items.size() : 0;
            items.insert(items.end(), cells.begin(), cells.end());
            if (where == 2) items.insert(items.end(), status_items.begin(), status_items.end());
            // After the scroll the cursor stands on the margin that scrolled; the region is reset
            // (the cursor homed) after the last place of a row scrolled in.
            const int margin = lines > 0 ? top : bottom;
            int row = lines != 0 && where != 0 ? margin : start_row;
            int col = lines != 0 && where != 0 ? 1 : start_col;
            std::size_t reset_after = items.size();
            for (std::size_t n = 0; n < items.size() && lines != 0; ++n)
                if (items[n].row <= rows && unknown_row[items[n].row - 1]) reset_after = n;
            long moves = 0;
            needs.clear();
            for (std::size_t n = 0; n < items.size(); ++n) {
                const item& i = items[n];
                if (lines != 0 && where == 0 && n == scroll_at) {
                    row = margin;
                    col = 1;
                }
                if (i.row != row || i.col != col) {
                    long m = move_bytes(row, col, i.row, i.col);
                    if (i.row == row && i.col > col) m = std::min(m, gap_bytes(row, col, i.col));
                    moves += m;
                }
                row = i.row;
                col = i.erase ? i.col : std::min(i.col + 1, term_cols);
                if (n == reset_after) row = col = 1;
                needs.push_back(i.colours);
            }
            if (row != final_row || col != final_col) moves += move_bytes(row, col, final_row, final_col);
            const int held = holds.known ? state_of(holds.fg, holds.bg, holds.blink) : unknown;
            const int start = lines != 0 && term_cols > cols ? state_of(-1, -1, 0) : held;
            const long colours = colour_bytes(needs, start);
            const long total = best.given + scroll_bytes + glyphs + moves + colours;
            if (total < best.total) {
                best.total = total;
                best.scroll = scroll_bytes;
                best.glyphs = glyphs;
                best.moves = moves;
                best.colours = colours;
                best.top = top;
                best.bottom = bottom;
                best.lines = lines;
                best.status_where = where;
            }
        }
    };
    try_plan(0, 0, 0);
    for (int lines = -3; lines <= 3; ++lines) {
        if (lines == 0) continue;
        for (int top = 1; top <= nrows; ++top)
            for (int bottom = top + std::abs(lines); bottom <= nrows; ++bottom) try_plan(top, bottom, lines);
    }
    return best;
}
