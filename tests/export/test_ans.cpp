// The ans bulletin: the screen in ANSI colours on terminals that wrap either way, its SAUCE
// record, and ansilove's reading of it.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

void expect_bulletin_shows_model(const std::string& ans, const char* name) {
    // A terminal that defers the wrap: libvterm, reading the colours as DOS does (bold: bright).
    vt term(25, 80);
    term.feed(bulletin_for_vterm(ans));
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;  // never written: it would scroll
            console::cell m = at(x, y);
            m.ch = uint8_t(ans_byte(m.ch));
            vt_cell c = term.cell(x, y);
            if (c.fg < 0) c.fg = 7;  // a DOS viewer's default colours: light grey on black
            if (c.bold) c.fg |= 8;
            c.bold = false;
            if (c.bg < 0) c.bg = 0;  // the cleared screen of a DOS viewer is black
            ASSERT_TRUE(shows(c, m)) << name << ": cell (" << x << ", " << y << ") U+" << std::hex
                                     << unsigned(c.ch) << std::dec << " fg " << c.fg << " bg "
                                     << c.bg << ", expected code " << int(m.ch) << " attr "
                                     << int(m.attr);
        }
    // And a reader of our own that can also wrap at once, as ANSI.SYS does: both, never scrolled.
    for (bool at_once : {true, false}) {
        dos_ansi reader(at_once);
        reader.feed(ans);
        EXPECT_EQ(reader.scrolls(), 0) << name << (at_once ? ": wrapping at once" : ": deferred");
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                if (x == 80 && y == 25) continue;
                const console::cell& m = at(x, y);
                const console::cell& c = reader.cell(x, y);
                const bool blank = m.ch == ' ' || m.ch == 255;
                ASSERT_EQ(c.ch, uint8_t(ans_byte(m.ch))) << name << " " << x << "," << y;
                ASSERT_EQ(c.attr & 0x70, m.attr & 0x70) << name << " " << x << "," << y;
                if (!blank) {
                    ASSERT_EQ(c.attr, m.attr) << name << " " << x << "," << y;
                }
            }
    }
}

TEST(ExportAns, TheBulletinShowsTheScreenOnTerminalsThatWrapEitherWay) {
    const command_result r = export_run({"ans"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    expect_bulletin_shows_model(r.out, "sample");
    EXPECT_EQ(r.out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u);
    const std::string data = r.out.substr(0, r.out.find('\x1a'));
    EXPECT_EQ(data.substr(data.size() - 4), "\x1b[0m");
    EXPECT_EQ(data.find("\x1b[9"), std::string::npos);  // no 90-97: DOS-era terminals lack them
}

// Every attribute there is, the bright and the blinking ones among them, in runs of three cells
// and cell by cell, reaches a caller's terminal as its colours.
TEST(ExportAns, EveryAttributeArrivesAsItsColours) {
    console::reset();
    for (int i = 0; i < 25 * 80; ++i)
        console::con.cells[i / 80][i % 80] = {uint8_t('A' + i % 26), uint8_t(i < 768 ? i / 3 : i % 256)};
    std::vector<char> out(ans_buffer_size);
    const std::size_t n = encode_ans(console::con, "20261223", "StatScreen", out.data(), 1);
    expect_bulletin_shows_model(std::string(out.data(), n), "every attribute");
}

// Every code in colours that change from cell to cell, and every code last on its row: only a
// space and code 255 may be sent as a blank (their background alone) or left off a row's end.
TEST(ExportAns, EveryCodeArrivesAsItsGlyph) {
    console::reset();
    for (int i = 0; i < 25 * 80; ++i)
        console::con.cells[i / 80][i % 80] = {uint8_t(i % 256), uint8_t(0x10 + i % 7 + (i & 8))};
    for (int r = 0; r < 25; ++r) console::con.cells[r][79].ch = uint8_t(250 + r % 6);
    std::vector<char> out(ans_buffer_size);
    const std::size_t n = encode_ans(console::con, "20261223", "StatScreen", out.data(), 1);
    expect_bulletin_shows_model(std::string(out.data(), n), "every code");
}

TEST(ExportAns, ACallersControlBytesArriveAsQuestionMarks) {
    scratch_dir dir;
    const fs::path board = hostile_board(dir);
    const command_result r = export_run({"ans"}, board);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(board);
    expect_bulletin_shows_model(r.out, "hostile");
    // The only control bytes: the escape sequences' own, row ends, and the one end of file.
    const std::string data = r.out.substr(0, r.out.find('\x1a'));
    EXPECT_EQ(r.out.size() - data.size(), 1 + sauce_size);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = uint8_t(data[i]);
        if (b == 0x1B) {
            ASSERT_EQ(data[i + 1], '[') << i;
            for (i += 2; data[i] != 'm' && data[i] != 'J' && data[i] != 'H'; ++i)
                ASSERT_TRUE(std::isdigit(uint8_t(data[i])) || data[i] == ';') << i;
            continue;
        }
        if (b == '\r') {
            ASSERT_EQ(data[++i], '\n') << i;
            continue;
        }
        ASSERT_FALSE(b < 32 || b == 127) << "control byte " << int(b) << " at " << i;
    }
    EXPECT_NE(data.find("?[2J?]0;x??c"), std::string::npos);
}

TEST(ExportAns, TheSauceRecordDescribesTheBulletin) {
    const command_result r = export_run({"ans"}, sample);
    ASSERT_GE(r.out.size(), sauce_size + 1);
    const std::string sauce = r.out.substr(r.out.size() - sauce_size);
    const std::size_t data = r.out.size() - sauce_size - 1;
    EXPECT_EQ(r.out[data], '\x1a');
    auto u16 = [&](std::size_t at) { return uint8_t(sauce[at]) | uint8_t(sauce[at + 1]) << 8; };
    EXPECT_EQ(sauce.substr(0, 5), "SAUCE");
    EXPECT_EQ(sauce.substr(5, 2), "00");
    EXPECT_EQ(sauce.substr(7, 35), "StatScreen" + std::string(25, ' '));
    EXPECT_EQ(sauce.substr(42, 20), std::string(20, ' '));  // author
    EXPECT_EQ(sauce.substr(62, 20), std::string(20, ' '));  // group
    char today[16];
    const std::time_t t = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&t));
    EXPECT_EQ(sauce.substr(82, 8), today);
    const uint32_t size = uint8_t(sauce[90]) | uint8_t(sauce[91]) << 8 | uint8_t(sauce[92]) << 16 |
                          uint32_t(uint8_t(sauce[93])) << 24;
    EXPECT_EQ(size, data);
    EXPECT_EQ(sauce[94], 1);  // character
    EXPECT_EQ(sauce[95], 1);  // ANSi
    EXPECT_EQ(u16(96), 80);
    EXPECT_EQ(u16(98), 25);
    EXPECT_EQ(u16(100), 0);
    EXPECT_EQ(u16(102), 0);
    EXPECT_EQ(sauce[104], 0);   // no comments
    EXPECT_EQ(sauce[105], 12);  // blink, 9-pixel letters, legacy aspect ratio
    EXPECT_EQ(sauce.substr(106, 22), std::string("IBM VGA") + std::string(15, '\0'));
}

// ansilove, a reader built for this format, renders the bulletin as 80 x 25 cells, and exactly
// as it renders a naive encoding of the same cells (a cursor move and all colours at each cell).
TEST(ExportAns, AnsiloveRendersItAsTheSameCellsDrawnOneByOne) {
    scratch_dir dir;
    const command_result r = export_run({"ans"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    std::string naive = "\x1b[0m\x1b[2J";
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;
            const console::cell& c = at(x, y);
            static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            char seq[48];
            std::snprintf(seq, sizeof seq, "\x1b[%d;%dH\x1b[0;%s%s3%d;4%dm", y, x,
                          c.attr & 8 ? "1;" : "", c.attr & 0x80 ? "5;" : "", ansi[c.attr & 7],
                          ansi[(c.attr >> 4) & 7]);
            naive += seq;
            naive += ans_byte(c.ch);
        }
    naive += "\x1b[0m";
    naive += r.out.substr(r.out.find('\x1a'));  // the same SAUCE record (its size aside)
    std::ofstream(dir.path() / "ours.ans", std::ios::binary) << r.out;
    std::ofstream(dir.path() / "naive.ans", std::ios::binary) << naive;
    for (const char* options : {"", "-S "}) {
        const std::string o = options;
        std::string ours, theirs;
        ASSERT_TRUE(ansilove_png(dir.path() / "ours.ans", dir.path() / "ours.png", ours, o));
        ASSERT_TRUE(ansilove_png(dir.path() / "naive.ans", dir.path() / "naive.png", theirs, o));
        const png_size size = size_of_png(ours);
        if (o.empty()) {
            EXPECT_EQ(size.width, 80u * 8);   // 8-pixel letters by default
            EXPECT_EQ(size.height, 25u * 16);
        } else {
            EXPECT_EQ(size.width, 80u * 9);   // the SAUCE record's 9-pixel letters
            EXPECT_EQ(size.height, 25u * 16 * 135 / 100);  // and its legacy, stretched aspect
        }
        EXPECT_TRUE(ours == theirs) << "ansilove " << o << "draws our bulletin differently";
        fs::copy_file(dir.path() / "ours.png",
                      artifacts / (o.empty() ? "bulletin.png" : "bulletin-sauce.png"),
                      fs::copy_options::overwrite_existing);
    }
}

// A bulletin's SAUCE title is the screen's heading, as the screen shows it, cut to 35
// characters; the program's own heading is its name. With --rows 24 the heading, left off the
// screen, is still there.
TEST(ExportAns, TheSauceTitleIsTheScreensHeading) {
    scratch_dir dir;
    const fs::path board = dir.path() / "board";
    fs::copy(sample, board, fs::copy_options::recursive);
    change_config(board, [](renegade_data& r) {
        set_text(r.bbsname, "The \x1b[2JRusty\x07Modem BBS of the Forty-Character Names");
    });
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::string title;  // 35 bytes
    };
    auto padded = [](std::string s) { return s + std::string(35 - s.size(), ' '); };
    const row cases[] = {
        {"the program's own", sample, {}, padded("StatScreen")},
        {"the board's name", sample, {"--title-board"}, padded("The Rusty Modem BBS")},
        {"without the title row", sample, {"--title-board", "--rows", "24"}, padded("The Rusty Modem BBS")},
        {"a text of the sysop's", sample, {"-t", "Caf\xc3\xa9 Rusty \xe2\x80\x94 this week"}, padded("Caf\x82 Rusty ? this week")},
        {"a text cut to 35", sample, {"-t", "0123456789012345678901234567890123456789"},
         "01234567890123456789012345678901234"},
        {"the last heading given", sample, {"-t", "Mine", "--title-board", "-t", "Last"}, padded("Last")},
        {"a name with controls, cut", board, {"--title-board", "--rows=24"}, "The ?[2JRusty?Modem BBS of the Fort"},
        {"an empty text", sample, {"-t", ""}, padded("")},
    };
    for (const row& c : cases)
        for (const char* format : {"ans", "asc"}) {
            std::vector<std::string> args = {"-C", c.board.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(format);
            const command_result r = export_run(args, "/");
            ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.out.substr(r.out.size() - sauce_size + 7, 35), c.title) << c.what << " (" << format << ")";
        }
}

}  // namespace
