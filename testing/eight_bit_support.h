// Reading what reached a terminal that is not in UTF-8: libvterm in its 8-bit mode, where the
// bytes 0x80-0x9F are controls as they are on such a terminal, and what each code page 437 glyph
// should look like there, worked out from the C library's codesets and libvterm's own
// line-drawing set rather than from the encoder's tables.
#pragma once

#include <array>
#include <iconv.h>
#include <string>
#include <string_view>
#include <vterm.h>

#include "testing/vt.h"
#include "text/cp437.h"

class vt8 {
public:
    vt8(int rows, int cols) : vt_(vterm_new(rows, cols)) {
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~vt8() { vterm_free(vt_); }
    vt8(const vt8&) = delete;
    vt8& operator=(const vt8&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    char32_t glyph(int x, int y) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &c);
        return c.chars[0] ? char32_t(c.chars[0]) : U' ';
    }
    std::u32string text(int x1, int y, int x2) const {
        std::u32string s;
        for (int x = x1; x <= x2; ++x) s += glyph(x, y);
        return s;
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// The bytes of s that an 8-bit terminal takes as controls (0x80-0x9F), as "at N: 0xNN" notes.
inline std::string c1_bytes(std::string_view s) {
    std::string found;
    for (std::size_t i = 0; i < s.size() && found.size() < 200; ++i)
        if (uint8_t(s[i]) >= 0x80 && uint8_t(s[i]) <= 0x9F)
            found += " at " + std::to_string(i) + ": " + std::to_string(uint8_t(s[i]));
    return found;
}

inline bool has_byte_above_127(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return true;
    return false;
}

// libvterm draws the line-drawing set's y and z as the slanted signs; terminals draw them as
// the code page's ≤ and ≥.
inline char32_t as_drawn(char32_t u) { return u == U'⩽' ? U'≤' : u == U'⩾' ? U'≥' : u; }

// The glyphs of the VT100 line-drawing set, as libvterm draws its bytes 0x60-0x7E.
inline const std::u32string& line_drawing_glyphs() {
    static const std::u32string glyphs = [] {
        vt term(1, 40);
        term.feed("\x1b(0`abcdefghijklmnopqrstuvwxyz{|}~\x1b(B");
        std::u32string g = term.text(1, 1, 31);
        for (char32_t& u : g) u = as_drawn(u);
        return g;
    }();
    return glyphs;
}

// Whether codeset has u as one byte that an 8-bit terminal shows (0x20-0x7E, 0xA0-0xFF).
inline bool codeset_has(const char* codeset, char32_t u) {
    iconv_t cd = iconv_open("UTF-32LE", codeset);
    if (cd == iconv_t(-1)) return false;
    bool has = false;
    for (int b = 0x20; b < 0x100 && !has; ++b) {
        if (b >= 0x7F && b < 0xA0) continue;
        char in = char(b), out[8];
        char* ip = &in;
        char* op = out;
        std::size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1) && op - out == 4) {
            const char32_t got = char32_t(uint8_t(out[0]) | uint8_t(out[1]) << 8 |
                                          uint8_t(out[2]) << 16 | uint32_t(uint8_t(out[3])) << 24);
            has = got == u;
        }
    }
    iconv_close(cd);
    return has;
}

// Each frame glyph of the code page that has doubled lines, then the single-line glyph of the
// same shape: what the line-drawing set draws for it.
inline constexpr std::u32string_view doubled_and_single =
    U"═─║│╒┌╓┌╔┌╕┐╖┐╗┐╘└╙└╚└╛┘╜┘╝┘╞├╟├╠├╡┤╢┤╣┤╤┬╥┬╦┬╧┴╨┴╩┴╪┼╫┼╬┼";

// What a terminal in codeset shows for each code: a blank for a blank; a frame in single lines;
// the glyph itself where the codeset or the line-drawing set has it; else '?'.
inline std::array<char32_t, 256> eight_bit_glyphs(const char* codeset) {
    std::array<char32_t, 256> shown{};
    for (int code = 0; code < 256; ++code) {
        const char32_t u = cp437[code];
        char32_t& g = shown[std::size_t(code)];
        g = U'?';
        if (code == 0 || code == ' ' || code == 255) {
            g = U' ';
        } else if (u >= 0x2500 && u <= 0x257F) {
            g = u;  // single lines: the set has them all
            for (std::size_t i = 0; i < doubled_and_single.size(); i += 2)
                if (doubled_and_single[i] == u) g = doubled_and_single[i + 1];
        } else if ((u >= 0x20 && u < 0x7F) || codeset_has(codeset, u) ||
                   line_drawing_glyphs().find(u) != std::u32string::npos) {
            g = u;
        }
    }
    return shown;
}
