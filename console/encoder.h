// Turns the console model into the bytes that paint it on a terminal. Pure: no I/O, and no
// locale: the caller says once which character set the terminal takes (glyph_form).
//
// Every byte the program sends to a terminal is made here, from a few old ECMA-48 and VT100
// sequences that every terminal in use gets right, and two of xterm's for pastes that a terminal
// without them passes over; each is named once below (as `seq::...`) and used by that name, here
// and in the tests. Bright colours are the 90-97 codes, never bold, so no
// terminal draws them in another weight. No REP, ECH or erase in a colour: terminals differ on
// those.
//
// A cell is sent as its code page 437 glyph in the terminal's character set: as UTF-8; or, on a
// terminal in an 8-bit set, as the byte of that set that shows the glyph, frames from the VT100
// line-drawing set (as terminfo's line characters are drawn), and `?` where neither has it. Either
// way no byte of a cell reaches the terminal as a control: an 8-bit terminal takes the bytes
// 0x80-0x9F as controls (0x9B as ESC [), so none is ever sent there.
//
// Colour changes are the fewest bytes this vocabulary allows: a blank cell shows only its
// background, so its foreground and blink are whatever is current, and a change that a later
// cell needs rides along in a change a blank cell needs anyway.
//
// A repaint sends only what changed, and weighs its ways by their bytes as the first paint weighs
// its colours: the cheapest move to each run of changed cells (absolute, relative, or the cells
// between written again), the status line's changed characters before a scroll, before the cells
// or after them, and rows shifted by one to three lines as a whole (a day added to the history,
// a caller to the list) scrolled within a region where that is cheaper than writing them. A
// scroll region never reaches beyond the terminal's rows or the screen's, nor the status line;
// rows that scroll in are blank in the terminal's own colours past the screen's columns. A
// repaint starts where the last paint left the cursor, in the colours it left (paint_colours),
// or with its colours not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/colours.h"
#include "console/console.h"
#include "console/scroll_plan.h"

// The sequences, with what each does.
namespace seq {
inline constexpr std::string_view csi = "\x1b[";               // starts every sequence below
inline constexpr std::string_view autowrap_off = "\x1b[?7l";   // while the screen is ours
inline constexpr std::string_view autowrap_on = "\x1b[?7h";    // given back
// While the screen waits for a key, where the terminal has it: a paste arrives between two marks
// (ESC [ 2 0 0 ~ and ESC [ 2 0 1 ~), so that the rest of one is told apart from keys typed.
// Given back with the terminal. Asked once whether the terminal has it (DECRQM: it answers
// ESC [ ? 2 0 0 4 ; 1 $ y where it marks pastes); a terminal without it passes over all three.
inline constexpr std::string_view paste_marks_on = "\x1b[?2004h";
inline constexpr std::string_view paste_marks_off = "\x1b[?2004l";
inline constexpr std::string_view paste_marks_asked = "\x1b[?2004$p";
// While a whole paint is sent: it spans many reads of a terminal, which may show the screen in
// between. A repaint is a few hundred bytes that arrive at once, and leaves the cursor shown.
inline constexpr std::string_view cursor_hide = "\x1b[?25l";
inline constexpr std::string_view cursor_show = "\x1b[?25h";   // ends each paint
inline constexpr std::string_view default_colours = "\x1b[0m";  // the terminal's own colours
inline constexpr std::string_view clear_screen = "\x1b[2J";    // the whole terminal, before a whole paint
inline constexpr std::string_view home = "\x1b[H";             // cursor to row 1, column 1
inline constexpr std::string_view erase_line = "\x1b[K";       // the rest of the line, default colours
inline constexpr std::string_view next_row = "\r\n";           // column 1 of the next row
// 8-bit terminals only: bytes 0x60-0x7E from the line-drawing set (G0), and back to ASCII. Every
// paint ends in ASCII; a whole paint and the restore start by setting it, after a paint cut short.
inline constexpr std::string_view line_drawing_set = "\x1b(0";
inline constexpr std::string_view ascii_set = "\x1b(B";
// ESC [ r ; c H     cursor to row r, column c (ESC [ r H for column 1)
// ESC [ a;b;c m     colours: 30-37 and 90-97 foreground, 40-47 background, 5 blink, 25 no blink,
//                   0 first where the colours before are not known (written by put_sgr,
//                   console/bytes.h, as the bulletin's are)
inline constexpr char move_final = 'H';

// Only in repaints, where the cursor's place is known: moves relative to it, and a scroll region
// that moves rows shifted as a whole (reset to the whole screen at once after use).
inline constexpr std::string_view carriage_return = "\r";  // to column 1
// One row down, in the same column (raw output); on a scroll region's bottom margin it scrolls
// the region up a row instead.
inline constexpr std::string_view line_feed = "\n";
// On a scroll region's top margin: scrolls the region down a row.
inline constexpr std::string_view reverse_index = "\x1bM";
// The whole screen scrolls; the cursor home. Also where a whole paint and the restore start, in
// case a repaint was cut short inside a region.
inline constexpr std::string_view scroll_region_reset = "\x1b[r";
// ESC [ n A, B, C, D   cursor up, down, forward, back n (ESC [ A and so on for 1)
// ESC [ t ; b r        scroll region rows t to b; cursor home
inline constexpr char up_final = 'A';
inline constexpr char down_final = 'B';
inline constexpr char forward_final = 'C';
inline constexpr char back_final = 'D';
inline constexpr char region_final = 'r';
}  // namespace seq

// The terminal's character set, as the cells' glyphs are sent to it, and whether it is sent
// colours at all.
struct glyph_form {
    bool utf8 = true;
    // On an 8-bit terminal: the byte each code is sent as, and whether that byte is meant in the
    // line-drawing set.
    char byte[256] = {};
    bool line_drawing[256] = {};
    // The terminal's sets are switched (ESC ( 0 and ESC ( B) for the frames, so each whole paint
    // and the restore start in ASCII. False for a code page 437 terminal, which has the frames.
    bool switches_sets = true;
    // False: no colour sequence at all, only the terminal's own colours (NO_COLOR); the glyphs
    // and their places are as with colours.
    bool colour = true;
};
inline constexpr glyph_form utf8_glyphs{};

// The colours a paint leaves the terminal in, for the next repaint to start from: each part a
// DOS colour, or -1 for the terminal's own (after ESC [ 0 m); known or not.
struct paint_colours {
    int8_t fg = -1, bg = -1, blink = 0;
    bool known = false;
};

// The form for a terminal that speaks code page 437 itself (a BBS terminal program): each code
// as its own byte, but the controls 1-31 and 127, which such a terminal acts on, as '?', and 0
// as a space.
glyph_form cp437_glyphs();

// The same form without colours: the glyphs and their places only.
glyph_form without_colour(glyph_form f);

// The form for a terminal whose locale has this codeset (nl_langinfo(CODESET)): UTF-8 for
// UTF-8; for any other, ASCII as itself, each other glyph that the codeset has as one byte
// 0xA0-0xFF (asked of iconv), frames and the few other glyphs of the line-drawing set from that
// set, blanks as spaces, and `?` for the rest. Only single bytes, so every cell stays one column.
// (console/codeset_posix.cpp: POSIX only, where the backend asks the locale.)
glyph_form glyph_form_for(const char* codeset);

// The form for the terminal as the locale names its character set (LC_CTYPE): the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, else the C locale. The C locale and a
// UTF-8 locale found where setlocale looks first need no setlocale (which reads the locale alias
// file and the locale, more than a whole drawing costs); any other is asked of it, and the
// program is left in "C". (console/codeset_posix.cpp.)
glyph_form glyph_form_for_locale();

// Whether a cell shows nothing but its background on a terminal: codes 0, 32 and 255, whose
// glyphs are spaces.
constexpr bool is_blank(uint8_t code) { return code == 0 || code == ' ' || code == 255; }

// Enough for one row of colour text (encode_text_row): each cell at most a colour change and a
// 3-byte glyph, the reset and the line end.
inline constexpr std::size_t text_row_buffer_size = std::size_t(console::cols) * 24 + 8;

// Enough for any paint: each cell at most a colour change and a 3-byte glyph, a cursor move per
// cell of a repaint, the status line and the fixed sequences around them.
inline constexpr std::size_t paint_buffer_size =
    std::size_t(console::rows) * console::cols * 24 + 512;

// The longest status line the paint shows below the screen.
inline constexpr std::size_t status_max = 80;

// A whole paint of s onto a cleared terminal of term_rows x term_cols: only what fits is painted,
// nothing wraps or scrolls. With a status text and a 26th row, that row shows it in the default
// colours. Ends with the cursor at the console's, kept within the terminal, and shown; left, if
// given, gets the colours it ends in.
std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols,
                          const char* status, char* out, const glyph_form& glyphs = utf8_glyphs,
                          paint_colours* left = nullptr);

// A repaint of only what changed: the cells of s that differ from shown (what the terminal
// shows, painted at this size), positioned with cursor moves, and the status line if it
// changed. Answers 0 when nothing at all would change. colours, where given, holds those the
// terminal shows now (as the last paint left them), and gets those this one leaves.
std::size_t encode_changes(const console::screen& shown, const char* shown_status,
                           const console::screen& s, int term_rows, int term_cols,
                           const char* status, char* out,
                           const glyph_form& glyphs = utf8_glyphs,
                           paint_colours* colours = nullptr);

// One row of s as colour text for a terminal that is not ours: no cursor movement, the colours
// reset before the line end, LF. For a banner to `cat`: always UTF-8; without colour, only the
// glyphs and the line end.
std::size_t encode_text_row(const console::screen& s, int row, char* out, bool colour = true);

// The bytes of a scroll's own sequences as a repaint writes them (its region, the lines moved,
// the region reset): what the planner (console/scroll_plan.h) weighs a scroll's saving against.
long scroll_price(const scroll& sc, bool wider_than_screen);

// Sent once, with the first paint: autowrap off, so a full row never wraps.
std::size_t encode_take(char* out);

// Sent as the screen begins to wait for a key: pastes marked, and the first time the question
// whether the terminal marks them.
std::size_t encode_wait(bool ask, char* out);

// How the terminal is given back: where the cursor goes, and what of the screen's is undone.
struct hand_back {
    // The cursor to column 1 of this row (1 to 26: the line below the screen's last drawn row),
    // kept within the terminal's rows; 0 where the screen is someone else's now: the cursor stays
    // where it is, and nothing else moves it.
    int row = 0;
    int term_rows = 0;
    bool status_shown = false;  // a status line is erased
    bool paste_marks = false;   // pastes were marked while the screen waited
};

// The bytes of every hand-back: default colours, the cursor shown, autowrap on, pastes no longer
// marked where they were, and on an 8-bit terminal ASCII again; with a row, also the whole screen
// scrolling again, the cursor on column 1 of that row (a line feed scrolling where the terminal
// has no row below), and the status line erased.
std::size_t encode_restore(const hand_back& h, char* out, const glyph_form& glyphs = utf8_glyphs);
