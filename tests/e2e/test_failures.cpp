// The program's failures end to end: each message where it belongs, below the screen or alone,
// never a wait that cannot end and never a caller's text acting on the terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "testing/e2e_support.h"

namespace {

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

// A failure message that waits for a reader that takes nothing (a full pipe): the terminal is
// given back by then, its handlers too, so a signal that ends a run still ends it at once.
TEST_F(Failures, AMessageWaitingForItsReaderStillEndsBySignals) {
    write_board(dir.path(), small_board(), true, false);
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a reader that reads nothing
    ASSERT_GE(held, 0);
    char block[4096] = {};
    while (write(held, block, sizeof block) > 0) {
    }
    pty_run run(program, dir.path(), 30, 80, fifo);
    // Until the program waits in write(2) (system call 1).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting_in(run.pid()).empty() || waiting_in(run.pid())[0] != "1") {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the message was never written";
        run.read_for(10);
    }
    run.signal(SIGTERM);
    const int st = run.wait_exit(3000);
    close(held);
    ASSERT_NE(st, -1) << "still waiting for its reader after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "wait status " << st;
    expect_terminal_restored(run);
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
