// The utf8 format: the screen as colour text, or glyphs alone with NO_COLOR.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

TEST(ExportUtf8, ColourTextShowsTheScreenWithoutMovingTheCursor) {
    const command_result r = export_run({"utf8"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    EXPECT_EQ(lines(r.out), 25u);
    // Only colour sequences: no cursor movement, no clearing.
    for (std::size_t at = r.out.find('\x1b'); at != std::string::npos; at = r.out.find('\x1b', at + 1)) {
        const std::size_t end = r.out.find_first_not_of("0123456789;", at + 2);
        ASSERT_EQ(r.out[at + 1], '[');
        ASSERT_EQ(r.out[end], 'm') << "a sequence other than colours at " << at;
    }
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "\x1b[0m\n");
    vt term(26, 80);
    std::string crlf;
    for (char c : r.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    term.feed(crlf);
    draw_expected(sample);
    expect_terminal_shows_model(term);
    EXPECT_TRUE(term.pen_is_default());
}

// NO_COLOR set and not empty: the same glyphs in the same places, and not one escape sequence;
// set but empty, it is as if unset.
TEST(ExportUtf8, NoColorLeavesTheGlyphsAndTheirPlacesOnly) {
    const command_result coloured = export_run({"utf8"}, sample);
    ASSERT_EQ(exit_code(coloured.status), 0);
    // The coloured text without its colour sequences: what the plain text must be.
    const std::string stripped = std::regex_replace(coloured.out, std::regex("\x1b\\[[0-9;]*m"), "");
    struct row {
        const char* value;
        bool colours;
    };
    for (const row& c : {row{"1", false}, row{"yes", false}, row{"", true}}) {
        const command_result r =
            run_command({"/usr/bin/env", cat("NO_COLOR=", c.value), exporter.string(), "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << c.value;
        if (c.colours) {
            EXPECT_EQ(r.out, coloured.out) << "NO_COLOR set but empty";
            continue;
        }
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.value;
        EXPECT_EQ(r.out, stripped) << c.value;
        vt term(26, 80);
        term.feed(std::regex_replace(r.out, std::regex("\n"), "\r\n"));
        draw_expected(sample);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                const vt_cell cell = term.cell(x, y);
                ASSERT_EQ(cell.ch, glyph(expected_screen().cells[y - 1][x - 1].ch)) << x << ", " << y;
                ASSERT_TRUE(cell.fg == -1 && cell.bg == -1) << "a colour at " << x << ", " << y;
            }
    }
}

}  // namespace
