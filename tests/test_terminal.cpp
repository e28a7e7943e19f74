// End to end: the built program on a pseudo-terminal, read back through libvterm.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e_support.h"

namespace {

TEST(Terminal, TheSampleBoardCellByCell) {
    pty_run run(program, sample);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample, "rg/data", true, true);
    expect_terminal_shows_model(run.screen);
    // A few cells spelled out, independent of the model.
    EXPECT_EQ(utf8(run.screen.text(1, 1, 20)), "     StatScreen 1.1 ");
    EXPECT_EQ(utf8(run.screen.text(2, 2, 4)), "┌──");
    EXPECT_EQ(run.screen.cell(78, 2).attr, 25);
    EXPECT_EQ(utf8(run.screen.text(4, 5, 10)), "Today's");
    EXPECT_EQ(run.screen.cell(4, 5).attr, 26);
    EXPECT_EQ(utf8(run.screen.text(4, 20, 6)), "Tot");
    EXPECT_EQ(utf8(run.screen.text(25, 25, 26)), "┘└");
    // The terminal's cursor stands at the console's.
    EXPECT_EQ(run.screen.cursor_x(), console::con.x);
    EXPECT_EQ(run.screen.cursor_y(), console::con.y);
    run.send("x");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

TEST(Terminal, KeysEndTheWaitAndAreConsumedWhole) {
    struct row {
        const char* name;
        std::vector<std::string> writes;  // sent one after another, a little apart
    };
    const row cases[] = {
        {"cursor up", {"\x1b[A"}},
        {"F1", {"\x1bOP"}},
        {"F5 sent in pieces", {"\x1b[", "15~"}},
        {"Ctrl+C", {"\x03"}},
        {"lone Esc", {"\x1b"}},
        {"a UTF-8 character", {"\xc3\xa9"}},
    };
    for (const row& c : cases) {
        // What the program leaves unread reaches the next reader: the shell after it.
        pty_run run = pty_run::shell(
            "'" + program.string() + "'; echo \"[status $?]\"; stty raw -echo min 0 time 3; "
            "od -An -c; echo '[end]'",
            sample, 30, 80);
        ASSERT_TRUE(run.wait_painted()) << c.name;
        for (const std::string& w : c.writes) {
            run.send(w);
            usleep(10000);
        }
        const int st = run.wait_exit();
        EXPECT_EQ(exit_code(st), 0) << c.name;
        const auto s = run.raw.find("[status 0]"), e = run.raw.find("[end]");
        ASSERT_NE(s, std::string::npos) << c.name;
        ASSERT_NE(e, std::string::npos) << c.name;
        const std::string between = run.raw.substr(s + 10, e - s - 10);
        EXPECT_EQ(between.find_first_not_of("\r\n "), std::string::npos)
            << c.name << ": left unread: " << between;
    }
}

TEST(Terminal, AfterSuccessTheShellGoesOnBelowTheScreen) {
    pty_run run(program, sample, 30, 100);
    ASSERT_TRUE(run.wait_painted());
    run.send("\r");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(run.screen.cursor_y(), 26);
    EXPECT_EQ(run.screen.cursor_x(), 1);
    draw_expected(sample, "rg/data", true, true);
    expect_terminal_shows_model(run.screen);
    EXPECT_EQ(run.screen.cell(81, 3).attr, -1);  // beyond the screen: the terminal's own
    expect_terminal_restored(run);
}

TEST(Terminal, KeysTypedBeforeTheWaitAreKept) {
    pty_run run(program, sample);
    run.send("k");  // at once, before the program has painted
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    draw_expected(sample, "rg/data", true, true);
    expect_terminal_restored(run);
}

TEST(Terminal, ASmallerTerminalShowsWhatFitsAndNeverScrolls) {
    pty_run run(program, sample, 24, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample, "rg/data", true, true);
    expect_terminal_shows_model(run.screen, 24, 80);  // row 1 is still the title
    EXPECT_LE(run.screen.cursor_y(), 24);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

TEST(Terminal, AResizeDuringTheWaitRepaints) {
    pty_run run(program, sample, 20, 60);
    ASSERT_TRUE(run.wait_painted());
    run.resize(25, 80);
    run.signal(SIGWINCH);  // no terminal window here to send it
    vt fresh(25, 80);
    ASSERT_TRUE(run.wait_painted(2));
    const std::size_t second = run.raw.rfind("\x1b[?25l");
    fresh.feed(std::string_view(run.raw).substr(second));
    draw_expected(sample, "rg/data", true, true);
    expect_terminal_shows_model(fresh);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

TEST(Terminal, SignalsDuringTheWaitRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        pty_run run(program, sample);
        ASSERT_TRUE(run.wait_painted());
        run.signal(sig);
        const int st = run.wait_exit(3000);
        ASSERT_NE(st, -1) << "still running after signal " << sig;
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig;
        expect_terminal_restored(run);
    }
}

TEST(Terminal, AClosedTerminalEndsTheRunPromptly) {
    pty_run run(program, sample);
    ASSERT_TRUE(run.wait_painted());
    run.close_terminal();
    const int st = run.wait_exit(3000);
    ASSERT_NE(st, -1) << "still running with its terminal gone";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP);
}

class Failures : public ::testing::Test {
protected:
    scratch_dir dir;
};

TEST_F(Failures, NoConfigurationFile) {
    pty_run run(program, dir.path());
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    EXPECT_EQ(utf8(run.screen.text(1, 1, 28)), "Could not open RENEGADE.DAT ");
    for (int y = 2; y <= 25; ++y) EXPECT_EQ(run.screen.cell(5, y).attr, 7) << y;  // cleared
    expect_terminal_restored(run);
}

TEST_F(Failures, NoHistoryFileShowsTheEmptyFrames) {
    write_board(dir.path(), small_board(), false, true);
    pty_run run(program, dir.path(), 30, 80);
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    draw_expected(dir.path(), "bbs/data", false, false);
    expect_terminal_shows_model(run.screen, 24, 80);
    EXPECT_EQ(utf8(run.screen.text(1, 25, 80)),
              utf8(glyphs(text_at(1, 25, 78))) + "Co");  // the message starts at (79, 25)
    EXPECT_EQ(utf8(run.screen.text(1, 26, 24)), "uld not open HISTORY.DAT");
    expect_terminal_restored(run);
}

TEST_F(Failures, NoLastCallersFileShowsTheCompleteUpperFrame) {
    write_board(dir.path(), small_board(), true, false);
    pty_run run(program, dir.path(), 30, 80);
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    draw_expected(dir.path(), "bbs/data", true, false);
    const int mx = console::con.x, my = console::con.y;
    EXPECT_EQ(my, 15);
    // The upper frame complete down to the averages; both lower frames empty.
    for (int y = 1; y <= 25; ++y) {
        if (y == 15 || y == 16) continue;  // where the message lands
        EXPECT_EQ(utf8(run.screen.text(1, y, 80)), utf8(glyphs(text_at(1, y, 80)))) << y;
    }
    // The message lands at the console's cursor, behind the week average of errors.
    const std::string msg = "Could not open LASTON.DAT";
    std::u32string shown = run.screen.text(mx, my, 80) + run.screen.text(1, my + 1, 80);
    EXPECT_EQ(utf8(shown).substr(0, msg.size()), msg);
    expect_terminal_restored(run);
}

TEST_F(Failures, MessagesGoToStandardOutputAndTheScreenToTheTerminal) {
    write_board(dir.path(), small_board(), true, false);
    pty_run run(program, dir.path(), 30, 80, dir.path() / "log");
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    std::ifstream log(dir.path() / "log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Could not open LASTON.DAT\n");
    EXPECT_EQ(run.raw.find("Could not"), std::string::npos);
    draw_expected(dir.path(), "bbs/data", true, false);
    expect_terminal_shows_model(run.screen);
    EXPECT_EQ(run.screen.cursor_y(), 26);  // the shell goes on below the screen
    expect_terminal_restored(run);
}

TEST_F(Failures, WithoutATerminalNothingIsDrawnAndNothingWaits) {
    write_board(dir.path(), small_board());
    const std::string cmd = "cd '" + dir.path().string() + "' && setsid '" + program.string() +
                            "' </dev/null >out 2>err";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    std::ifstream out(dir.path() / "out"), err(dir.path() / "err");
    std::string o((std::istreambuf_iterator<char>(out)), {}), e((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(o, "");
    EXPECT_EQ(e, "statscreen: no terminal: the screen is not shown\n");
    fs::remove(dir.path() / "bbs/data/LASTON.DAT");
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    std::ifstream out2(dir.path() / "out");
    std::string o2((std::istreambuf_iterator<char>(out2)), {});
    EXPECT_EQ(o2, "Could not open LASTON.DAT\n");
}

TEST_F(Failures, ACallersTextNeverReachesTheTerminalAsControls) {
    board_files b = small_board();
    std::string every;  // the codes that fill cells: all but NUL and the console's 7, 8, 10, 13
    for (int c = 1; c < 32; ++c)
        if (c != 7 && c != 8 && c != 10 && c != 13) every += char(c);
    every += '\x7f';
    b.laston = laston_bytes({{1, "\x1b]0;pwned\x1b\\\x1b[2J", every.substr(0, 22), "\x1b[H"},
                             {2, every.substr(22), "\x9b" "31m", "\x1b" "c"}});
    write_board(dir.path(), b);
    pty_run run(program, dir.path());
    ASSERT_TRUE(run.wait_painted());
    draw_expected(dir.path(), "bbs/data", true, true);
    expect_terminal_shows_model(run.screen);
    EXPECT_EQ(run.screen.cell(35, 20).ch, U'←');  // the escape byte as its glyph
    EXPECT_EQ(run.screen.title(), "");
    EXPECT_EQ(run.raw.find("\x1b]"), std::string::npos);
    EXPECT_EQ(run.raw.find("\x1b" "c"), std::string::npos);
    EXPECT_EQ(run.raw.find("\x9b"), std::string::npos);  // no 8-bit CSI either
    EXPECT_EQ(utf8(run.screen.text(35, 20, 49)), "←]0;pwned←\\←[2J");
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

}  // namespace
