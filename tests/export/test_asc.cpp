// The asc bulletin: the screen's glyphs without an escape sequence, and ansilove's reading of it.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// The ASCII bulletin has no escape sequence at all: only code page 437 codes from 32 up, CR LF
// between rows, the end-of-file byte and the record; a terminal that wraps either way shows the
// screen's every glyph in its place, never scrolled.
TEST(ExportAsc, TheBulletinIsTheScreensGlyphsWithoutAnEscapeSequence) {
    scratch_dir dir;
    const fs::path hostile = hostile_board(dir);
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        int rows;
    };
    const row cases[] = {
        {"the sample", sample, {}, 25},
        {"24 rows", sample, {"--rows", "24"}, 24},
        {"a caller's controls", hostile, {}, 25},
        {"a title of 80, filling its row", sample, {"-t", std::string(80, 'T')}, 25},
        {"the sysop's choices", sample, {"--hide-sysop", "-x", "zed beeblecode", "--title-board", "--rows=24"}, 24},
    };
    for (const row& c : cases) {
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("asc");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        ASSERT_GT(r.out.size(), sauce_size + 1) << c.what;
        const std::string data = r.out.substr(0, r.out.size() - sauce_size - 1);
        EXPECT_EQ(r.out[data.size()], '\x1a') << c.what;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto b = uint8_t(data[i]);
            if (b == '\r') {
                ASSERT_EQ(data[i + 1], '\n') << c.what << " at " << i;
                ++i;
                continue;
            }
            ASSERT_FALSE(b < 32 || b == 127) << c.what << ": control byte " << int(b) << " at " << i;
        }
        // No row ends in a blank: its trailing ones are left out.
        EXPECT_EQ(data.find(" \r\n"), std::string::npos) << c.what;
        EXPECT_EQ(data.find("\xff\r\n"), std::string::npos) << c.what;
        const std::string sauce = r.out.substr(r.out.size() - sauce_size);
        EXPECT_EQ(sauce.substr(0, 7), "SAUCE00") << c.what;
        EXPECT_EQ(sauce[94], 1) << c.what << ": character data";
        EXPECT_EQ(sauce[95], 0) << c.what << ": ASCII";
        EXPECT_EQ(uint8_t(sauce[96]) | uint8_t(sauce[97]) << 8, 80) << c.what;
        EXPECT_EQ(uint8_t(sauce[98]) | uint8_t(sauce[99]) << 8, c.rows) << c.what;
        // The screen drawn with the same choices, row by row as the bulletin's rows.
        std::vector<std::string> hidden;
        bool sysop = false;
        screen_choices choices;
        std::vector<const char*> names;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "-x") hidden.push_back(c.args[++i]);
            if (c.args[i] == "--hide-sysop") sysop = true;
            if (c.args[i] == "--title-board") choices.title = heading::board_name;
            if (c.args[i] == "-t") {
                choices.title = heading::text;
                choices.title_text = c.args[i + 1].c_str();
            }
        }
        for (const std::string& h : hidden) names.push_back(h.c_str());
        choices.hidden = {names, sysop};
        ASSERT_EQ(draw_expected(c.board, choices), nullptr);
        const int first = 25 - c.rows;  // the row of the screen that the bulletin's first is
        for (bool at_once : {true, false}) {
            dos_ansi reader(at_once);
            reader.feed(r.out);
            EXPECT_EQ(reader.scrolls(), 0) << c.what << (at_once ? ": wrapping at once" : ": deferred");
            for (int y = 1; y <= c.rows; ++y)
                for (int x = 1; x <= 80; ++x) {
                    if (x == 80 && y == c.rows) continue;  // never written: it would scroll
                    const uint8_t want = uint8_t(ans_byte(expected_screen().cells[first + y - 1][x - 1].ch));
                    const uint8_t shown = reader.cell(x, y).ch;
                    const bool blank = want == ' ' || want == 255;
                    ASSERT_TRUE(shown == want || (blank && (shown == ' ' || shown == 255)))
                        << c.what << (at_once ? ", at once" : ", deferred") << ": cell (" << x << ", " << y
                        << ") holds " << int(shown) << ", not " << int(want);
                    ASSERT_EQ(reader.cell(x, y).attr, 7) << c.what << ": a colour at " << x << ", " << y;
                }
        }
    }
}

// Every code in every column, rows that fill all 80 columns beside empty rows and rows that end
// in blanks of a colour: each glyph arrives in its place on a terminal that wraps either way,
// never scrolled, and the colours change nothing (a row's trailing blanks are left out whatever
// their colour).
TEST(ExportAsc, EveryCodeArrivesInItsPlaceWhateverItsColours) {
    console::screen s{};
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            const int i = r * 80 + c;
            uint8_t code = uint8_t(i % 256);
            if (r % 3 == 1) code = c % 2 ? ' ' : 255;   // a row of blanks only
            if (r % 3 == 2 && c >= 40) code = c % 2 ? ' ' : 255;  // ending in blanks
            s.cells[r][c] = {code, uint8_t(0x10 + (i % 7) * 0x10 + i % 16)};
        }
    std::vector<char> out(ans_buffer_size);
    for (const int first_row : {1, 2}) {
        const std::size_t n = encode_asc(s, "20261223", "Every code", out.data(), first_row);
        const std::string asc(out.data(), n);
        const std::string data = asc.substr(0, asc.find('\x1a'));
        // Colours are no part of it: the same cells in light grey on black give the same bytes.
        console::screen grey = s;
        for (auto& row : grey.cells)
            for (auto& cell : row) cell.attr = 7;
        std::vector<char> plain(ans_buffer_size);
        EXPECT_EQ(std::string(plain.data(), encode_asc(grey, "20261223", "Every code", plain.data(), first_row)), asc)
            << "the colours changed the ASCII bulletin";
        for (bool at_once : {true, false}) {
            dos_ansi reader(at_once);
            reader.feed(asc);
            EXPECT_EQ(reader.scrolls(), 0) << (at_once ? "wrapping at once" : "deferred");
            for (int y = 1; y <= 26 - first_row; ++y)
                for (int x = 1; x <= 80; ++x) {
                    if (x == 80 && y == 26 - first_row) continue;  // never written: it would scroll
                    const uint8_t want = uint8_t(ans_byte(s.cells[first_row - 2 + y][x - 1].ch));
                    const uint8_t shown = reader.cell(x, y).ch;
                    const bool blank = want == ' ' || want == 255;
                    ASSERT_TRUE(shown == want || (blank && (shown == ' ' || shown == 255)))
                        << (at_once ? "at once" : "deferred") << ", from row " << first_row << ": cell (" << x
                        << ", " << y << ") holds " << int(shown) << ", not " << int(want);
                }
        }
    }
}

// ansilove reads the ASCII bulletin by its SAUCE record as 80 columns of the screen's glyphs: its
// picture is that of the same glyphs placed one by one in the default colours.
TEST(ExportAsc, AnsiloveRendersTheScreensGlyphs) {
    scratch_dir dir;
    const command_result r = export_run({"asc"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    std::string naive = "\x1b[0m\x1b[2J";
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;
            char seq[24];
            std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", y, x);
            naive += seq;
            naive += ans_byte(at(x, y).ch);
        }
    naive += r.out.substr(r.out.find('\x1a'));
    std::ofstream(dir.path() / "ours.asc", std::ios::binary) << r.out;
    std::ofstream(dir.path() / "naive.ans", std::ios::binary) << naive;
    std::string ours, theirs;
    ASSERT_TRUE(ansilove_png(dir.path() / "ours.asc", dir.path() / "ours.png", ours, "-S "));
    ASSERT_TRUE(ansilove_png(dir.path() / "naive.ans", dir.path() / "naive.png", theirs, "-S "));
    const png_size size = size_of_png(ours);
    EXPECT_EQ(size.width, 80u * 9);  // the record's 9-pixel letters, 80 columns
    EXPECT_EQ(size.height, 25u * 16 * 135 / 100);
    EXPECT_TRUE(ours == theirs) << "ansilove draws the ASCII bulletin differently from its glyphs one by one";
    fs::copy_file(dir.path() / "ours.png", artifacts / "bulletin-ascii.png", fs::copy_options::overwrite_existing);
}

}  // namespace
