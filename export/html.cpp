/*
 * Builds the page front to back in the caller's buffer: each helper writes at the position it is
 * given and answers its length, and n adds these up. Nothing checks for room, so out must hold
 * html_buffer_size bytes. The class names on the spans must match the rules put_style writes,
 * since the spans carry no colours of their own.
 */
#include "export/html.h"

#include "console/bytes.h"
#include "console/colours.h"
#include "text/cp437.h"

std::size_t put_markup_glyph(uint8_t code, char* out) {
    switch (code) {
    case '&': return put(out, "&amp;");
    case '<': return put(out, "&lt;");
    case '>': return put(out, "&gt;");
    case '"': return put(out, "&quot;");
    case '\'': return put(out, "&#39;");
    default: return cp437_utf8(code, out);
    }
}

namespace {

// A rule of the style: .f3{color:#00AAAA}, say.
std::size_t put_colour_class(char* out, const char* prefix, int colour, const char* property) {
    // property brings its own opening brace and colon, so only the closing brace is added here.
    std::size_t n = put(out, prefix);
    n += put_number(out + n, colour);
    n += put(out + n, property);
    n += put(out + n, vga_colour[colour]);
    return n + put(out + n, "}\n");
}

// The k rule swaps without fading: the letters show for half a second, then are transparent for
// half a second, while the background stays.
std::size_t put_style(char* out) {
    std::size_t n = put(out,
                        "<style>\n"
                        "body{margin:0;background:#000000}\n"
                        "pre{margin:0;padding:1ch;overflow-x:auto;color:#AAAAAA;"
                        "background:#000000;font:16px/1.15 \"DejaVu Sans Mono\",\"Liberation "
                        "Mono\",Consolas,monospace}\n"
                        "@media (max-width:800px){pre{font-size:max(12px,2vw)}}\n"
                        ".chart{padding:0 1ch 1ch;overflow-x:auto}\n"
                        ".chart svg{display:block;width:100%;max-width:800px;min-width:640px}\n"
                        ".k{animation:k 1s step-end infinite}\n"
                        "@keyframes k{50%{color:transparent}}\n");
    for (int c = 0; c < 16; ++c) n += put_colour_class(out + n, ".f", c, "{color:");
    // Only 8 backgrounds, as the attribute's top bit means blink.
    for (int c = 0; c < 8; ++c) n += put_colour_class(out + n, ".b", c, "{background:");
    return n + put(out + n, "</style>\n");
}

}  // namespace

std::size_t encode_html(const console::screen& s, const char* board_name, const history_chart& chart,
                        int refresh_seconds, char* out) {
    std::size_t n = put(out,
                        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    if (refresh_seconds > 0) {
        n += put(out + n, "<meta http-equiv=\"refresh\" content=\"");
        n += put_number(out + n, refresh_seconds);
        n += put(out + n, "\">\n");
    }
    n += put(out + n, "<title>");
    for (const char* p = board_name; *p; ++p) n += put_markup_glyph(uint8_t(*p), out + n);
    // The space only follows a name; with an empty one the title is just "statistics".
    if (board_name[0] != '\0') out[n++] = ' ';
    n += put(out + n, "statistics</title>\n");
    n += put_style(out + n);
    // No line end right behind <pre>: a parser would drop it, and row 1 with it would move.
    n += put(out + n, "</head>\n<body>\n<pre>");
    for (int r = 0; r < console::rows; ++r) {
        if (r > 0) out[n++] = '\n';
        // The loop has no step of its own: the inner loop moves c past the run. It takes at least
        // one cell, since attr came from that cell, and stops at the row's end, so no span crosses
        // a line.
        for (int c = 0; c < console::cols;) {
            const uint8_t attr = s.cells[r][c].attr;
            n += put(out + n, "<span class=\"f");
            n += put_number(out + n, attr & 15);
            n += put(out + n, " b");
            // Attribute 0x9E, for example, gives the classes f14 b1 k.
            n += put_number(out + n, (attr >> 4) & 7);
            n += put(out + n, attr & 0x80 ? " k\">" : "\">");
            for (; c < console::cols && s.cells[r][c].attr == attr; ++c)
                n += put_markup_glyph(s.cells[r][c].ch, out + n);
            n += put(out + n, "</span>");
        }
    }
    n += put(out + n, "</pre>\n<div class=\"chart\">\n");
    // The chart is written straight into the page, inside the box that the .chart rules let scroll
    // sideways.
    n += encode_svg(chart, board_name, true, out + n);
    return n + put(out + n, "</div>\n</body>\n</html>\n");
}
