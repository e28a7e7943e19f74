// Turns the console model into the bytes that paint it on a terminal. Pure: no I/O.
//
// Every byte the program sends to a terminal is made here, from a few old ECMA-48 sequences that
// every terminal in use gets right; each is named once below (as `seq::...`) and used by that
// name, here and in the tests. Bright colours are the 90-97 codes, never bold, so no terminal
// draws them in another weight. No REP, ECH or erase in a colour: terminals differ on those.
// Every cell is sent as the UTF-8 form of its code page 437 glyph, so no byte of a cell can reach
// the terminal as a control.
//
// Colour changes are the fewest bytes this vocabulary allows: a blank cell shows only its
// background, so its foreground and blink are whatever is current, and a change that a later
// cell needs rides along in a change a blank cell needs anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/colours.h"
#include "console/console.h"

// The sequences, with what each does.
namespace seq {
inline constexpr std::string_view csi = "\x1b[";               // starts every sequence below
inline constexpr std::string_view autowrap_off = "\x1b[?7l";   // while the screen is ours
inline constexpr std::string_view autowrap_on = "\x1b[?7h";    // given back
inline constexpr std::string_view cursor_hide = "\x1b[?25l";   // while painting: starts each paint
inline constexpr std::string_view cursor_show = "\x1b[?25h";   // ends each paint
inline constexpr std::string_view default_colours = "\x1b[0m";  // the terminal's own colours
inline constexpr std::string_view clear_screen = "\x1b[2J";    // the whole terminal, before a whole paint
inline constexpr std::string_view home = "\x1b[H";             // cursor to row 1, column 1
inline constexpr std::string_view erase_line = "\x1b[K";       // the rest of the line, default colours
inline constexpr std::string_view next_row = "\r\n";           // column 1 of the next row
// ESC [ r ; c H     cursor to row r, column c
// ESC [ a;b;c m     colours: 30-37 and 90-97 foreground, 40-47 background, 5 blink, 25 no blink
inline constexpr char move_final = 'H';
inline constexpr char colour_final = 'm';
}  // namespace seq

// The terminal's colours for what is written next: each part a DOS colour, or -1 for the
// terminal's default (after ESC [ 0 m).
struct pen {
    int8_t fg = -1, bg = -1, blink = 0;
    friend bool operator==(const pen&, const pen&) = default;
};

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
// colours. Ends with the cursor at the console's, kept within the terminal, and shown.
std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols,
                          const char* status, char* out);

// A repaint of only what changed: the cells of s that differ from shown (what the terminal
// shows, painted at this size), positioned with cursor moves, and the status line if it
// changed. Answers 0 when nothing at all would change.
std::size_t encode_changes(const console::screen& shown, const char* shown_status,
                           const console::screen& s, int term_rows, int term_cols,
                           const char* status, char* out);

// One row of s as colour text for a terminal that is not ours: no cursor movement, the colours
// reset before the line end, LF. For a banner to `cat`.
std::size_t encode_text_row(const console::screen& s, int row, char* out);

// Sent once, with the first paint: autowrap off, so a full row never wraps.
std::size_t encode_take(char* out);

// Gives the terminal back: default colours, the cursor shown, autowrap on, and the cursor on
// column 1 of row `row` (1 to 26: the line below the screen's last drawn row), kept within the
// terminal, scrolling by a line where the terminal has no row below. A status line is erased.
std::size_t encode_restore(int row, int term_rows, bool status_shown, char* out);

// The shortest colour change from p to the cell attribute to, updating p; none when equal.
std::size_t encode_colour(pen& p, uint8_t to, char* out);
