// The sixteen DOS text colours, as the programs show them on terminals, in bulletins and on web
// pages.
#pragma once

#include <cstdint>

// DOS colour numbers in ANSI's order: DOS blue (1) is ANSI 4, DOS red (4) is ANSI 1, and so on.
// The table is its own inverse, so it also turns an ANSI colour back into a DOS one.
inline constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Checked by name, so that a reader of terminals (the tests) can use the same table: DOS counts
// blue, green, red as bits 0, 1, 2; ANSI counts red, green, blue.
namespace dos { enum { black, blue, green, cyan, red, magenta, brown, grey }; }
namespace ansi { enum { black, red, green, yellow, blue, magenta, cyan, white }; }
static_assert(ansi_colour[dos::black] == ansi::black && ansi_colour[dos::blue] == ansi::blue &&
              ansi_colour[dos::green] == ansi::green && ansi_colour[dos::cyan] == ansi::cyan &&
              ansi_colour[dos::red] == ansi::red && ansi_colour[dos::magenta] == ansi::magenta &&
              ansi_colour[dos::brown] == ansi::yellow && ansi_colour[dos::grey] == ansi::white);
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
