// The screen as a standalone web page: UTF-8 HTML5, no scripts, no outside resources; a <pre>
// of the 25 rows, each run of one attribute a span whose classes carry the VGA colours, each
// cell the glyph of its code page 437 code as the terminal paint shows it; below it the chart of
// the board's history (export/svg.h). Pure: no I/O.
//
// On a narrow screen (a phone's) the text keeps a legible 12 pixels and the screen, like the
// chart, scrolls sideways in its own box; the page itself keeps the screen's width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "export/svg.h"

// Enough for any screen, any title and any chart: each cell at most a span of its own and an
// entity.
inline constexpr std::size_t html_buffer_size =
    std::size_t(console::rows) * console::cols * 48 + svg_buffer_size + 4096;

// Writes the page of s and chart to out; board_name (code page 437, no colour codes) heads its
// title. With refresh_seconds above 0 the page asks the browser to load it again that often.
// Answers the page's size.
std::size_t encode_html(const console::screen& s, const char* board_name, const history_chart& chart,
                        int refresh_seconds, char* out);

// A character as markup's text (HTML's and SVG's): its glyph in UTF-8, the five that markup
// gives a meaning as entities. Answers its length (at most 6).
std::size_t put_markup_glyph(uint8_t code, char* out);

