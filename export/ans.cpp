#include "export/ans.h"

#include <cstring>

#include "console/bytes.h"
#include "console/colours.h"

namespace {

// The colours of a DOS ANSI terminal: after ESC [ 0 m, light grey on black.
struct dos_pen {
    int fg = 7, bg = 0;
    bool bright = false, blink = false;
};

// Whether a cell shows nothing but its background in a bulletin: a space or 255. Code 0 is not
// blank here, unlike on our own terminal paint: a caller's terminal would take the byte 0 as a
// control, so it is written as '?' (ans_byte), which shows its foreground.
bool blank_in_bulletin(uint8_t code) { return code == ' ' || code == 255; }

// The change from p to the colours of attribute a (only the background for a blank cell).
std::size_t change(dos_pen& p, uint8_t a, bool only_background, char* out) {
    dos_pen to = p;
    to.bg = ansi_colour[(a >> 4) & 7];
    if (!only_background) {
        to.fg = ansi_colour[a & 7];
        to.bright = a & 8;
        to.blink = a & 0x80;
    }
    int codes[5];
    int n = 0;
    if ((p.bright && !to.bright) || (p.blink && !to.blink)) {
        codes[n++] = 0;
        p = dos_pen{};
    }
    if (to.bright && !p.bright) codes[n++] = 1;
    if (to.blink && !p.blink) codes[n++] = 5;
    if (to.fg != p.fg) codes[n++] = 30 + to.fg;
    if (to.bg != p.bg) codes[n++] = 40 + to.bg;
    p = to;
    return n == 0 ? 0 : put_sgr(out, codes, n);
}

// SAUCE fields: strings padded with spaces (TInfoS with NULs), numbers little-endian.
std::size_t put_field(char* out, const char* text, std::size_t width, char pad) {
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < width; ++i) out[i] = i < n ? text[i] : pad;
    return width;
}

std::size_t put_le(char* out, unsigned long v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = char((v >> (8 * i)) & 0xFF);
    return bytes;
}

// SAUCE's file types of the character data type.
enum sauce_file_type { sauce_ascii = 0, sauce_ansi = 1 };

std::size_t put_sauce(char* out, const char* date, const char* title, std::size_t file_size,
                      int lines, sauce_file_type type) {
    char shown[sauce_title_size + 1];
    std::size_t t = 0;
    for (; t < sauce_title_size && title[t] != '\0'; ++t) shown[t] = ans_byte(uint8_t(title[t]));
    shown[t] = '\0';
    std::size_t n = 0;
    n += put_field(out + n, "SAUCE", 5, ' ');
    n += put_field(out + n, "00", 2, ' ');
    n += put_field(out + n, shown, sauce_title_size, ' ');
    n += put_field(out + n, "", 20, ' ');             // author
    n += put_field(out + n, "", 20, ' ');             // group
    n += put_field(out + n, date, 8, ' ');            // CCYYMMDD
    n += put_le(out + n, file_size, 4);
    n += put_le(out + n, 1, 1);                       // data type: character
    n += put_le(out + n, type, 1);                    // file type: ASCII or ANSi
    n += put_le(out + n, console::cols, 2);           // width
    n += put_le(out + n, unsigned(lines), 2);         // lines
    n += put_le(out + n, 0, 2);
    n += put_le(out + n, 0, 2);
    n += put_le(out + n, 0, 1);                       // no comments
    // Blink, not iCE colours (bit 0 clear); 9-pixel letters (bits 1-2: 10); legacy aspect
    // ratio, stretched as VGA text mode (bits 3-4: 01).
    n += put_le(out + n, 0x0C, 1);
    n += put_field(out + n, "IBM VGA", 22, '\0');     // font
    return n;
}

// The rows from first_row on, in colours or as the codes alone.
std::size_t put_rows(const console::screen& s, char* out, int first_row, bool colours) {
    std::size_t len = 0;
    dos_pen p;
    bool previous_full = false;
    for (int r = first_row - 1; r < console::rows; ++r) {
        // The row up to its last cell that shows more than the cleared screen does.
        int length = console::cols;
        while (length > 0 && blank_in_bulletin(s.cells[r][length - 1].ch) &&
               (!colours || ((s.cells[r][length - 1].attr >> 4) & 7) == 0))
            --length;
        const bool last = r == console::rows - 1;
        if (last && length == console::cols) length = console::cols - 1;  // would scroll
        // Behind a full row, a terminal that defers the wrap still stands on that row: a cell of
        // this one must be written to bring both kinds onto it.
        if (previous_full && length == 0) length = 1;
        for (int c = 0; c < length; ++c) {
            const console::cell& cl = s.cells[r][c];
            if (colours) len += change(p, cl.attr, blank_in_bulletin(cl.ch), out + len);
            out[len++] = ans_byte(cl.ch);
        }
        previous_full = length == console::cols;
        if (!last && !previous_full) len += put(out + len, "\r\n");
    }
    return len;
}

std::size_t put_end(char* out, std::size_t data, const char* date, const char* title,
                    int first_row, sauce_file_type type) {
    std::size_t len = data;
    out[len++] = 26;  // the DOS end of file: a viewer stops here, before the record
    return len + put_sauce(out + len, date, title, data, console::rows - first_row + 1, type);
}

}  // namespace

std::size_t encode_ans(const console::screen& s, const char* date, const char* title, char* out,
                       int first_row) {
    std::size_t len = put(out, "\x1b[0m\x1b[2J\x1b[H");
    len += put_rows(s, out + len, first_row, true);
    len += put(out + len, "\x1b[0m");
    return put_end(out, len, date, title, first_row, sauce_ansi);
}

std::size_t encode_asc(const console::screen& s, const char* date, const char* title, char* out,
                       int first_row) {
    return put_end(out, put_rows(s, out, first_row, false), date, title, first_row, sauce_ascii);
}
