// Module BOXES: frames at given screen corners.
#pragma once

#include <cstdint>

// The code page 437 line-drawing characters the frames are made of.
enum box_glyph : int16_t {
    single_horizontal = 196,   // ─
    single_vertical = 179,     // │
    single_top_left = 218,     // ┌
    single_top_right = 191,    // ┐
    single_bottom_left = 192,  // └
    single_bottom_right = 217, // ┘
    double_horizontal = 205,   // ═
    double_top_left = 213,     // ╒ single line down, double line right
    double_top_right = 184,    // ╕ single line down, double line left
    double_bottom_left = 212,  // ╘ single line up, double line right
    double_bottom_right = 190, // ╛ single line up, double line left
};

// A single-line frame on blue over columns x1 to x2 + 1 and rows y1 to y2, its inside cleared:
// top and left edges black, right and bottom edges light blue.
void fancy_box(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The module's other frame, BOXES' own as much as fancy_box and kept with its tests, though the
// statistics screen draws with fancy_box alone.
// A box over columns x1 to x2 and rows y1 to y2 with double top and bottom edges, each with its
// title centred in it, and single sides; the inside is left as it was.
void mbox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const char* top_title,
          const char* bottom_title, int16_t box_color, int16_t top_color, int16_t bottom_color);
