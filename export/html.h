// The screen as a standalone web page: UTF-8 HTML5, no scripts, no outside resources; a <pre>
// of the 25 rows, each run of one attribute a span whose classes carry the VGA colours, each
// cell the glyph of its code page 437 code as the terminal paint shows it. Pure: no I/O.
#pragma once

#include <cstddef>

#include "console/console.h"

// Enough for any screen and any title: each cell at most a span of its own and an entity.
inline constexpr std::size_t html_buffer_size =
    std::size_t(console::rows) * console::cols * 48 + 4096;

// Writes the page of s to out; board_name (code page 437, no colour codes) heads its title.
// Answers the page's size.
std::size_t encode_html(const console::screen& s, const char* board_name, char* out);

