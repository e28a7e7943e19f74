// Turns the console model into the bytes that paint it on a terminal. Pure: no I/O.
//
// It uses only a few old ECMA-48 sequences, which every terminal in use gets right:
//   ESC [ ? 25 l     hide the cursor while painting      ESC [ ? 25 h   show it again
//   ESC [ 0 m        default colours, before clearing    ESC [ H        cursor home
//   ESC [ 2 J        clear the whole terminal            CR LF          start of the next row
//   ESC [ a;b;c m    colours: 30-37 and 90-97 foreground, 40-47 background, 5 blink, 25 no blink
//   ESC [ r ; c H    cursor to the console's cursor, last
// Bright colours are the 90-97 codes, never bold, so no terminal draws them in another weight.
// Every cell is sent as the UTF-8 form of its code page 437 glyph, so no byte of a cell can
// reach the terminal as a control byte.
#pragma once

#include <cstddef>

#include "console/console.h"

// DOS colour numbers in ANSI's order: DOS blue (1) is ANSI 4, DOS red (4) is ANSI 1, and so on.
inline constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Enough for any screen: each cell at most an 11-byte colour change and a 3-byte glyph.
inline constexpr std::size_t paint_buffer_size = std::size_t(console::rows) * console::cols * 14 + 64;

// Writes a paint of s onto a terminal of term_rows x term_cols (only what fits is painted; nothing
// wraps or scrolls) and answers the number of bytes written to out, at most paint_buffer_size.
std::size_t encode_screen(const console::screen& s, int term_rows, int term_cols, char* out);

// Appends to out the shortest colour change from attribute from to attribute to (none when they
// are equal); from < 0 means the terminal's default colours. Answers the number of bytes.
std::size_t encode_colour(int from, uint8_t to, char* out);
