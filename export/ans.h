// The screen as an ANSI bulletin for callers' terminals: code page 437 bytes with DOS ANSI colour
// sequences, as BBS terminal programs and ANSI viewers show them, then the DOS end-of-file byte
// and a SAUCE record describing it; or as an ASCII bulletin for callers without ANSI, the same
// rows of code page 437 bytes with no escape sequence at all. Pure: no I/O.
//
// The sequences, all of them ones DOS-era terminals know:
//   ESC [ 0 m       default colours (light grey on black), first whenever bold or blink goes off
//   ESC [ 2 J       clear the screen                      ESC [ H   cursor home
//   ESC [ a;b;.. m  30-37 foreground, 40-47 background (ANSI order), 1 bright, 5 blink
//   CR LF           next row
// No row makes the terminal wrap or scroll, whether it wraps at once after column 80 or defers
// the wrap: trailing blanks in the default colours are left out (in the ASCII bulletin, every
// trailing blank), a row that fills all 80 columns has no line end (either kind of terminal is
// then on the next row), and nothing is written in the bottom-right cell, where a terminal that
// wraps at once would scroll.
#pragma once

#include <cstddef>

#include "console/console.h"

// Enough for any screen: each cell at most a colour change of 16 bytes and its byte, the fixed
// sequences, the end-of-file byte and the SAUCE record.
inline constexpr std::size_t ans_buffer_size = std::size_t(console::rows) * console::cols * 18 + 256;

inline constexpr std::size_t sauce_size = 128;
// The SAUCE record's title: the screen's heading, cut to the record's 35 characters.
inline constexpr std::size_t sauce_title_size = 35;

// Writes the bulletin of s's rows from first_row on to out (2: without the title row, a bulletin
// of 24 lines); date is the SAUCE date, 8 digits CCYYMMDD, and title its title (code page 437,
// cut to 35 characters; a code below 32 or 127 is written as '?'). Answers its size.
std::size_t encode_ans(const console::screen& s, const char* date, const char* title, char* out,
                       int first_row = 1);
// The same rows as an ASCII bulletin: each cell's code alone (as ans_byte writes it), CR LF
// between rows, then the end-of-file byte and a SAUCE record of the ASCII kind.
std::size_t encode_asc(const console::screen& s, const char* date, const char* title, char* out,
                       int first_row = 1);

// The byte a cell's code is written as: itself, except codes 0 to 31 and 127, which are controls
// to a caller's terminal and are written as '?'.
constexpr char ans_byte(uint8_t code) { return code < 32 || code == 127 ? '?' : char(code); }
