// The colours of the screen, by name: the sixteen DOS colours, and the six text attributes the
// statistics screen is drawn in (bits 0-3 foreground, 4-6 background, 7 blink).
#pragma once

#include <cstdint>

enum class dos_colour : int16_t {
    black, blue, green, cyan, red, magenta, brown, light_grey,
    dark_grey, light_blue, light_green, light_cyan, light_red, light_magenta, yellow, white,
};

constexpr int16_t text_attribute(dos_colour fg, dos_colour bg) {
    return int16_t(int(fg) | (int(bg) << 4));
}

inline constexpr int16_t title_white = text_attribute(dos_colour::white, dos_colour::black);
inline constexpr int16_t rule_black_on_blue = text_attribute(dos_colour::black, dos_colour::blue);
inline constexpr int16_t frame_light_blue_on_blue =
    text_attribute(dos_colour::light_blue, dos_colour::blue);
inline constexpr int16_t today_light_green_on_blue =
    text_attribute(dos_colour::light_green, dos_colour::blue);
inline constexpr int16_t label_yellow_on_blue =
    text_attribute(dos_colour::yellow, dos_colour::blue);
inline constexpr int16_t figure_white_on_blue = text_attribute(dos_colour::white, dos_colour::blue);
