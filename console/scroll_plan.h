// Which scrolls a repaint weighs: of every region of the screen's rows and every shift of one to
// three rows within it, those that save the most, best first. What a row and a scroll cost, the
// painter says (console/encoder.cpp), by counting the bytes it would write; here they are only
// added up and ranked. Pure.
#pragma once

#include "console/console.h"

// Rows top to bottom moved down (lines > 0) or up (lines < 0) as a whole; none where lines is 0.
struct scroll {
    int top = 0, bottom = 0, lines = 0;
};
inline constexpr int most_scrolled = 3;

// What each row (index r - 1) costs to write, in bytes: as the terminal shows it now, scrolled in
// (nothing known there), and showing the row `lines` away from it
// (shifted[lines + most_scrolled][r - 1]).
struct row_prices {
    long now[console::rows];
    long fresh[console::rows];
    long shifted[2 * most_scrolled + 1][console::rows];
};

// The bytes of a scroll's own sequences, as the painter counts them (scroll_price,
// console/encoder.h).
using scroll_pricer = long (*)(const scroll& sc, bool wider_than_screen);

// Into best, up to `most` scrolls within rows 1 to nrows that save bytes, the most first;
// answers how many.
int scrolls_worth_weighing(const row_prices& prices, int nrows, bool wider_than_screen,
                           scroll_pricer price, scroll* best, int most);
