// End to end: the built program on a pseudo-terminal, read back through libvterm.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e_support.h"

namespace {



TEST(Terminal, TheSampleBoardCellByCell) {
    pty_run run(program, sample);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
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
    // One paint, and nothing painted again at exit. Autowrap is off before the first cell (a
    // terminal that wraps at once would double-space a full row) and on again at the end.
    EXPECT_EQ(run.paints(), 1);
    EXPECT_EQ(count_of(run.raw, "\x1b[?7l"), 1u);
    EXPECT_LT(run.raw.find("\x1b[?7l"), run.raw.find("StatScreen"));
    EXPECT_GT(run.raw.rfind("\x1b[?7h"), run.raw.find("StatScreen"));
}

// What the program leaves unread reaches the next reader: the shell after it.
std::string left_for_the_shell(const std::vector<std::string>& writes, const char* name) {
    pty_run run = pty_run::shell(cat("'", program,
                                     "'; echo \"[status $?]\"; stty raw -echo min 0 time 3; "
                                     "od -An -c; echo '[end]'"),
                                 sample, 30, 80);
    EXPECT_TRUE(run.wait_painted()) << name;
    for (const std::string& w : writes) {
        run.send(w);
        usleep(10000);
    }
    const int st = run.wait_exit();
    EXPECT_EQ(exit_code(st), 0) << name;
    const auto s = run.raw.find("[status 0]"), e = run.raw.find("[end]");
    if (s == std::string::npos || e == std::string::npos) return std::string("(no end: ").append(run.raw);
    const std::string between = run.raw.substr(s + 10, e - s - 10);
    return between.find_first_not_of("\r\n ") == std::string::npos ? "" : between;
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
        {"the Linux console's F1 in pieces", {"\x1b[[", "A"}},
        {"Ctrl+C", {"\x03"}},
        {"Ctrl+A", {"\x01"}},
        {"lone Esc", {"\x1b"}},
        {"a UTF-8 character", {"\xc3\xa9"}},
        {"a pound sign in two pieces", {"\xc2", "\xa3"}},
        // Whatever else was typed at the screen is discarded with it, never run by the shell.
        {"notes pasted, then a command line",
         {"my notes for today: " + std::string(100, 'n') + "\recho PASTED-COMMAND\r"}},
        {"an escape sequence of 100 bytes", {"\x1b[" + std::string(97, '1') + "~echo TAIL\r"}},
    };
    for (const row& c : cases) EXPECT_EQ(left_for_the_shell(c.writes, c.name), "") << c.name;
}

TEST(Terminal, AfterSuccessTheShellGoesOnBelowTheScreen) {
    pty_run run(program, sample, 30, 100);
    ASSERT_TRUE(run.wait_painted());
    run.send("\r");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(run.screen.cursor_y(), 26);
    EXPECT_EQ(run.screen.cursor_x(), 1);
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);
    EXPECT_EQ(run.screen.cell(81, 3).attr, -1);  // beyond the screen: the terminal's own
    expect_terminal_restored(run);
}

TEST(Terminal, KeysTypedBeforeTheWaitAreKept) {
    pty_run run(program, sample);
    run.send("k");  // at once, before the program has painted
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

TEST(Terminal, ASmallerTerminalShowsWhatFitsAndNeverScrolls) {
    pty_run run(program, sample, 24, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen, 24, 80);  // row 1 is still the title
    EXPECT_LE(run.screen.cursor_y(), 24);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

// A terminal that knows one dimension of its size and not the other: the unknown one is the
// console's, the known one is kept.
TEST(Terminal, AHalfKnownSizeKeepsTheKnownHalf) {
    struct row {
        int reported_rows, reported_cols, shown_rows, shown_cols;
    };
    const row cases[] = {{24, 0, 24, 80}, {0, 60, 25, 60}, {0, 0, 25, 80}};
    for (const row& c : cases) {
        pty_options o;
        o.rows = 30;
        o.cols = 100;
        o.reported_rows = c.reported_rows;
        o.reported_cols = c.reported_cols;
        pty_run run(program, sample, o);
        ASSERT_TRUE(run.wait_painted()) << c.reported_rows << "x" << c.reported_cols;
        draw_expected(sample);
        expect_terminal_shows_model(run.screen, c.shown_rows, c.shown_cols);
        // Nothing beyond the size taken: no row scrolled away, no column painted past it.
        EXPECT_EQ(utf8(run.screen.text(1, 1, 20)), "     StatScreen 1.1 ");
        EXPECT_EQ(run.screen.cell(c.shown_cols + 1, 2).attr, -1);
        EXPECT_EQ(run.screen.cell(1, c.shown_rows + 1).bg, -1);
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
    }
}

TEST(Terminal, AResizeDuringTheWaitRepaintsWhole) {
    pty_run run(program, sample, 20, 60);
    ASSERT_TRUE(run.wait_painted());
    run.resize(25, 80);  // the system tells the program by SIGWINCH, as a terminal window would
    vt fresh(25, 80);
    ASSERT_TRUE(run.wait_painted(2));
    const std::size_t second = run.raw.rfind("\x1b[?25l");
    fresh.feed(std::string_view(run.raw).substr(second));
    draw_expected(sample);
    expect_terminal_shows_model(fresh);
    run.send("\x1b");  // a lone Esc still ends the wait after the repaint
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(run.paints(), 2);  // one for the wait, one for the resize, none at exit
}

// Every signal that ends a run by default still ends it by that signal, and the terminal is
// left as it was found.
TEST(Terminal, EveryFatalSignalRestoresTheTerminalAndEndsTheRunByItself) {
    const int signals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                           SIGPIPE, SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGPWR, SIGABRT,
                           SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGSYS};
    for (int sig : signals) {
        pty_run run(program, sample);
        ASSERT_TRUE(run.wait_painted()) << strsignal(sig);
        run.signal(sig);
        const int st = run.wait_exit(3000);
        ASSERT_NE(st, -1) << "still running after " << strsignal(sig);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig);
        expect_terminal_restored(run);
    }
}

// With output that can't get through (a terminal that stopped reading, a wedged line), the
// signals that end a run still end it within a second, the modes given back.
TEST(Terminal, SignalsEndTheRunWhileAPaintIsBlocked) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        pty_options o;
        o.output_stopped = true;
        pty_run run(program, sample, o);
        run.read_for(300);  // the paint is waiting for the terminal
        EXPECT_EQ(run.raw, "") << strsignal(sig);
        const auto t0 = std::chrono::steady_clock::now();
        run.signal(sig);
        const int st = run.wait_exit(3000);
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_NE(st, -1) << "a blocked paint held off " << strsignal(sig);
        EXPECT_LT(took, std::chrono::seconds(1)) << strsignal(sig);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig);
        EXPECT_TRUE(same_modes(run.modes_before, run.modes_after)) << strsignal(sig);
        run.start_output();
    }
}

// A stop from outside hands the terminal back as at exit; the continue takes it again and
// paints the screen whole, and the wait goes on. After SIGSTOP, which can't be caught, the
// continue alone does it.
TEST(Terminal, AStopHandsTheTerminalBackAndTheContinueTakesItAgain) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
        pty_options o;
        o.job = true;
        o.rows = 30;
        pty_run run(program, sample, o);
        ASSERT_TRUE(run.wait_painted()) << strsignal(sig);
        run.signal(sig);
        ASSERT_TRUE(run.wait_stopped()) << strsignal(sig);
        run.read_for(100);
        if (sig != SIGSTOP) {
            EXPECT_TRUE(same_modes(run.modes_before, run.modes())) << strsignal(sig);
            EXPECT_TRUE(run.screen.cursor_visible()) << strsignal(sig);
            EXPECT_TRUE(run.screen.pen_is_default()) << strsignal(sig);
            EXPECT_TRUE(run.screen.autowraps()) << strsignal(sig);
            EXPECT_EQ(run.screen.cursor_y(), 26) << strsignal(sig);  // below the screen
        }
        run.signal(SIGCONT);
        ASSERT_TRUE(run.wait_painted(2)) << "no paint after continuing from " << strsignal(sig);
        EXPECT_EQ(run.paints(), 2) << strsignal(sig);
        EXPECT_FALSE(run.modes().c_lflag & ECHO) << "raw again after " << strsignal(sig);
        vt fresh(30, 80);
        fresh.feed(std::string_view(run.raw).substr(run.raw.rfind("\x1b[?25l")));
        draw_expected(sample);
        expect_terminal_shows_model(fresh);
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << strsignal(sig);
        expect_terminal_restored(run);
    }
}

// Under nohup or a script's &, signals arrive ignored: they stay ignored.
TEST(Terminal, SignalsIgnoredAtStartStayIgnored) {
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        pty_run run = pty_run::shell("trap '' HUP INT TERM QUIT; exec '" + program.string() + "'",
                                     sample);
        ASSERT_TRUE(run.wait_painted()) << strsignal(sig);
        run.signal(sig);
        EXPECT_EQ(run.wait_exit(300), -1) << "ended by the ignored " << strsignal(sig);
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << strsignal(sig);
        expect_terminal_restored(run);
    }
}

// A signal at any moment of the start-up, even before the terminal is taken, never leaves it
// raw: the handlers are in place before raw mode is set.
TEST(Terminal, ASignalDuringStartUpNeverLeavesTheTerminalRaw) {
    for (int delay_us = 0; delay_us <= 3000; delay_us += 150) {
        pty_run run(program, sample);
        usleep(useconds_t(delay_us));
        run.signal(SIGTERM);
        const int st = run.wait_exit(3000);
        ASSERT_NE(st, -1) << delay_us;
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << delay_us;
        EXPECT_TRUE(same_modes(run.modes_before, run.modes_after)) << "raw after " << delay_us;
    }
}

// Started as `(statscreen &)`, the program is an orphaned background job: the system won't let
// it take the terminal, so it says there is none and waits for nothing.
TEST(Terminal, AnOrphanedBackgroundJobFindsNoTerminal) {
    pty_run run = pty_run::shell(
        "exec /bin/bash -c \"set -m; (sh -c 'sleep 0.5; \\\"" + program.string() +
            "\\\"; echo [status \\$?]' &); sleep 2\"",
        sample);
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_NE(run.raw.find("statscreen: no terminal: the screen is not shown"), std::string::npos)
        << run.raw;
    EXPECT_NE(run.raw.find("[status 0]"), std::string::npos) << run.raw;
    EXPECT_EQ(run.paints(), 0);
    EXPECT_TRUE(same_modes(run.modes_before, run.modes_after));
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
    for (int y = 2; y <= 25; ++y) EXPECT_EQ(run.screen.cell(5, y).bg, 0) << y;  // cleared
    expect_terminal_restored(run);
}

// The message starts on column 1 of the line below the screen, which stays painted above it;
// the same with standard output on the terminal or elsewhere.
TEST_F(Failures, TheMessageStartsBelowTheScreen) {
    struct row {
        const char* message;
        bool history, laston;
    };
    const row cases[] = {{"Could not open HISTORY.DAT", false, true},
                         {"Could not open LASTON.DAT", true, false}};
    for (const row& c : cases) {
        fs::remove_all(dir.path() / "bbs");
        write_board(dir.path(), small_board(), c.history, c.laston);
        draw_expected(dir.path());
        {
            pty_run run(program, dir.path(), 30, 80);
            EXPECT_EQ(exit_code(run.wait_exit()), 1) << c.message;
            expect_terminal_shows_model(run.screen);
            EXPECT_EQ(utf8(run.screen.text(1, 26, 30)),
                      c.message + std::string(30 - std::strlen(c.message), ' '));
            EXPECT_EQ(run.screen.cursor_y(), 27);  // and the shell below it
            expect_terminal_restored(run);
        }
        {
            pty_run run(program, dir.path(), 30, 80, dir.path() / "log");
            EXPECT_EQ(exit_code(run.wait_exit()), 1) << c.message;
            EXPECT_EQ(read_file(dir.path() / "log"), std::string(c.message) + "\n");
            EXPECT_EQ(run.raw.find("Could not"), std::string::npos);
            expect_terminal_shows_model(run.screen);
            EXPECT_EQ(run.screen.cursor_y(), 26);  // the shell goes on below the screen
            EXPECT_EQ(run.screen.cursor_x(), 1);
            expect_terminal_restored(run);
        }
    }
}

TEST_F(Failures, WithoutATerminalNothingIsDrawnAndNothingWaits) {
    write_board(dir.path(), small_board());
    const std::string cmd = "cd '" + dir.path().string() + "' && setsid '" + program.string() +
                            "' </dev/null >out 2>err";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_EQ(read_file(dir.path() / "out"), "");
    EXPECT_EQ(read_file(dir.path() / "err"), "statscreen: no terminal: the screen is not shown\n");
    fs::remove(dir.path() / "bbs/data/LASTON.DAT");
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    EXPECT_EQ(read_file(dir.path() / "out"), "Could not open LASTON.DAT\n");
}

// A failure message into a pipe whose reader is gone is lost; the exit status still tells.
TEST_F(Failures, AMessageIntoAClosedPipeStillEndsWithStatusOne) {
    write_board(dir.path(), small_board(), true, false);
    pty_run run = pty_run::shell("/bin/bash -c \"'" + program.string() +
                                     "' | true; echo [status \\${PIPESTATUS[0]}]\"",
                                 dir.path(), 30, 80);
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_NE(run.raw.find("[status 1]"), std::string::npos) << run.raw;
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
    draw_expected(dir.path());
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
