// The sixteen DOS text colours, as the programs show them on terminals, in bulletins and on web
// pages.
#pragma once

#include <cstdint>

// The eight colours by number: DOS counts blue, green, red as bits 0, 1, 2; ANSI counts red,
// green, blue. By name, a reader of terminals (the tests) uses them too.
namespace dos { enum { black, blue, green, cyan, red, magenta, brown, grey }; }
namespace ansi { enum { black, red, green, yellow, blue, magenta, cyan, white }; }

// Each DOS colour's ANSI number, in DOS order. The table is its own inverse, so it also turns an
// ANSI colour back into a DOS one.
inline constexpr int ansi_colour[8] = {ansi::black, ansi::blue,    ansi::green,  ansi::cyan,
                                       ansi::red,   ansi::magenta, ansi::yellow, ansi::white};
static_assert([] {
    for (int i = 0; i < 8; ++i)
        if (ansi_colour[ansi_colour[i]] != i) return false;
    return true;
}());

// The classic VGA text palette, in DOS colour order, as web colours.
inline constexpr const char* vga_colour[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};
