// An independent terminal emulator (libvterm) that the tests feed with what the program wrote,
// and then read back cell by cell: a glyph and the DOS attribute its colours stand for.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

struct VTerm;
struct VTermScreen;

struct vt_cell {
    char32_t ch;
    int fg, bg;   // DOS colours; -1 where the terminal's default shows, -2 for a bright background
    bool blink;
    bool bold;
    int attr;     // the DOS attribute these stand for; -1 unless both colours are set
};

class vt {
public:
    vt(int rows, int cols);
    ~vt();
    vt(const vt&) = delete;
    vt& operator=(const vt&) = delete;

    void feed(std::string_view bytes);
    vt_cell cell(int x, int y) const;  // 1-based
    std::u32string text(int x1, int y, int x2) const;
    int cursor_x() const;
    int cursor_y() const;
    bool cursor_visible() const { return cursor_visible_; }
    const std::string& title() const { return title_; }
    // Whether the pen (the colours for what comes next) is the terminal's default.
    bool pen_is_default() const;
    // The pen as DOS colours: -1 for the terminal's default foreground or background.
    struct pen_colours {
        int fg, bg;
        bool blink;
    };
    pen_colours pen() const;
    // Whether text written now would wrap at the right margin (probed on a copy of the state).
    bool autowraps();
    // Whether the terminal marks pastes now (bracketed paste), as it answers a program that asks
    // (probed on a copy of the state).
    bool marks_pastes();
    // What the terminal has answered since the last call: to questions the program asked of it
    // (DECRQM), for the program to read.
    std::string take_answers();
    // The bytes the terminal sends before and after a paste: its marks, where the program asked
    // for them, or nothing.
    std::string paste_begins();
    std::string paste_ends();

    // For libvterm's callbacks.
    void set_visible(bool v) { cursor_visible_ = v; }
    void add_title(std::string_view t) { title_ += t; }
    void add_answer(std::string_view a) { answers_ += a; }

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, cols_;
    bool cursor_visible_ = true;
    std::string title_;
    std::string fed_;
    std::string answers_;
};

// Whether the terminal's cell shows the model's cell: its glyph, its background, and for a cell
// that is not blank its foreground and blink too (a blank shows only its background).
bool shows(const vt_cell& shown, const console::cell& model);

// The glyph of a code page 437 code.
char32_t glyph(uint8_t code);
std::u32string glyphs(std::string_view cp437_text);
std::string utf8(std::u32string_view s);
