// The terminal encoder read back through an independent emulator: whole paints, repaints of
// changes with the scrolls planned for them, and terminals whose codeset is not UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <vector>

#include "console/console.h"
#include "console/encoder.h"
#include "console/scroll_plan.h"
#include "testing/eight_bit_support.h"
#include "testing/own_sequences.h"
#include "testing/paint_bound.h"
#include "testing/support.h"
#include "testing/vt.h"
#include "text/cp437.h"

using namespace console;

namespace {

// A model with every code and a spread of attributes, painted and read back by the emulator.
void fill_pattern() {
    reset();
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x) {
            const int i = (y - 1) * cols + (x - 1);
            con.cells[y - 1][x - 1] = {uint8_t(i % 256), uint8_t((i * 7 + y) % 256)};
        }
    con.x = 33;
    con.y = 12;
}

::testing::AssertionResult terminal_shows(const vt& term, const screen& s, int nrows = rows,
                                          int ncols = cols) {
    for (int y = 1; y <= nrows; ++y)
        for (int x = 1; x <= ncols; ++x) {
            const vt_cell c = term.cell(x, y);
            const cell& m = s.cells[y - 1][x - 1];
            if (!shows(c, m))
                return ::testing::AssertionFailure()
                       << "cell (" << x << ", " << y << "): U+" << std::hex << unsigned(c.ch)
                       << std::dec << " fg " << c.fg << " bg " << c.bg << " blink " << c.blink
                       << ", expected code " << int(m.ch) << " attr " << int(m.attr);
        }
    return ::testing::AssertionSuccess();
}

TEST(Encoder, EveryCellArrivesAsItsGlyphInItsColours) {
    fill_pattern();
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 25, 80, nullptr, out);
    ASSERT_LE(n, paint_buffer_size);
    vt term(25, 80);
    term.feed(std::string_view(out, n));
    EXPECT_TRUE(terminal_shows(term, con));
    EXPECT_EQ(term.cursor_x(), 33);
    EXPECT_EQ(term.cursor_y(), 12);
    EXPECT_TRUE(term.cursor_visible());
    // The cursor where the console leaves it, on row 1 and column 1 too.
    for (const auto& [x, y] : {std::pair{40, 1}, {1, 1}, {1, 7}, {80, 25}}) {
        con.x = x;
        con.y = y;
        vt again(25, 80);
        again.feed(std::string_view(out, encode_screen(con, 25, 80, nullptr, out)));
        EXPECT_EQ(again.cursor_x(), x) << x << ", " << y;
        EXPECT_EQ(again.cursor_y(), y) << x << ", " << y;
    }
}

TEST(Encoder, NoControlByteOutsideItsOwnSequences) {
    fill_pattern();
    static char out[paint_buffer_size];
    std::size_t n = encode_screen(con, 26, 80, "status", out);
    std::string why;
    EXPECT_TRUE(only_own_sequences(std::string_view(out, n), &why)) << why;
    static screen before;
    before = con;
    con.cells[3][7] = {'x', 0x1E};
    n = encode_changes(before, "", con, 26, 80, "a status line", out);
    EXPECT_TRUE(only_own_sequences(std::string_view(out, n), &why)) << why;
}

TEST(Encoder, ASmallTerminalShowsWhatFitsWithoutScrolling) {
    fill_pattern();
    con.x = 80;
    con.y = 25;
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 24, 60, nullptr, out);
    vt term(24, 60);
    term.feed(std::string_view(out, n));
    EXPECT_TRUE(terminal_shows(term, con, 24, 60));
    EXPECT_EQ(term.cursor_x(), 60);  // kept within the terminal
    EXPECT_EQ(term.cursor_y(), 24);
}

// The colour change between two cells of a paint is the shortest in the vocabulary.
TEST(Encoder, ColourChangesAreTheShortest) {
    struct row {
        int from;  // the first cell's attribute, or -1 for none: the terminal's own colours
        uint8_t to;
        const char* bytes;
    };
    const row cases[] = {
        {-1, 0x07, "\x1b[37;40m"},      {0x07, 0x07, ""},
        {0x17, 0x1F, "\x1b[97m"},       {0x1F, 0x10, "\x1b[30m"},
        {0x10, 0x19, "\x1b[94m"},       {0x1E, 0x4E, "\x1b[41m"},
        {0x1E, 0x9E, "\x1b[5m"},        {0x9E, 0x1E, "\x1b[25m"},
        {-1, 0x9C, "\x1b[91;44;5m"},    {0x07, 0x63, "\x1b[36;43m"},
        // Blink off and both colours: after a reset (0) is shorter than with 25.
        {0x9E, 0x07, "\x1b[0;37;40m"},  {0x9E, 0x0E, "\x1b[40;25m"},
    };
    for (const row& c : cases) {
        reset();
        if (c.from >= 0) con.cells[0][0] = {'a', uint8_t(c.from)};
        con.cells[0][c.from >= 0 ? 1 : 0] = {'b', c.to};
        static char out[paint_buffer_size];
        const std::string paint(out, encode_screen(con, 25, 80, nullptr, out));
        const std::size_t cells = paint.find(seq::clear_screen) + seq::clear_screen.size();
        const std::size_t from = c.from >= 0 ? paint.find('a', cells) + 1 : cells;
        EXPECT_EQ(paint.substr(from, paint.find('b', from) - from), c.bytes) << c.from << " to " << int(c.to);
        vt term(25, 80);
        term.feed(paint);
        EXPECT_TRUE(terminal_shows(term, con)) << c.from << " to " << int(c.to);
    }
}

// Small screens whose colour changes the encoder must make as cheaply as the exhaustive bound:
// blanks that keep the foreground, changes that ride along, blink on blanks, rows that end in
// colour.
TEST(Encoder, ColourChangesNeverCostMoreThanTheBound) {
    struct row {
        const char* name;
        std::vector<cell> cells;  // row 1 from column 1; the rest blank in attribute 7
    };
    const row cases[] = {
        {"blank between two colours", {{'a', 0x1F}, {' ', 0x4E}, {'b', 0x4E}}},
        {"a blank row in another foreground", {{'a', 0x1E}, {' ', 0x17}, {' ', 0x10}, {'b', 0x1E}}},
        {"the foreground rides along", {{'a', 0x17}, {' ', 0x40}, {' ', 0x40}, {'b', 0x4F}}},
        {"blink rides along", {{'a', 0x17}, {' ', 0x20}, {'b', 0xA7}}},
        {"blink on a blank is invisible", {{'a', 0x17}, {' ', 0x97}, {'b', 0x17}}},
        {"both change", {{'a', 0x9F}, {' ', 0x30}, {'b', 0x3E}, {' ', 0x9E}, {'c', 0x1E}}},
        {"codes 0 and 255 are blank", {{'a', 0x1F}, {0, 0x40}, {255, 0x4A}, {'b', 0x4C}}},
        {"glyphs that are not blank", {{'_', 0x1F}, {'-', 0x2E}, {196, 0x3D}, {219, 0x45}}},
    };
    for (const row& c : cases) {
        reset();
        for (std::size_t i = 0; i < c.cells.size(); ++i) con.cells[0][i] = c.cells[i];
        static char out[paint_buffer_size];
        const std::size_t n = encode_screen(con, 25, 80, nullptr, out);
        // The colour bytes are all but the glyphs and the encoder's fixed sequences.
        std::size_t glyph_bytes = 0;
        std::vector<cell> all;
        char tmp[4];
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                all.push_back(con.cells[y][x]);
                glyph_bytes += cp437_utf8(con.cells[y][x].ch, tmp);
            }
        const std::string fixed = "\x1b[?25l\x1b[0m\x1b[r\x1b[2J\x1b[H\x1b[?25h";
        const long colour = long(n) - long(glyph_bytes + fixed.size() + 2 * (rows - 1));
        EXPECT_LE(colour, colour_bound(all)) << c.name;
        vt term(25, 80);
        term.feed(std::string_view(out, n));
        EXPECT_TRUE(terminal_shows(term, con)) << c.name;
    }
}

// A repaint sends only what changed, and the terminal then shows the new screen.
TEST(Encoder, ARepaintOfChangesShowsTheNewScreen) {
    struct row {
        const char* name;
        std::vector<std::pair<int, cell>> changes;  // place (row * 80 + column, 0-based), cell
        const char* status_before;
        const char* status_after;
        int cursor_x = 33, cursor_y = 12;  // where the new screen has it
        int shown_x = 33, shown_y = 12;    // and where the last paint left it
    };
    const row cases[] = {
        {"one cell", {{85, {'x', 0x1E}}}, "", ""},
        {"one cell of row 1", {{5, {'x', 0x1E}}}, "", ""},
        {"the cursor to row 1", {{85, {'x', 0x1E}}}, "", "", 40, 1},
        {"the cursor home", {}, "", "", 1, 1},
        {"the cursor to column 1", {{1000, {'y', 0x1E}}}, "", "", 1, 7},
        {"from row 1, a line down", {{118, {'y', 0x1E}}}, "", "", 33, 12, 40, 1},
        {"back to column 2 of the row", {{881, {'y', 0x1E}}}, "", "", 33, 12, 12, 12},
        {"only the cursor, from row 2 to row 1", {}, "", "", 33, 1, 33, 2},
        {"only the cursor, from column 2 to column 1", {}, "", "", 1, 12, 2, 12},
        {"only the cursor, from row 3 to row 2", {}, "", "", 1, 2, 1, 3},
        {"only the cursor, from row 2 to row 1 in column 2", {}, "", "", 2, 1, 2, 2},
        {"a run and a short gap", {{400, {'a', 0x1F}}, {401, {'b', 0x1F}}, {404, {'c', 0x1F}}}, "", ""},
        // The 'A' between them is in the colours of the cell before it: written again, not moved over.
        {"a gap of one cell in the colours before it", {{320, {'x', 0xCC}}, {322, {'z', 0x1E}}}, "", ""},
        {"far apart", {{0, {'q', 0x4E}}, {1999, {'z', 0x2A}}, {1000, {' ', 0x60}}, {1601, {'c', 0x2A}}}, "", ""},
        {"a new status only", {}, "Updated 10:00:00 - q quits", "Could not open HISTORY.DAT"},
        {"a shorter status", {{10, {'k', 0x07}}}, "Could not open HISTORY.DAT", "short"},
        {"a status of the same length, one letter back", {}, "status b", "status a"},
    };
    for (const row& c : cases) {
        fill_pattern();
        con.x = c.shown_x;
        con.y = c.shown_y;
        static screen before;
        before = con;
        for (const auto& [at_place, value] : c.changes) con.cells[at_place / 80][at_place % 80] = value;
        con.x = c.cursor_x;
        con.y = c.cursor_y;
        static char out[paint_buffer_size];
        vt term(26, 80);
        term.feed(std::string_view(out, encode_screen(before, 26, 80, c.status_before, out)));
        const std::size_t n = encode_changes(before, c.status_before, con, 26, 80, c.status_after, out);
        term.feed(std::string_view(out, n));
        EXPECT_TRUE(terminal_shows(term, con)) << c.name;
        EXPECT_EQ(utf8(term.text(1, 26, 80)),
                  c.status_after + std::string(80 - std::strlen(c.status_after), ' '))
            << c.name;
        // As few bytes as the vocabulary allows, as the bound works them out by itself.
        EXPECT_EQ(long(n), repaint_bound(before, c.status_before, con, 26, 80, c.status_after).total)
            << c.name;
        EXPECT_EQ(term.cursor_x(), c.cursor_x) << c.name;
        EXPECT_EQ(term.cursor_y(), c.cursor_y) << c.name;
    }
    fill_pattern();
    static char out[paint_buffer_size];
    EXPECT_EQ(encode_changes(con, "x", con, 26, 80, "x", out), 0u) << "nothing changed";
    // What the terminal doesn't show: a change only below a 24-row terminal or right of a
    // 60-column one, or of a status line where there is no row for it, sends nothing.
    static screen before;
    before = con;
    con.cells[24][10] = {'z', 0x4E};
    EXPECT_EQ(encode_changes(before, "", con, 24, 80, "", out), 0u) << "below 24 rows";
    con.cells[24][10] = before.cells[24][10];
    con.cells[3][70] = {'z', 0x4E};
    EXPECT_EQ(encode_changes(before, "", con, 25, 60, "", out), 0u) << "right of 60 columns";
    EXPECT_EQ(encode_changes(before, "", before, 25, 80, "a status", out), 0u) << "no status row";
}

// A screen laid out like the statistics screen: a blank margin on black at columns 1, 79 and 80,
// frame edges at 2 and 78, and between them a text for each row in its own colours, so that any
// row shifted to another place is seen there.
screen board_like() {
    static screen s;
    reset();
    s = con;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) s.cells[r][c] = {' ', 0x07};
        s.cells[r][1] = {179, 0x10};
        s.cells[r][77] = {179, 0x19};
        for (int c = 2; c < 77; ++c) s.cells[r][c] = {' ', 0x10};
        const std::string text = "row " + std::to_string(r + 1) + (r % 3 ? " figures 123 45" : " a caller's name");
        for (std::size_t i = 0; i < text.size(); ++i)
            s.cells[r][3 + i] = {uint8_t(text[i]), uint8_t(r % 2 ? 0x1F : 0x1E)};
        s.cells[r][50] = {uint8_t('A' + r), uint8_t(0x1A + (r % 3))};
    }
    s.x = 72;
    s.y = 24;
    return s;
}

// Rows top to bottom of s moved by lines (down when positive) between columns from and to (all
// of them by default), with new rows where they leave a gap.
void shift(screen& s, int top, int bottom, int lines, int from = 0, int to = cols) {
    static screen was;
    was = s;
    for (int r = top; r <= bottom; ++r) {
        const int src = r - lines;
        for (int c = from; c < to; ++c)
            s.cells[r - 1][c] = src >= top && src <= bottom
                                    ? was.cells[src - 1][c]
                                    : cell{uint8_t(c == 1 || c == 77 ? 179 : 'n'), uint8_t(0x2E)};
    }
}

// Every cell of two terminals showing the same: glyph and colours (a blank only its background),
// the status row and what lies beyond the screen included; and the cursor.
::testing::AssertionResult same_terminal(const vt& a, const vt& b, int nrows, int ncols) {
    for (int y = 1; y <= nrows; ++y)
        for (int x = 1; x <= ncols; ++x) {
            const vt_cell p = a.cell(x, y), q = b.cell(x, y);
            const bool blank = p.ch == U' ' && q.ch == U' ';
            if (p.ch != q.ch || p.bg != q.bg ||
                (!blank && (p.fg != q.fg || p.blink != q.blink || p.bold != q.bold)))
                return ::testing::AssertionFailure()
                       << "cell (" << x << ", " << y << "): " << utf8(std::u32string(1, p.ch)) << " fg "
                       << p.fg << " bg " << p.bg << ", a whole paint shows " << utf8(std::u32string(1, q.ch))
                       << " fg " << q.fg << " bg " << q.bg;
        }
    if (a.cursor_x() != b.cursor_x() || a.cursor_y() != b.cursor_y() || !a.cursor_visible())
        return ::testing::AssertionFailure() << "cursor (" << a.cursor_x() << ", " << a.cursor_y()
                                             << "), a whole paint leaves it at (" << b.cursor_x()
                                             << ", " << b.cursor_y() << ")";
    return ::testing::AssertionSuccess();
}

// After each repaint of a run of changes the terminal shows what a whole paint of the new screen
// shows, cell for cell, on terminals of every shape: the screen's rows shifted within a scroll
// region (down one to three, up one, only the right half), the status line longer, shorter or
// gone, only the cursor moved. A region never moves a row the terminal doesn't show or the
// status line, and on a wider terminal leaves what lies right of the screen in its own colours
// (libvterm, like many terminals, fills a row scrolled in with the current background).
TEST(Repaint, EachRepaintShowsWhatAWholePaintShows) {
    struct change {
        const char* name;
        void (*make)(screen&);
        const char* status;
    };
    const change changes[] = {
        {"a day added: rows 6-12 down one", [](screen& s) { shift(s, 6, 12, 1); }, "Updated 10:00:01 - q quits"},
        {"two days: rows 6-12 down two", [](screen& s) { shift(s, 6, 12, 2); }, "Updated 10:00:02 - q quits"},
        {"a caller: the right half of rows 20-24 down one",
         [](screen& s) { shift(s, 20, 24, 1, 25, 78); }, "Updated 10:00:03 - q quits"},
        {"a figure, the status the same: the colours left as a cell's",
         [](screen& s) { s.cells[2][60] = {'7', 0x4E}; }, "Updated 10:00:03 - q quits"},
        {"rows 3-10 up one, the status the same", [](screen& s) { shift(s, 3, 10, -1); },
         "Updated 10:00:03 - q quits"},
        {"rows 16-25 up three", [](screen& s) { shift(s, 16, 25, -3); }, "Updated 10:00:14 - q quits"},
        {"one figure", [](screen& s) { s.cells[4][20] = {'9', 0x1A}; }, "Could not open HISTORY.DAT"},
        {"the status shorter", [](screen&) {}, "Short"},
        {"only the cursor", [](screen& s) { s.x = 3; s.y = 2; }, "Short"},
        {"rows 1-25 down one, the status gone", [](screen& s) { shift(s, 1, 25, 1); }, ""},
    };
    const int sizes[][2] = {{26, 80}, {25, 80}, {24, 80}, {30, 100}, {20, 60}, {8, 40}};
    // Each repaint from the colours the paint before it left, as the terminal backend keeps
    // them, or from colours not known.
    for (const bool carried : {true, false})
    for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968"}) {
        const glyph_form form = glyph_form_for(codeset);
        for (const auto& size : sizes) {
            const int r = size[0], c = size[1];
            static screen shown, now;
            shown = board_like();
            std::string status = "Updated 10:00:00 - q quits";
            static char out[paint_buffer_size];
            vt term(r, c);
            paint_colours colours;
            term.feed(std::string_view(out, encode_screen(shown, r, c, status.c_str(), out, form, &colours)));
            for (const change& ch : changes) {
                const std::string where = std::string(codeset) + " " + std::to_string(r) + "x" +
                                          std::to_string(c) + ", " + ch.name +
                                          (carried ? ", from the colours left" : ", from colours not known");
                now = shown;
                ch.make(now);
                if (!carried) colours = {};
                const std::size_t n =
                    encode_changes(shown, status.c_str(), now, r, c, ch.status, out, form, &colours);
                std::string why;
                EXPECT_TRUE(only_own_sequences(std::string_view(out, n), &why)) << where << ": " << why;
                term.feed(std::string_view(out, n));
                vt whole(r, c);
                whole.feed(std::string_view(out, encode_screen(now, r, c, ch.status, out, form)));
                ASSERT_TRUE(same_terminal(term, whole, r, c)) << where;
                shown = now;
                status = ch.status;
            }
        }
    }
}

// Where rows shift as a whole, the repaint scrolls them within a region rather than writing them,
// and costs no more than the bound of its plan family; the bound is one.
TEST(Repaint, ShiftedRowsAreScrolledAndNoRepaintBeatsTheBound) {
    struct row {
        const char* name;
        void (*make)(screen&);
        const char* region;  // the scroll region set, or "" for none
        long above_bound = 0;  // the bytes a gap written again costs beyond the bound
    };
    const row cases[] = {
        {"rows 6-12 down one", [](screen& s) { shift(s, 6, 12, 1); }, "\x1b[6;12r"},
        {"rows 6-12 down two", [](screen& s) { shift(s, 6, 12, 2); }, "\x1b[6;12r"},
        {"rows 3-10 up one", [](screen& s) { shift(s, 3, 10, -1); }, "\x1b[3;10r", 1},
        {"rows 1-8 down one", [](screen& s) { shift(s, 1, 8, 1); }, "\x1b[1;8r", 0},
        {"rows 18-25 up one", [](screen& s) { shift(s, 18, 25, -1); }, "\x1b[18;25r", 0},
        // The region is reset right after the row scrolled in: the figure below it and the cursor
        // beside it are then reached without it.
        {"rows 11-20 up one and a figure on row 24",
         [](screen& s) { shift(s, 11, 20, -1); s.cells[23][67] = {'6', 0x1A}; }, "\x1b[11;20r"},
        // Two shifts, one scroll: the cheapest is not first by the rough reckoning that picks
        // the scrolls to weigh, and must still be among them.
        {"rows 16-20 up one, then rows 14-18 down two",
         [](screen& s) { shift(s, 16, 20, -1); shift(s, 14, 18, 2); }, "\x1b[14;17r"},
        {"one figure", [](screen& s) { s.cells[4][20] = {'9', 0x1A}; }, ""},
        {"the right half of rows 20-24 down one", [](screen& s) { shift(s, 20, 24, 1, 25, 78); }, ""},
    };
    for (const row& c : cases)
        for (const bool carried : {true, false}) {
            const std::string name = c.name + std::string(carried ? ", from the colours left" : "");
            static screen shown, now;
            shown = now = board_like();
            c.make(now);
            static char out[paint_buffer_size];
            // The colours the whole paint of what is shown left, or none known.
            paint_colours colours;
            if (carried) encode_screen(shown, 26, 80, "Updated 10:00:00 - q quits", out, utf8_glyphs, &colours);
            const bound_colours holds{colours.fg, colours.bg, colours.blink, colours.known};
            const std::string_view repaint(
                out, encode_changes(shown, "Updated 10:00:00 - q quits", now, 26, 80,
                                    "Updated 10:00:01 - q quits", out, utf8_glyphs, &colours));
            if (*c.region) {
                EXPECT_NE(repaint.find(c.region), std::string_view::npos) << name;
                EXPECT_NE(repaint.find(seq::scroll_region_reset), std::string_view::npos) << name;
            } else {
                EXPECT_EQ(repaint.find(seq::scroll_region_reset), std::string_view::npos) << name;
            }
            const repaint_bound_parts bound = repaint_bound(
                shown, "Updated 10:00:00 - q quits", now, 26, 80, "Updated 10:00:01 - q quits", holds);
            EXPECT_GE(long(repaint.size()), bound.total) << name << ": the bound is none";
            // The encoder writes a gap again only where it needs no colour change of its own; the
            // bound counts any gap at its glyphs: the bytes that costs are stated for each row.
            EXPECT_LE(long(repaint.size()), bound.total + c.above_bound) << name;
        }
}

// The colours a paint says it leaves are the terminal's, and a repaint from them sets only what a
// cell needs beyond them: nothing for a cell in those colours, the blink alone for one that
// blinks besides. Its bytes are the bound's from those colours; from colours not known, a repaint
// starts with a reset.
TEST(Repaint, ARepaintStartsFromTheColoursTheLastPaintLeft) {
    for (const int rows_shown : {25, 26}) {  // without a status line, and with one
        const char* status = rows_shown > 25 ? "Updated 10:00:00 - q quits" : "";
        static screen shown, now;
        shown = board_like();
        shown.cells[24][79] = {'x', 0x1E};  // the last cell written: yellow on blue
        static char out[paint_buffer_size];
        vt term(rows_shown, 80);
        paint_colours left;
        term.feed(std::string_view(out, encode_screen(shown, rows_shown, 80, status, out, utf8_glyphs, &left)));
        const vt::pen_colours pen = term.pen();
        ASSERT_TRUE(left.known);
        EXPECT_EQ(left.fg, pen.fg) << rows_shown;
        EXPECT_EQ(left.bg, pen.bg) << rows_shown;
        EXPECT_EQ(left.blink != 0, pen.blink) << rows_shown;
        struct step {
            const char* name;
            cell c;
            const char* colours;  // the colour sequence the repaint sends, or "" for none
        };
        // Without a status line the paint ends in the last cell's colours; with one, in the
        // terminal's own (the status line's).
        const step steps[] = {
            {"a cell in the colours left", {'y', 0x1E}, rows_shown > 25 ? "\x1b[93;44m" : ""},
            {"then one that blinks besides", {'z', 0x9E}, "\x1b[5m"},
            {"then one in another foreground, not blinking", {'w', 0x1A}, "\x1b[92;25m"},
        };
        for (const step& st : steps) {
            now = shown;
            now.cells[9][30] = st.c;
            const std::string name = std::to_string(rows_shown) + " rows, " + st.name;
            const bound_colours holds{left.fg, left.bg, left.blink, left.known};
            const std::string repaint(out, encode_changes(shown, status, now, rows_shown, 80, status, out,
                                                          utf8_glyphs, &left));
            term.feed(repaint);
            std::string sgr;
            for (std::size_t at = repaint.find("\x1b["); at != std::string::npos; at = repaint.find("\x1b[", at + 1)) {
                const std::size_t end = repaint.find_first_of("ABCDHJKmr", at + 2);
                if (end != std::string::npos && repaint[end] == 'm') sgr += repaint.substr(at, end - at + 1);
            }
            EXPECT_EQ(sgr, st.colours) << name;
            EXPECT_TRUE(shows(term.cell(31, 10), st.c)) << name;
            EXPECT_EQ(long(repaint.size()),
                      repaint_bound(shown, status, now, rows_shown, 80, status, holds).total)
                << name;
            const vt::pen_colours after = term.pen();
            EXPECT_EQ(left.fg, after.fg) << name;
            EXPECT_EQ(left.bg, after.bg) << name;
            EXPECT_EQ(left.blink != 0, after.blink) << name;
            shown = now;
        }
        // From colours not known, the first change starts with a reset.
        now = shown;
        now.cells[9][30] = {'v', 0x1A};
        const std::string unknown(out, encode_changes(shown, status, now, rows_shown, 80, status, out));
        EXPECT_NE(unknown.find("\x1b[0;"), std::string::npos) << rows_shown << ": " << unknown.substr(1);
    }
}

// What the planner ranks a scroll by is what the scroll's sequences take, counted here apart:
// the region set (ESC [ t ; b r, which homes the cursor), the way to the margin that scrolls (the
// cheapest move down to the top one, a move to the bottom one), a reverse index or a line feed
// for each line, and the region reset (ESC [ r). Past the screen's columns the rows scroll in in
// the terminal's own colours, which the price starts from.
TEST(Repaint, AScrollIsPricedAtItsBytes) {
    using bound_detail::digits_of;
    using bound_detail::move_bytes;
    for (const bool wider : {false, true})
        for (int lines = -most_scrolled; lines <= most_scrolled; ++lines) {
            if (lines == 0) continue;
            const int k = lines > 0 ? lines : -lines;
            for (int top = 1; top + k <= rows; ++top)
                for (int bottom = top + k; bottom <= rows; ++bottom) {
                    const long margin = lines > 0 ? move_bytes(1, 1, top, 1) : 3 + digits_of(bottom);
                    const long bytes = 4 + digits_of(top) + digits_of(bottom) + margin +
                                       k * (lines > 0 ? 2 : 1) + 3;
                    ASSERT_EQ(scroll_price({top, bottom, lines}, wider), bytes)
                        << "rows " << top << "-" << bottom << " by " << lines << (wider ? ", wider" : "");
                }
        }
}

// A repaint cut short inside its scroll region (a stop, a resize while the terminal was blocked)
// leaves no region behind: the whole paint that follows, and the restore, reset it.
TEST(Repaint, ARepaintCutShortInsideItsRegionLeavesNoRegion) {
    static screen shown, now;
    shown = now = board_like();
    shift(now, 6, 12, 1);
    static char out[paint_buffer_size];
    vt term(26, 80);
    term.feed(std::string_view(out, encode_screen(shown, 26, 80, "status", out)));
    const std::string repaint(out, encode_changes(shown, "status", now, 26, 80, "status", out));
    const std::size_t region = repaint.find("\x1b[6;12r");
    ASSERT_NE(region, std::string::npos);
    term.feed(repaint.substr(0, region + 7 + 4));  // the region set and the cursor on its margin
    // A whole paint then: its row ends would scroll the region's rows if it were still set.
    vt whole(26, 80);
    whole.feed(std::string_view(out, encode_screen(now, 26, 80, "status", out)));
    term.feed(std::string_view(out, encode_screen(now, 26, 80, "status", out)));
    EXPECT_TRUE(same_terminal(term, whole, 26, 80));
    // Or the terminal given back: a line feed on the last row scrolls the whole terminal.
    vt given_back(26, 80);
    given_back.feed(std::string_view(out, encode_screen(shown, 26, 80, "status", out)));
    given_back.feed(repaint.substr(0, region + 7));
    char tail[64];
    given_back.feed(std::string_view(tail, encode_restore({26, 26, true}, tail)));
    given_back.feed("\x1b[26;1H\n");
    EXPECT_EQ(utf8(given_back.text(4, 1, 8)), "row 2");
}

// A terminal's bytes read as its codeset's characters, written out in UTF-8 for the emulator.
std::string from_codeset(std::string_view bytes, const char* codeset) {
    iconv_t cd = iconv_open("UTF-8", codeset);
    EXPECT_NE(cd, iconv_t(-1)) << codeset;
    std::string out(bytes.size() * 4, '\0');
    char* ip = const_cast<char*>(bytes.data());
    char* op = out.data();
    std::size_t il = bytes.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), std::size_t(-1)) << codeset << ": a byte it lacks";
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Whether the terminal shows the model's cell as a terminal in codeset can: the glyph it has for
// the code (shown), and the colours as always.
::testing::AssertionResult terminal_shows_in(const vt& term, const screen& s,
                                             const std::array<char32_t, 256>& shown) {
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x) {
            vt_cell c = term.cell(x, y);
            const cell& m = s.cells[y - 1][x - 1];
            if (as_drawn(c.ch) != shown[m.ch])
                return ::testing::AssertionFailure()
                       << "cell (" << x << ", " << y << ") of code " << int(m.ch) << ": "
                       << utf8(std::u32string(1, c.ch)) << ", expected "
                       << utf8(std::u32string(1, shown[m.ch]));
            c.ch = glyph(m.ch);  // the colours, judged as on any terminal
            if (!shows(c, m))
                return ::testing::AssertionFailure() << "cell (" << x << ", " << y << ") colours: fg "
                                                     << c.fg << " bg " << c.bg << ", attr "
                                                     << int(m.attr);
        }
    return ::testing::AssertionSuccess();
}

// On a terminal whose codeset is not UTF-8, every code arrives as that terminal can show it, in
// its colours, a paint and a repaint alike; no byte is one it takes as a control, and the paint
// leaves the terminal in ASCII.
TEST(EncoderEightBit, EveryCodeArrivesAsTheCodesetShowsItAndNoByteIsAControl) {
    // ASCII (the C locale), Latin-1 and -9, Windows' Latin (printable 0x80-0x9F), Cyrillic with
    // frames and the degree sign at 0x80-0x9F, and a multibyte Japanese set.
    for (const char* codeset :
         {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R", "EUC-JP"}) {
        const glyph_form form = glyph_form_for(codeset);
        EXPECT_FALSE(form.utf8) << codeset;
        const std::array<char32_t, 256> shown = eight_bit_glyphs(codeset);
        fill_pattern();
        static screen before;
        before = con;
        static char out[paint_buffer_size];
        std::string sent(out, encode_screen(con, 26, 80, "status", out, form));
        vt term(26, 80);
        term.feed(from_codeset(sent, codeset));
        EXPECT_TRUE(terminal_shows_in(term, con, shown)) << codeset;
        // A repaint of a few codes, among them frames next to letters.
        for (int x = 10; x < 20; ++x) con.cells[4][x] = {uint8_t(x % 2 ? 196 : 'a' + x), 0x1F};
        con.cells[9][40] = {130, 0x4E};
        const std::size_t n = encode_changes(before, "status", con, 26, 80, "status", out, form);
        sent += std::string(out, n);
        term.feed(from_codeset(std::string_view(out, n), codeset));
        EXPECT_TRUE(terminal_shows_in(term, con, shown)) << codeset << ", repainted";
        EXPECT_EQ(c1_bytes(sent), "") << codeset;
        term.feed("\x1b[1;1Hq");
        EXPECT_EQ(term.cell(1, 1).ch, U'q') << codeset << ": left in the line-drawing set";
    }
    EXPECT_TRUE(glyph_form_for("UTF-8").utf8);
    EXPECT_TRUE(glyph_form_for("utf8").utf8);
}

// The restore sets ASCII again, also after a paint cut short inside the line-drawing set.
TEST(EncoderEightBit, TheRestoreLeavesTheTerminalInAscii) {
    reset();
    for (int x = 0; x < 80; ++x) con.cells[0][x] = {196, 0x1F};
    const glyph_form form = glyph_form_for("ANSI_X3.4-1968");
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 25, 80, nullptr, out, form);
    const std::string_view paint(out, n);
    vt term(25, 80);
    term.feed(paint.substr(0, paint.find("qqq") + 3));
    char tail[64];
    term.feed(std::string_view(tail, encode_restore({2, 25, false}, tail, form)));
    term.feed("q");
    EXPECT_EQ(term.cell(1, 2).ch, U'q');
}

// A caller's name with code 190 (whose UTF-8 form ends in the byte 0x9B, which an 8-bit terminal
// takes as ESC [) and then "5;10r": on an 8-bit terminal, sent as UTF-8 it would confine all later
// output to rows 5 to 10; sent in the terminal's codeset it is text.
TEST(EncoderEightBit, ACallersNameCannotSetAScrollRegion) {
    reset();
    gotoxy(1, 2);
    cputs("top");
    gotoxy(30, 22);
    cputs("\xBE" "5;10r");
    struct row {
        const char* name;
        glyph_form form;
        bool confined;
    };
    const row cases[] = {
        {"UTF-8 on an 8-bit terminal (the fault this guards against)", utf8_glyphs, true},
        {"ASCII", glyph_form_for("ANSI_X3.4-1968"), false},
        {"Latin-1", glyph_form_for("ISO-8859-1"), false},
    };
    for (const row& c : cases) {
        static char out[paint_buffer_size];
        vt8 term(25, 80);
        term.feed(std::string_view(out, encode_screen(con, 25, 80, nullptr, out, c.form)));
        if (!c.confined) {
            EXPECT_EQ(utf8(term.text(30, 22, 35)), "┘5;10r") << c.name;
        }
        // A line feed on the last row scrolls the whole screen, unless a region holds it.
        term.feed("\x1b[25;1H\n");
        EXPECT_EQ(utf8(term.text(1, 1, 3)) != "top", c.confined) << c.name;
    }
}


}  // namespace
