// Text in the companions' messages and --check lines, made safe to show on a terminal: no piece
// of a message can act on a terminal, whatever bytes a board's files or a file's name hold.
//
// A message is held as UTF-8 until it is written, built of pieces of four kinds: the program's
// own words (ASCII); the board's text, code page 437, shown as its glyphs; names of the file
// system; and the user's own text (a command line's). A name or a user's text is read in the
// locale's characters (on Windows: a name in UTF-8, a command line in the ANSI code page); a byte
// that is no character there shows as its code page 437 glyph, as the lookup reads a board's
// names. Every control character (0-31, 127 and 128-159) shows as '?', as on the screen.
//
// Written out, the message is in the terminal's characters (cli/platform.h's write_line): in a
// UTF-8 locale as it is; in any other, each character as the locale writes it where none of its
// bytes is a control (0x80-0x9F among them: an 8-bit terminal takes 0x9B for ESC [), else '?', so
// a glyph reaches an 8-bit terminal as the one byte of its set that the screen sends for it, and
// the C locale's is ASCII alone; on Windows, to a console as UTF-16 (right at any code page), to a
// file or a pipe in UTF-8.
#pragma once

#include <cstddef>

// A line of a message, cut where its buffer ends (never in the middle of a character).
struct text_line {
    char* out;
    std::size_t size;
    std::size_t n = 0;

    // The program's own words, printf-style: only ASCII, and numbers.
    text_line& words(const char* format, ...) __attribute__((format(printf, 2, 3)));
    text_line& host(const char* cp437);  // the board's text
    text_line& name(const char* name);   // a name or path of the file system
    text_line& user(const char* text);   // the user's own text
    text_line& shown(const char* text);  // a line made by another text_line
};

// The number of bytes a line of a message takes at most: two paths of Linux's PATH_MAX bytes,
// each byte at most a 3-byte glyph, and the words around them. (A Windows path may be longer: a
// line is cut where it ends.)
inline constexpr std::size_t message_size = 6 * 4096 + 512;

// A message's text as code page 437, in place, for the screen's rows: each character as its code,
// '?' where the code page has none.
void shown_as_cp437(char* text);
