// The sysop's choices in what the export draws: who is shown, what heads the screen, its rows.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// What a terminal of the given rows shows of colour text for cat.
std::unique_ptr<vt> shown_by_cat(const std::string& text, int rows) {
    auto term = std::make_unique<vt>(rows, 80);
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    term->feed(crlf);
    return term;
}

// A board whose callers put the limits of leaving callers out to the test: 198 entries of one
// name in its forms (cases, colour codes), then two others, then one past the 200 records read;
// and names in the code page's accented capitals.
fs::path callers_board(const fs::path& dir) {
    board_files b = small_board();
    std::vector<caller_entry> c;
    const char* forms[] = {"Hidden Name", "HIDDEN NAME", "hidden name", "^3Hidden ^5Name", "hIDDEN nAME"};
    for (int i = 0; i < 198; ++i) c.push_back({1000 - i, forms[i % 5], "Nowhere", "2400"});
    c.push_back({802, "Seen First", "Here", "9600"});
    c.push_back({801, "Seen Second", "There", "14400"});
    c.push_back({800, "Never Read", "Far", "300"});
    b.laston = laston_bytes(c);
    write_board(dir, b);
    return dir;
}

fs::path accents_board(const fs::path& dir) {
    board_files b = small_board();
    // ÄNGSTRÖM, Ångström, ÉCLAIR, Σigma in code page 437.
    b.laston = laston_bytes({{5, "\x8eNGSTR\x99M", "Uppsala", "2400"}, {4, "\x8fngstr\x94m", "Lund", "2400"},
                             {3, "\x90" "CLAIR", "Paris", "9600"}, {2, "\xe4igma", "Athens", "1200"},
                             {1, "Plain", "Here", "300"}});
    renegade_data r;
    std::memcpy(&r, b.config.data(), sizeof r);
    set_text(r.bbsname, "^3Rusty\nBoard\x07!");  // a colour code and two console controls
    set_text(r.sysopname, "plain");
    b.config.clear();
    append_bytes(b.config, r);
    write_board(dir, b);
    return dir;
}

// Row 1 as a terminal shows it: text from its first column, blanks elsewhere.
std::u32string title_row(const std::u32string& text, int column) {
    std::u32string row(80, U' ');
    row.replace(std::size_t(column - 1), text.size(), text);
    return row;
}

TEST(ExportChoices, WhoIsShownAndWhatHeadsTheScreen) {
    scratch_dir many, accents;
    callers_board(many.path());
    accents_board(accents.path());
    const std::u32string own = title_row(glyphs("StatScreen 1.1 - (C) 2026 the StatScreen authors. All rights reserved"), 6);
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::u32string title;              // row 1
        std::vector<std::u32string> names;  // columns 35 to 49 of rows 20 to 24, as far as given
    };
    const std::vector<std::u32string> sample_callers = {U"Ada Pointer", U"Zed Beeblecode", U"Marguerite Vand",
                                                        U"NeonRider", U"Dot Matrix"};
    const row cases[] = {
        {"statscreen's own", sample, {}, own, sample_callers},
        {"the sysop left out", sample, {"--hide-sysop"}, own,
         {U"Zed Beeblecode", U"Marguerite Vand", U"NeonRider", U"Dot Matrix", U"Captain Carrier"}},
        {"names in other cases", sample, {"-x", "ZED BEEBLECODE", "--hide", "neonrider"}, own,
         {U"Ada Pointer", U"Marguerite Vand", U"Dot Matrix", U"Captain Carrier", U"Phreak Nasty"}},
        {"a name given with its colour codes", sample, {"-x", "^3Neon^5Rider", "-x", "Nobody"}, own,
         {U"Ada Pointer", U"Zed Beeblecode", U"Marguerite Vand", U"Dot Matrix", U"Captain Carrier"}},
        {"a name given without a part of it", sample, {"-x", "Ada"}, own, sample_callers},
        {"the board's name", sample, {"--title-board"}, title_row(U"The Rusty Modem BBS", 31), sample_callers},
        {"a title of the sysop's", sample, {"-t", "Caf\xc3\xa9 \xc3\x9cmlaut \xe2\x9c\x93"},
         title_row(U"Café Ümlaut ?", 34), sample_callers},
        {"the last title given", sample, {"--title-board", "--title", "Last"}, title_row(U"Last", 39), sample_callers},
        {"a title of 80", sample, {"-t", std::string(80, 'x')}, std::u32string(80, U'x'), sample_callers},
        {"a title cut to 80", sample, {"-t", std::string(79, 'y') + "z+"}, std::u32string(79, U'y') + U"z",
         sample_callers},
        {"control characters in a title", sample, {"-t", "a\tb\x1b[2Jc\xe2\x80\xa2" "d"},
         title_row(U"a?b?[2Jc?d", 36), sample_callers},
        {"an empty title", sample, {"-t", ""}, std::u32string(80, U' '), sample_callers},
        {"198 left out, two shown, the 201st never read", many.path(), {"-x", "hidden name"},
         title_row(glyphs("StatScreen 1.1 - (C) 2026 the StatScreen authors. All rights reserved"), 6),
         {U"Seen First", U"Seen Second", U"", U"", U""}},
        {"the code page's capitals", accents.path(), {"-x", "\xc3\xa4ngstr\xc3\xb6m", "-x", "\xc3\xa9" "clair", "-x", "\xcf\x83IGMA"},
         own, {U"Ångström", U"Plain", U"", U"", U""}},
        {"a sysop of another case, and a board's name with controls", accents.path(), {"--hide-sysop", "--title-board"},
         title_row(U"Rusty?Board?!", 34), {U"ÄNGSTRÖM", U"Ångström", U"ÉCLAIR", U"Σigma", U""}},
    };
    for (const row& c : cases) {
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("utf8");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        const auto term = shown_by_cat(r.out, 26);
        EXPECT_TRUE(term->text(1, 1, 80) == c.title) << c.what << ": row 1 is " << utf8(term->text(1, 1, 80));
        for (std::size_t k = 0; k < 5; ++k) {
            std::u32string want = k < c.names.size() ? c.names[k] : U"";
            want.resize(15, U' ');
            EXPECT_TRUE(term->text(35, 20 + int(k), 49) == want)
                << c.what << ": row " << 20 + k << " shows " << utf8(term->text(27, 20 + int(k), 77));
        }
        // Everything else is statscreen's screen, whose rows below the title hold only the
        // callers that are shown.
        for (int y = 2; y <= 25; ++y) {
            if (y >= 20 && y <= 24) continue;
            draw_expected(c.board);
            for (int x = 1; x <= 80; ++x)
                ASSERT_TRUE(shows(term->cell(x, y), expected_screen().cells[y - 1][x - 1]))
                    << c.what << ": cell (" << x << ", " << y << ")";
        }
    }
}

// A title typed in UTF-8 reads the same whatever the locale says, the C locale included, where
// bytes above 127 would mean nothing.
TEST(ExportChoices, ATitleIsReadInTheLocale) {
    for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
        const command_result r = run_command(
            {"/usr/bin/env", cat("LC_ALL=", locale), exporter.string(), "-t", "Caf\xc3\xa9 \xce\xa3", "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << locale << ": " << r.err;
        EXPECT_TRUE(shown_by_cat(r.out, 26)->text(1, 1, 80) == title_row(U"Café Σ", 38)) << locale;
    }
    // UTF-8 at the edges of its lengths: each character one code ('?' where the code page lacks
    // it), and each byte of what is no character one '?' (a surrogate, an overlong form, one past
    // U+10FFFF, a lead byte C1).
    struct edge {
        const char* title;
        std::u32string shown;
    };
    for (const edge& c : {edge{"\xc2\xa3\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", U"£?????"},
                          edge{"\xed\xa0\x80\xe0\x80\x80\xf4\x90\x80\x80\xc1\x81", U"????????????"}}) {
        const command_result r =
            run_command({"/usr/bin/env", "LC_ALL=C.UTF-8", exporter.string(), "-t", c.title, "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::u32string row1 = shown_by_cat(r.out, 26)->text(1, 1, 80);
        EXPECT_TRUE(row1 == title_row(c.shown, (80 - int(c.shown.size())) / 2 + 1)) << utf8(row1);
    }
    // A Latin-1 locale (made in the test's own directory): its bytes are its letters, and UTF-8
    // there is two of its signs, which the code page lacks.
    scratch_dir dir;
    const command_result made = run_command(
        {"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1", (dir.path() / "en_US.ISO-8859-1").string()},
        dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << "localedef (package locales): " << made.err;
    // And a multibyte one, EUC-JP: a letter the code page lacks is one '?', and so is a byte that
    // is no character there.
    const command_result made_jp = run_command(
        {"/usr/bin/localedef", "-i", "ja_JP", "-f", "EUC-JP", (dir.path() / "ja_JP.EUC-JP").string()},
        dir.path());
    ASSERT_EQ(exit_code(made_jp.status), 0) << "localedef: " << made_jp.err;
    struct row {
        const char* locale;
        const char* title;
        std::u32string shown;
    };
    for (const row& c : {row{"en_US.ISO-8859-1", "Caf\xe9 \xb1", U"Café ±"},
                         row{"en_US.ISO-8859-1", "Caf\xc3\xa9", U"Caf??"},
                         row{"ja_JP.EUC-JP", "\xa4\xa2" "A\x80" "B", U"?A?B"}}) {
        const command_result r = run_command({"/usr/bin/env", cat("LOCPATH=", dir.path()),
                                              cat("LC_ALL=", c.locale), exporter.string(), "-t",
                                              c.title, "utf8"},
                                             sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::u32string row1 = shown_by_cat(r.out, 26)->text(1, 1, 80);
        EXPECT_TRUE(row1 == title_row(c.shown, (80 - int(c.shown.size())) / 2 + 1)) << utf8(row1);
    }
}

// With --rows 24 the screen loses its title row: a 24-line terminal shows it all, unscrolled.
TEST(ExportRows, TwentyFourRowsLeaveTheTitleRowOut) {
    draw_expected(sample);
    const console::screen want = expected_screen();
    for (const char* f : {"ans", "utf8"}) {
        const command_result r = export_run({"--rows", "24", f}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << f << ": " << r.err;
        std::unique_ptr<vt> term;
        if (std::strcmp(f, "utf8") == 0) {
            EXPECT_EQ(lines(r.out), 24u);
            term = shown_by_cat(r.out, 25);
        } else {
            term = std::make_unique<vt>(24, 80);
            term->feed(bulletin_for_vterm(r.out));
            const std::string sauce = r.out.substr(r.out.size() - sauce_size);
            EXPECT_EQ(uint8_t(sauce[98]) | uint8_t(sauce[99]) << 8, 24) << "SAUCE lines";
        }
        for (int y = 1; y <= 24; ++y)
            for (int x = 1; x <= 80; ++x) {
                if (x == 80 && y == 24) continue;
                console::cell m = want.cells[y][x - 1];
                vt_cell c = term->cell(x, y);
                if (std::strcmp(f, "ans") == 0) {
                    m.ch = uint8_t(ans_byte(m.ch));
                    if (c.fg < 0) c.fg = 7;
                    if (c.bold) c.fg |= 8;
                    c.bold = false;
                    if (c.bg < 0) c.bg = 0;
                }
                ASSERT_TRUE(shows(c, m)) << f << ": cell (" << x << ", " << y << ") fg " << c.fg << " bg " << c.bg << " bold " << c.bold << " attr " << int(m.attr) << ": "
                                         << utf8(term->text(1, y, 80));
            }
    }
}

}  // namespace
