// Draws the picture of the screen for the README: runs the program on a board under a
// pseudo-terminal, reads what reached the terminal through libvterm, and writes it as SVG.
//
//   screenshot PROGRAM BOARD OUT.svg
#include <cstdio>
#include <fstream>
#include <string>

#include "console/colours.h"
#include "testing/pty_run.h"

namespace {

constexpr const auto& palette = vga_colour;
constexpr int cw = 9, ch = 18;

std::string escaped(char32_t c) {
    switch (c) {
    case U'&': return "&amp;";
    case U'<': return "&lt;";
    case U'>': return "&gt;";
    default: return utf8(std::u32string(1, c));
    }
}

// The colours a cell shows, the terminal's defaults drawn as light grey on black.
int attr_of(const vt_cell& c) { return (c.fg < 0 ? 7 : c.fg) | (c.bg < 0 ? 0 : c.bg) << 4; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: screenshot PROGRAM BOARD OUT.svg\n");
        return 2;
    }
    pty_run run(argv[1], argv[2], 25, 80);
    if (!run.wait_painted()) {
        std::fprintf(stderr, "screenshot: the program painted nothing\n");
        return 1;
    }
    const vt& s = run.screen;
    std::ofstream out(argv[3]);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << 80 * cw << "\" height=\""
        << 25 * ch << "\" viewBox=\"0 0 " << 80 * cw << ' ' << 25 * ch << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
    for (int y = 1; y <= 25; ++y)  // backgrounds, a rectangle a run of one colour
        for (int x = 1; x <= 80;) {
            const int bg = (attr_of(s.cell(x, y)) >> 4) & 7;
            int end = x;
            while (end <= 80 && ((attr_of(s.cell(end, y)) >> 4) & 7) == bg) ++end;
            if (bg != 0)
                out << "<rect x=\"" << (x - 1) * cw << "\" y=\"" << (y - 1) * ch << "\" width=\""
                    << (end - x) * cw << "\" height=\"" << ch << "\" fill=\"" << palette[bg]
                    << "\"/>\n";
            x = end;
        }
    out << "<g font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"15\">\n";
    // Glyphs, a text element a run of one colour, each glyph placed in its own cell: blanks are
    // left out, since a blank shows only its background, drawn above.
    auto blank = [](char32_t c) { return c == U' ' || c == U'\u00A0'; };
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80;) {
            if (blank(s.cell(x, y).ch)) {
                ++x;
                continue;
            }
            const int fg = attr_of(s.cell(x, y)) & 15;
            int end = x;
            std::string xs, text;
            for (; end <= 80 && (blank(s.cell(end, y).ch) || (attr_of(s.cell(end, y)) & 15) == fg);
                 ++end) {
                if (blank(s.cell(end, y).ch)) continue;
                xs += std::to_string((end - 1) * cw) + ' ';
                text += escaped(s.cell(end, y).ch);
            }
            if (!text.empty())
                out << "<text x=\"" << xs.substr(0, xs.size() - 1) << "\" y=\""
                    << (y - 1) * ch + 14 << "\" fill=\"" << palette[fg] << "\">" << text
                    << "</text>\n";
            x = end;
        }
    out << "</g>\n</svg>\n";
    run.send(" ");
    run.wait_exit();
    return 0;
}
