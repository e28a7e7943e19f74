// The POSIX terminal end to end: the built programs on a pseudo-terminal, read back through
// libvterm (the paint, keys and pastes, sizes, signals, stops and job control).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "console/encoder.h"
#include "testing/e2e_support.h"

namespace {

const fs::path watcher = STATSCREEN_WATCH_BIN;

TEST(Terminal, TheSampleBoardCellByCell) {
    pty_run run(program, sample);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);
    // And the screen as the layout draws it, independent of the driver.
    expected_screen() = sample_screen();
    expect_terminal_shows_model(run.screen);
    // A few cells spelled out, independent of the model.
    expect_sample_landmarks(run.screen);
    EXPECT_EQ(utf8(run.screen.text(4, 20, 6)), "Tot");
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

// The two programs that hold a terminal, on the sample board; q ends either.
struct screen_program {
    std::string name;
    fs::path exe;
    std::vector<std::string> args;
    std::string command() const {  // for a shell, quoted
        std::string c = cat("'", exe, "'");
        for (const std::string& a : args) c += cat(" '", a, "'");
        return c;
    }
};
std::vector<screen_program> screen_programs() {
    return {{"statscreen", program, {}}, {"statscreen-watch", watcher, {"-C", sample.string()}}};
}

// Whether the program waits for nothing but a key, within a few seconds: in a poll of the
// terminal alone, with no timeout.
bool waits_for_nothing_but_a_key(pty_run& run) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
        if (waits_without_timeout(run.pid())) return true;
        run.read_for(20);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// What is typed and pasted at the screen: pieces sent one after another, each gap_ms after the
// one before, or, with gap_ms 0, once the program has read the one before. The pieces from
// paste_from on are a paste: on a terminal that marks pastes, between its marks.
struct typing {
    std::vector<std::string> pieces;
    int gap_ms = 0;
    int paste_from = -1;
};

// What reached the shell after the program, and whether the pieces went out close enough
// together for what the run is to show: a busy machine may hold the sender up longer. Where the
// terminal doesn't mark pastes, a piece that follows a key sent alone must come within the grace
// after it (30 ms: within 20, for what the system takes to pass it on), any other within the
// keyboard's quiet time (100 ms: within 70).
struct left_over {
    std::string text;
    bool steady = true;
};

// What the program leaves unread reaches the next reader: the shell after it. The terminal's
// modes before and after (stty -g) must be the same.
left_over left_for_the_shell_once(const std::string& command, const typing& t, const char* name,
                                  const pty_options& terminal) {
    pty_options o = terminal;
    o.rows = 30;
    o.cols = 80;
    pty_run run = pty_run::shell(cat("echo \"[modes $(stty -g)]\"; ", command,
                                     "; echo \"[status $?]\"; echo \"[modes $(stty -g)]\"; "
                                     "stty raw -echo min 0 time 3; od -An -c; echo '[end]'"),
                                 sample, o);
    EXPECT_TRUE(run.wait_painted()) << name;
    if (o.answers) {
        EXPECT_TRUE(run.wait_taken()) << name << ": the answer not read";
    }
    left_over left;
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    for (std::size_t i = 0; i < t.pieces.size(); ++i) {
        std::string piece = t.pieces[i];
        if (int(i) == t.paste_from) piece = run.paste_begins() + piece;
        if (t.paste_from >= 0 && i + 1 == t.pieces.size()) piece += run.paste_ends();
        if (i > 0 && t.gap_ms > 0) {
            const auto at = last + std::chrono::milliseconds(t.gap_ms);
            while (clock::now() < at) usleep(200);
            const auto within = std::chrono::milliseconds(i == 1 && t.pieces[0].size() == 1 ? 20 : 70);
            if (!o.answers && clock::now() - last > within) left.steady = false;
        }
        last = clock::now();
        run.send(piece);
        if (t.gap_ms == 0) {
            EXPECT_TRUE(run.wait_taken()) << name;
        }
    }
    const int st = run.wait_exit();
    EXPECT_EQ(exit_code(st), 0) << name;
    const auto s = run.raw.find("[status 0]"), e = run.raw.find("[end]");
    if (s == std::string::npos || e == std::string::npos) {
        left.text = std::string("(no end: ").append(run.raw);
        return left;
    }
    const std::regex stty_g("\\[modes ([^\\]]*)\\]");
    std::vector<std::string> seen;
    for (auto i = std::sregex_iterator(run.raw.begin(), run.raw.end(), stty_g);
         i != std::sregex_iterator(); ++i)
        seen.push_back((*i)[1]);
    EXPECT_EQ(seen.size(), 2u) << name;
    if (seen.size() == 2) {
        EXPECT_EQ(seen[0], seen[1]) << name << ": the modes changed";
    }
    std::string between = run.raw.substr(s + 10, e - s - 10);
    between.erase(0, between.find(']') + 1);  // after the modes
    if (between.find_first_not_of("\r\n ") != std::string::npos) left.text = between;
    return left;
}

// The same, tried again where the pieces could not be sent as far apart as asked.
std::string left_for_the_shell(const std::string& command, const typing& t, const char* name,
                               const pty_options& terminal = {}) {
    left_over left;
    for (int attempt = 0; attempt < 5; ++attempt) {
        left = left_for_the_shell_once(command, t, name, terminal);
        if (left.steady) break;
    }
    EXPECT_TRUE(left.steady) << name << ": never sent as asked";
    return left.text;
}

// A text cut into pieces of size bytes, as a paste arrives over ssh.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

// 200 bytes of notes whose last line is a command, and 60 for a paste sent byte by byte.
const std::string notes = "notes for the sysop: " + std::string(150, 'n') + "\r" +
                          "echo PASTED-LAST-LINE\r" + std::string(6, 'x');
const std::string short_notes = "notes: " + std::string(30, 'n') + "\recho PASTED-BYTES\r";

// The two programs that hold a terminal, as a shell runs them on the sample board; q ends either.
std::string statscreen_command() { return cat("'", program, "'"); }
std::string watch_command() { return cat("'", watcher, "' -C '", sample, "'"); }

TEST(Terminal, KeysEndTheWaitAndAreConsumedWhole) {
    const std::string& paste = notes;
    struct row {
        const char* name;
        typing typed;
        bool watch = false;  // statscreen-watch, which q ends
    };
    const row cases[] = {
        {"cursor up", {{"\x1b[A"}}},
        {"F1", {{"\x1bOP"}}},
        {"F5 sent in pieces", {{"\x1b[", "15~"}}},
        {"the Linux console's F1 in pieces", {{"\x1b[[", "A"}}},
        {"Ctrl+C", {{"\x03"}}},
        {"Ctrl+A", {{"\x01"}}},
        {"Ctrl+S, no flow control", {{"\x13"}}},
        {"lone Esc", {{"\x1b"}}},
        {"a UTF-8 character", {{"\xc3\xa9"}}},
        {"a pound sign in two pieces", {{"\xc2", "\xa3"}}},
        // Whatever else was typed at the screen is discarded with it, never run by the shell.
        {"notes pasted, then a command line",
         {{"my notes for today: " + std::string(100, 'n') + "\recho PASTED-COMMAND\r"}}},
        {"an escape sequence of 100 bytes", {{"\x1b[" + std::string(97, '1') + "~echo TAIL\r"}}},
        // Also the rest of a paste that arrives after the key that ended the run.
        {"a paste in 32-byte pieces 1 ms apart", {pieces(paste, 32), 1}},
        {"a paste in 32-byte pieces 50 ms apart", {pieces(paste, 32), 50}},
        {"a paste in 64-byte pieces 25 ms apart", {pieces(paste, 64), 25}},
        {"a paste in 64-byte pieces 50 ms apart", {pieces(paste, 64), 50}},
        // A key read alone, and then more within the grace: not a lone key.
        {"a key, then a paste 10 ms later", {{"k", paste}, 10}},
        {"a paste byte by byte at 9,600 baud (a byte every 1 ms)", {pieces(short_notes, 1), 1}},
        {"a paste byte by byte at 2,400 baud (a byte every 4 ms)", {pieces(short_notes, 1), 4}},
        {"the watch: q, then a paste in 32-byte pieces 50 ms apart", {pieces("q" + paste, 32), 50},
         true},
        {"the watch: q, then a paste in 64-byte pieces 1 ms apart", {pieces("q" + paste, 64), 1},
         true},
        {"the watch: q, then a paste 10 ms later", {{"q", paste}, 10}, true},
        {"the watch: q and a paste byte by byte at 2,400 baud", {pieces("q" + short_notes, 1), 4},
         true},
    };
    for (const row& c : cases)
        EXPECT_EQ(left_for_the_shell(c.watch ? watch_command() : statscreen_command(), c.typed, c.name),
                  "")
            << c.name;
}

// On a terminal that marks pastes and says so when asked, a paste is dropped up to its closing
// mark, however it arrives: the key that ends the run is its first mark (statscreen), or a q in
// it (the watch). What the terminal answered is never a key, and never reaches the shell.
TEST(Terminal, WhereTheTerminalMarksPastesAPasteIsDroppedToItsClosingMark) {
    struct row {
        const char* name;
        typing typed;
        bool watch = false;
    };
    const row cases[] = {
        {"a key", {{"k"}}},
        {"a paste at once", {{notes}, 0, 0}},
        {"a paste in 32-byte pieces 1 ms apart", {pieces(notes, 32), 1, 0}},
        {"a paste in 32-byte pieces 50 ms apart", {pieces(notes, 32), 50, 0}},
        {"a paste in 64-byte pieces 25 ms apart", {pieces(notes, 64), 25, 0}},
        {"a paste byte by byte at 9,600 baud", {pieces(short_notes, 1), 1, 0}},
        {"a paste byte by byte at 2,400 baud", {pieces(short_notes, 1), 4, 0}},
        {"a paste whose rest comes after 300 ms, longer than the keyboard's quiet time",
         {pieces(notes, 120), 300, 0}},
        {"the watch: a paste with a q in it, in 32-byte pieces 50 ms apart",
         {pieces("a q in a paste, " + notes, 32), 50, 0}, true},
        {"the watch: a paste with a q in it, in 64-byte pieces 1 ms apart",
         {pieces("a q in a paste, " + notes, 64), 1, 0}, true},
        {"the watch: a paste with a q in it, byte by byte at 2,400 baud",
         {pieces("a q, " + short_notes, 1), 4, 0}, true},
    };
    pty_options marking;
    marking.answers = true;
    for (const row& c : cases)
        EXPECT_EQ(left_for_the_shell(c.watch ? watch_command() : statscreen_command(), c.typed,
                                     c.name, marking),
                  "")
            << c.name;
}

// Pastes are marked only while the screen waits for a key, and the mode is given back on every
// way out: a key, a signal, a fault, a stop (marked again once continued), the foreground going
// elsewhere (marked again once back). A run that fails never asks for it, nor asks the terminal.
TEST(Terminal, PastesAreMarkedOnlyWhileTheScreenWaits) {
    {
        scratch_dir dir;
        write_board(dir.path(), small_board(), true, false);  // no LASTON.DAT
        pty_options o;
        o.answers = true;
        pty_run run(program, dir.path(), o);
        EXPECT_EQ(exit_code(run.wait_exit()), 1);
        EXPECT_EQ(run.raw.find(seq::paste_marks_on), std::string::npos) << "marked without a wait";
        EXPECT_EQ(run.raw.find(seq::paste_marks_asked), std::string::npos) << "asked without a wait";
        expect_terminal_restored(run);
    }
    struct row {
        const char* name;
        int sig = 0;         // a signal that ends the run; else a key, after what the row does
        bool stop = false;   // stopped and continued first
        bool elsewhere = false;  // the foreground elsewhere and back first
    };
    const row cases[] = {
        {"a key"},
        {"SIGTERM", SIGTERM},
        {"SIGHUP", SIGHUP},
        {"a fault", SIGSEGV},
        {"a stop, continued", 0, true},
        {"the foreground elsewhere, and back", 0, false, true},
    };
    for (const row& c : cases)
        for (const screen_program& p : screen_programs()) {
            const std::string name = p.name + ", " + c.name;
            pty_options o;
            o.answers = true;
            o.job = true;
            o.args = p.args;
            pty_run run(p.exe, sample, o);
            ASSERT_TRUE(run.wait_painted()) << name;
            EXPECT_TRUE(run.screen.marks_pastes()) << name << ": not marked while waiting";
            EXPECT_EQ(count_of(run.raw, seq::paste_marks_asked), 1u) << name;
            if (c.stop) {
                run.signal(SIGTSTP);
                ASSERT_TRUE(run.wait_stopped()) << name;
                run.read_for(50);
                EXPECT_FALSE(run.screen.marks_pastes()) << name << ": marked while stopped";
                run.signal(SIGCONT);
                ASSERT_TRUE(run.wait_painted(2)) << name;
                EXPECT_TRUE(run.screen.marks_pastes()) << name << ": not marked again";
            }
            if (c.elsewhere) {
                run.leader_takes_foreground();
                run.signal(SIGWINCH);  // a wake
                ASSERT_TRUE(run.wait_stopped()) << name;
                run.read_for(50);
                EXPECT_FALSE(run.screen.marks_pastes()) << name << ": marked for the shell";
                run.leader_gives_foreground();
                ASSERT_TRUE(run.wait_painted(2)) << name;
                EXPECT_TRUE(run.screen.marks_pastes()) << name << ": not marked again";
            }
            // Asked once a run, however often the screen is taken again.
            EXPECT_EQ(count_of(run.raw, seq::paste_marks_asked), 1u) << name;
            if (c.sig != 0) {
                run.signal(c.sig);
                const int st = run.wait_exit();
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << name << ": " << st;
            } else {
                run.send("q");
                EXPECT_EQ(exit_code(run.wait_exit()), 0) << name;
            }
            expect_terminal_restored(run);
        }
}

// A terminal that doesn't know the question whether it marks pastes takes its last letter for
// text (as pyte does, and old consoles): the letter lands where the screen is cleared, and the
// screen it then shows is the program's, cell by cell.
TEST(Terminal, ATerminalThatDoesntKnowTheQuestionShowsNothingOfIt) {
    for (const screen_program& p : screen_programs()) {
        pty_options o;
        o.rows = 26;
        o.args = p.args;
        pty_run run(p.exe, sample, o);
        ASSERT_TRUE(run.wait_painted()) << p.name;
        run.read_for(200);
        const std::string_view raw = run.raw;
        const std::size_t asked = raw.find(seq::paste_marks_asked);
        ASSERT_NE(asked, std::string::npos) << p.name << ": never asked";
        EXPECT_EQ(count_of(raw, seq::paste_marks_asked), 1u) << p.name;
        vt naive(26, 80);
        naive.feed(raw.substr(0, asked));
        naive.feed("p");
        naive.feed(raw.substr(asked + seq::paste_marks_asked.size()));
        draw_expected(sample);
        expect_terminal_shows_model(naive);
        EXPECT_EQ(utf8(naive.text(1, 26, 8)), p.args.empty() ? std::string(8, ' ') : "Updated ") << p.name;
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << p.name;
    }
}

// The terminal's answer whether it marks pastes is never a key: statscreen still waits after it,
// also where it comes split across two reads, and one that comes after a key typed before the
// screen asked is taken on the way out, not left for the shell.
TEST(Terminal, TheTerminalsAnswerIsNoKey) {
    {
        pty_options o;
        o.answers = true;
        pty_run run(program, sample, o);
        ASSERT_TRUE(run.wait_painted());
        ASSERT_TRUE(run.wait_taken());
        ASSERT_TRUE(waits_for_nothing_but_a_key(run)) << "ended by the answer";
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
        EXPECT_EQ(run.paints(), 1);
    }
    // Split, the answer's second half sent once the first was read, well within the wait for the
    // rest of a sequence (tried again where the machine held the sender up longer).
    bool steady = false;
    for (int attempt = 0; attempt < 5 && !steady; ++attempt) {
        pty_run run(program, sample);
        ASSERT_TRUE(run.wait_painted());
        const auto t0 = std::chrono::steady_clock::now();
        run.send("\x1b[?2004;");
        ASSERT_TRUE(run.wait_taken());
        run.send("1$y");
        steady = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(25);
        ASSERT_TRUE(run.wait_taken());
        if (steady) {
            EXPECT_TRUE(waits_for_nothing_but_a_key(run)) << "ended by the answer split in two";
        }
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
    }
    EXPECT_TRUE(steady) << "never sent as asked";
    // A key typed before the screen came: the answer arrives after it.
    pty_options o;
    o.answers = true;
    o.rows = 30;
    pty_run run = pty_run::shell(cat("stty -echo; ", statscreen_command(),
                                     "; echo \"[status $?]\"; stty raw min 0 time 3; od -An -c; "
                                     "echo '[end]'"),
                                 sample, o);
    run.send("k");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    const auto s = run.raw.find("[status 0]"), e = run.raw.find("[end]");
    ASSERT_NE(s, std::string::npos) << run.raw;
    ASSERT_NE(e, std::string::npos) << run.raw;
    const std::string between = run.raw.substr(s + 10, e - s - 10);
    EXPECT_EQ(between.find_first_not_of("\r\n "), std::string::npos) << "left for the shell: " << between;
}

// An escape sequence whose rest comes in a read of its own, within the wait for it, is one key:
// the watch, which Esc ends, goes on (a cursor key is no key of its), and q still ends it. Tried
// again where the machine held the rest up longer than the wait.
TEST(Terminal, AnEscapeSequenceSplitAcrossReadsIsOneKey) {
    struct row {
        const char* name;
        const char* first;
        const char* rest;
    };
    const row cases[] = {
        {"Esc, then [A", "\x1b", "[A"},
        {"Esc [, then A", "\x1b[", "A"},
        {"Esc O, then P", "\x1bO", "P"},
        {"Esc [ 1 5, then ~", "\x1b[15", "~"},
    };
    for (const row& c : cases) {
        bool steady = false;
        for (int attempt = 0; attempt < 5 && !steady; ++attempt) {
            pty_options o;
            o.rows = 26;
            o.args = {"-C", sample.string()};
            pty_run run(watcher, sample, o);
            ASSERT_TRUE(run.wait_painted()) << c.name;
            const auto t0 = std::chrono::steady_clock::now();
            run.send(c.first);
            ASSERT_TRUE(run.wait_taken()) << c.name;
            run.send(c.rest);
            steady = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(25);
            ASSERT_TRUE(run.wait_taken()) << c.name;
            if (steady) {
                run.read_for(100);  // well past the wait for the rest of a sequence
                EXPECT_EQ(waitpid(run.pid(), nullptr, WNOHANG), 0) << c.name << ": taken as a lone Esc";
            }
            run.send("q");
            EXPECT_EQ(exit_code(run.wait_exit()), 0) << c.name;
        }
        EXPECT_TRUE(steady) << c.name << ": never sent as asked";
    }
}

// Each program paints the screen whole once as it starts, and nothing more while nothing changes.
TEST(Terminal, EachProgramPaintsWholeOnceAtTheStart) {
    for (const screen_program& p : screen_programs()) {
        pty_options o;
        o.rows = 26;
        o.args = p.args;
        pty_run run(p.exe, sample, o);
        ASSERT_TRUE(run.wait_painted()) << p.name;
        run.read_for(500);
        EXPECT_EQ(run.whole_paints(), 1) << p.name;
        EXPECT_EQ(run.paints(), 1) << p.name;
        EXPECT_EQ(count_of(run.raw, seq::clear_screen), 1u) << p.name;
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << p.name;
        EXPECT_EQ(run.whole_paints(), 1) << p.name << ", at its end";
    }
}

// A signal that ends a run, coming while the rest of a paste after the last key is read and
// dropped, ends the run by that signal there, the terminal given back.
TEST(Terminal, ASignalWhileThePastesRestIsDroppedEndsTheRunByItself) {
    pty_run run(program, sample);
    ASSERT_TRUE(run.wait_painted());
    run.send("q");
    // More of the paste, less than the quiet time apart, until the restore has arrived: the
    // rest is being dropped now.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (run.raw.find(seq::autowrap_on) == std::string::npos && std::chrono::steady_clock::now() < end) {
        run.send("x");
        run.read_for(20);
    }
    ASSERT_NE(run.raw.find(seq::autowrap_on), std::string::npos) << "no restore";
    run.signal(SIGTERM);
    run.send("x");
    const int st = run.wait_exit(3000);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "wait status " << st;
    EXPECT_TRUE(same_modes(run.modes_before, run.modes_after));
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
    const row cases[] = {{24, 0, 24, 80}, {0, 60, 25, 60}, {0, 0, 25, 80}, {1, 60, 1, 60}};  // one row is a size too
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
// The write calls a process has made, whether or not they wrote anything.
long long writes_tried(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("syscw: ", 0) == 0) return std::atoll(line.c_str() + 7);
    return -1;
}

TEST(Terminal, SignalsEndTheRunWhileAPaintIsBlocked) {
    // The output stopped from the start, or a terminal that stopped reading (filled by another
    // writer) while a repaint after a resize is on its way.
    for (const bool from_start : {true, false})
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
            const std::string name = std::string(strsignal(sig)) + (from_start ? ", output stopped" : ", not read");
            pty_options o;
            o.output_stopped = from_start;
            pty_run run(program, sample, o);
            if (from_start) {
                run.read_for(300);  // the paint is waiting for the terminal
                EXPECT_EQ(run.raw, "") << name;
            } else {
                ASSERT_TRUE(run.wait_painted()) << name;
                run.fill_terminal();
                // The repaint has tried to write, and waits for the terminal.
                const long long tried = writes_tried(run.pid());
                run.resize(24, 80);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                const auto waits = [&] {
                    const std::vector<std::string> call = waiting_in(run.pid());
                    return writes_tried(run.pid()) > tried && !call.empty() && call[0] == std::to_string(SYS_ppoll);
                };
                while (!waits() && std::chrono::steady_clock::now() < end) usleep(1000);
            }
            const auto t0 = std::chrono::steady_clock::now();
            run.signal(sig);
            const int st = run.wait_exit(3000);
            const auto took = std::chrono::steady_clock::now() - t0;
            ASSERT_NE(st, -1) << "a blocked paint held off " << name;
            EXPECT_LT(took, std::chrono::seconds(1)) << name;
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << name;
            EXPECT_TRUE(same_modes(run.modes_before, run.modes_after)) << name;
            // What was queued is dropped, so that the screen's modes are given back in its place
            // once the terminal takes output again.
            run.start_output();
            run.read_for(300);
            SCOPED_TRACE(name);
            expect_terminal_restored(run);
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

// A signal that the program's parent left blocked stays blocked while it waits: it never ends
// the run, and the run ends by its key as usual.
TEST(Terminal, ASignalBlockedAtStartStaysBlockedInTheWaits) {
    for (const screen_program& p : screen_programs()) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            pty_options o;
            o.blocked = {sig};
            o.args = p.args;
            pty_run run(p.exe, sample, o);
            ASSERT_TRUE(run.wait_painted()) << p.name << " " << strsignal(sig);
            // Sent before the key: were it open in the wait, it would end the run first.
            run.signal(sig);
            run.send("q");
            const int st = run.wait_exit();
            EXPECT_EQ(exit_code(st), 0) << p.name << " " << strsignal(sig) << ": wait status " << st;
            expect_terminal_restored(run);
        }
    }
}

// A closed terminal where the system's SIGHUP doesn't end the run (ignored, as under nohup, or
// blocked by the parent): the end of input ends it all the same, promptly, as a key would.
TEST(Terminal, AClosedTerminalEndsTheRunAlsoWhereSIGHUPCantEndIt) {
    for (const screen_program& p : screen_programs()) {
        struct row {
            const char* what;
            bool ignored;  // else blocked
        };
        for (const row& c : {row{"SIGHUP ignored", true}, row{"SIGHUP blocked", false}}) {
            pty_options o;
            o.args = {"-c", "trap '' HUP; exec " + p.command()};
            if (!c.ignored) {
                o.args = p.args;
                o.blocked = {SIGHUP};
            }
            pty_run run(c.ignored ? fs::path("/bin/sh") : p.exe, sample, o);
            ASSERT_TRUE(run.wait_painted()) << p.name << ", " << c.what;
            run.close_terminal();
            const int st = run.wait_exit(3000);
            ASSERT_NE(st, -1) << p.name << ", " << c.what << ": still running with its terminal gone";
            EXPECT_EQ(exit_code(st), 0) << p.name << ", " << c.what << ": wait status " << st;
        }
    }
}

// Started with its standard input closed, a program's first descriptor is the first file it
// opens (the board's RENEGADE.DAT, the watch's notifications): descriptor 0 is a descriptor like
// any other. The screen is the board's, and the watch follows a change.
TEST(Terminal, AClosedStandardInputIsNoMissingFile) {
    scratch_dir dir;
    fs::copy(sample, dir.path() / "board", fs::copy_options::recursive);
    const fs::path board = dir.path() / "board";
    for (const screen_program& p : screen_programs()) {
        const std::string args = p.args.empty() ? "" : cat(" -C '", board, "'");
        pty_run run = pty_run::shell(cat("exec '", p.exe, "'", args, " <&-"), board, 30, 80);
        ASSERT_TRUE(run.wait_painted()) << p.name;
        draw_expected(board);
        expect_terminal_shows_model(run.screen);
        if (!p.args.empty()) {
            write_file(board / "rg/data/LASTON.DAT", laston_bytes({{51877, "Brand New", "Here", "9600"}}));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (utf8(run.screen.text(35, 20, 43)) != "Brand New" && std::chrono::steady_clock::now() < end)
                run.read_for(20);
            draw_expected(board);
            expect_terminal_shows_model(run.screen);
            fs::remove_all(board);
            fs::copy(sample, board, fs::copy_options::recursive);
        }
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << p.name;
        expect_terminal_restored(run);
    }
}

// Waits until what arrived after position from holds what; answers where it starts.
std::size_t arrives(pty_run& run, std::string_view what, std::size_t from,
                    int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (run.raw.find(what, from) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        run.read_for(20);
    return run.raw.find(what, from);
}

// A command that echoes [tag]; what a terminal echoes of the command itself doesn't hold it.
std::string echo_tag(const std::string& tag) { return "echo '[" + tag + "'']'\r"; }
std::string tag(const std::string& t) { return "[" + t + "]"; }

// An interactive bash on the terminal, as a sysop has one: job control, its own modes kept and
// put back around each job, commands typed a line at a time.
struct bash_prompt {
    explicit bash_prompt(const fs::path& dir)
        : run(pty_run::shell(
              "HISTFILE= PS1='$ ' exec /bin/bash --norc --noprofile --noediting -i", dir)) {}
    pty_run run;
};

// A command that a script starts in the background, where it has no job control, shares the
// foreground's process group: it is still a background job, and takes nothing from the shell.
TEST(JobControl, ACommandAScriptStartsInTheBackgroundLeavesTheTerminalToTheShell) {
    for (const screen_program& p : screen_programs()) {
        bash_prompt sh(sample);
        ASSERT_NE(arrives(sh.run, "$ ", 0), std::string::npos) << sh.run.raw;
        const termios at_prompt = sh.run.modes();
        sh.run.send("sh -c '" + p.command() + " & sleep 1'\r");
        // Typed while the script runs, for the shell to read once it is back.
        sh.run.send(echo_tag("typed"));
        ASSERT_NE(arrives(sh.run, tag("typed"), 0), std::string::npos) << p.name << sh.run.raw;
        EXPECT_NE(sh.run.raw.find(p.name + ": no terminal: the screen is not shown"),
                  std::string::npos)
            << p.name << sh.run.raw;
        EXPECT_EQ(sh.run.paints(), 0) << p.name;
        EXPECT_TRUE(same_modes(at_prompt, sh.run.modes())) << p.name;
    }
}

// A background job of a job-control shell waits, stopped, until it is brought to the foreground,
// also where SIGTTOU is ignored or blocked (either would let it change the terminal's modes from
// the background); then it shows the screen and gives the terminal back as usual.
TEST(JobControl, ABackgroundJobTakesTheTerminalOnlyInTheForeground) {
    for (const char* prefix : {"", "trap '' TTOU; ",
                               "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTTOU)) "
                               "or die; exec @ARGV' "})
        for (const screen_program& p : screen_programs()) {
            const std::string name = prefix + p.name + " &";
            bash_prompt sh(sample);
            ASSERT_NE(arrives(sh.run, "$ ", 0), std::string::npos) << sh.run.raw;
            const termios at_prompt = sh.run.modes();
            sh.run.send(prefix + p.command() + " &\r");
            sh.run.send("while ! jobs -s | grep -q .; do sleep 0.05; done; " +
                        echo_tag("stopped"));
            std::size_t at = arrives(sh.run, tag("stopped"), 0);
            ASSERT_NE(at, std::string::npos) << name << sh.run.raw;
            EXPECT_EQ(sh.run.paints(), 0) << name;
            EXPECT_TRUE(same_modes(at_prompt, sh.run.modes())) << name;
            sh.run.send(echo_tag("shell"));
            ASSERT_NE(at = arrives(sh.run, tag("shell"), at), std::string::npos) << name;
            sh.run.send("fg\r");
            ASSERT_NE(at = arrives(sh.run, "\x1b[?25h", at), std::string::npos) << name;
            sh.run.read_for(100);
            draw_expected(sample);
            expect_terminal_shows_model(sh.run.screen);
            sh.run.send("q");
            ASSERT_NE(at = arrives(sh.run, "\x1b[?7h", at), std::string::npos) << name;
            ASSERT_NE(at = arrives(sh.run, "$ ", at), std::string::npos) << name;
            sh.run.send(echo_tag("after"));
            ASSERT_NE(arrives(sh.run, tag("after"), at), std::string::npos) << name;
            EXPECT_EQ(sh.run.paints(), 1) << name;
            EXPECT_TRUE(same_modes(at_prompt, sh.run.modes())) << name;
            EXPECT_TRUE(sh.run.screen.autowraps()) << name;
            EXPECT_TRUE(sh.run.screen.pen_is_default()) << name;
        }
}

// A child of the process parent, or -1.
pid_t child_of(pid_t parent) {
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        pid_t ppid = -1;
        rest >> state >> ppid;
        if (ppid == parent) return pid_t(std::atoi(e.path().filename().c_str()));
    }
    return -1;
}

// Whether a process has ended (gone, or a zombie nobody has reaped yet), within timeout_ms.
bool ends(pid_t pid, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line)) return true;
        const auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(10000);
    }
}

// The script that ran the program is killed: the shell takes its terminal back (its modes as it
// keeps them) and the program is left in the background with no way back to the foreground. At
// its next wake it lets go: the screen's modes given back without a cursor move, nothing more
// painted, nothing of the shell's input read or dropped; then it ends, as with no terminal.
TEST(JobControl, AJobWhoseScriptIsKilledLetsGoOfTheTerminal) {
    for (const screen_program& p : screen_programs()) {
        bash_prompt sh(sample);
        ASSERT_NE(arrives(sh.run, "$ ", 0), std::string::npos) << sh.run.raw;
        const termios at_prompt = sh.run.modes();
        sh.run.send("sh -c 'echo \"[script $$]\"; " + p.command() + "; :'\r");
        ASSERT_TRUE(sh.run.wait_painted()) << p.name << sh.run.raw;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(sh.run.raw, m, std::regex("\\[script ([0-9]+)\\]")));
        const pid_t script = pid_t(std::stoi(m[1]));
        const pid_t prog = child_of(script);
        ASSERT_GT(prog, 0) << p.name;
        // The paint has arrived whole (it ends by showing the cursor): what follows is after the kill.
        const std::size_t at_kill = sh.run.raw.size();
        kill(script, SIGKILL);
        const std::size_t killed = arrives(sh.run, "Killed", at_kill);
        ASSERT_NE(killed, std::string::npos) << p.name << sh.run.raw;
        ASSERT_NE(arrives(sh.run, "$ ", killed), std::string::npos) << p.name;
        sh.run.send(echo_tag("typed"));
        const std::size_t typed = arrives(sh.run, tag("typed"), killed);
        ASSERT_NE(typed, std::string::npos) << p.name << sh.run.raw.substr(killed);
        // The shell may have read its line before the program woke for it: a wake for sure.
        kill(prog, SIGWINCH);
        EXPECT_TRUE(ends(prog)) << p.name;
        ASSERT_NE(arrives(sh.run, "$ ", typed), std::string::npos) << p.name;
        // What the program wrote before it ended may still be on its way through the terminal:
        // waited for until each of the modes given back has come, then a moment for anything more.
        const std::string_view given_back[] = {seq::default_colours, seq::cursor_show,
                                               seq::autowrap_on, seq::paste_marks_off};
        for (std::string_view s : given_back) arrives(sh.run, s, at_kill);
        sh.run.read_for(100);
        EXPECT_EQ(sh.run.paints(), 1) << p.name;
        // After the kill, of the program's only what gives the screen's modes back: each of them.
        std::string after = sh.run.raw.substr(at_kill);
        for (std::string_view s : given_back) {
            int given = 0;
            for (auto at = after.find(s); at != std::string::npos; at = after.find(s), ++given)
                after.erase(at, s.size());
            EXPECT_GT(given, 0) << p.name << ": " << s.substr(1) << " not given back";
        }
        EXPECT_EQ(after.find('\x1b'), std::string::npos) << p.name << ": " << after;
        EXPECT_TRUE(same_modes(at_prompt, sh.run.modes())) << p.name;
        EXPECT_TRUE(sh.run.screen.autowraps()) << p.name;
        EXPECT_TRUE(sh.run.screen.pen_is_default()) << p.name;
        EXPECT_TRUE(sh.run.screen.cursor_visible()) << p.name;
    }
}

// A fault in a job whose foreground has gone elsewhere before the job noticed: where the terminal
// is still in the job's raw modes (nobody has set theirs), its handler gives the modes back as
// found; where the shell has set modes of its own, it leaves them. Either way the job ends by the
// fault.
TEST(JobControl, AFaultAfterTheForegroundWentElsewhereSetsOnlyItsOwnModesBack) {
    for (const screen_program& p : screen_programs())
        for (bool shell_sets_modes : {false, true}) {
            const std::string name = p.name + (shell_sets_modes ? ", the shell's modes set" : ", still raw");
            pty_options o;
            o.job = true;
            o.args = p.args;
            pty_run run(p.exe, sample, o);
            ASSERT_TRUE(run.wait_painted()) << name;
            run.leader_takes_foreground();
            termios shell = run.modes_before;
            shell.c_lflag &= ~tcflag_t(ECHO);  // neither the modes found nor the program's raw ones
            if (shell_sets_modes) run.set_modes(shell);
            run.signal(SIGSEGV);
            const int st = run.wait_exit(3000);
            ASSERT_NE(st, -1) << name;
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) << name << ": wait status " << st;
            EXPECT_TRUE(same_modes(run.modes(), shell_sets_modes ? shell : run.modes_before)) << name;
        }
}

// The job's shell makes itself the foreground while the job runs: at its next wake the job gives
// the modes back, reads and drops nothing of the shell's, and stops as a background job; brought
// back to the foreground it takes the terminal again and paints the screen whole.
// Where the shell has set modes of its own meanwhile, the job leaves them as they are.
TEST(JobControl, WhenTheForegroundGoesElsewhereTheJobLetsGoAndWaits) {
    for (const screen_program& p : screen_programs())
    for (bool shell_sets_modes : {false, true}) {
        pty_options o;
        o.job = true;
        o.args = p.args;
        pty_run run(p.exe, sample, o);
        ASSERT_TRUE(run.wait_painted()) << p.name;
        run.leader_takes_foreground();
        termios shell = run.modes_before;
        shell.c_lflag &= ~tcflag_t(ECHO);  // neither the modes found nor the program's raw ones
        if (shell_sets_modes) run.set_modes(shell);
        run.send("echo typed\r");
        ASSERT_TRUE(run.wait_stopped()) << p.name;
        run.read_for(100);
        EXPECT_TRUE(same_modes(shell_sets_modes ? shell : run.modes_before, run.modes()))
            << p.name << (shell_sets_modes ? ": the shell's modes not kept" : "");
        EXPECT_TRUE(run.screen.cursor_visible()) << p.name;
        EXPECT_TRUE(run.screen.pen_is_default()) << p.name;
        EXPECT_TRUE(run.screen.autowraps()) << p.name;
        // As typed: in the program's modes, or the shell's, which turn Enter into a line feed.
        EXPECT_EQ(run.leader_reads_line(), shell_sets_modes ? "echo typed\n" : "echo typed\r") << p.name;
        EXPECT_EQ(run.paints(), 1) << p.name;
        run.leader_gives_foreground();
        ASSERT_TRUE(run.wait_painted(2)) << p.name;
        EXPECT_EQ(run.paints(), 2) << p.name;
        vt fresh(25, 80);
        fresh.feed(std::string_view(run.raw).substr(run.raw.rfind("\x1b[?25l")));
        draw_expected(sample);
        expect_terminal_shows_model(fresh);
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << p.name;
        expect_terminal_restored(run);
    }
}

constexpr int fault_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS};

// A fault while the hand-back waits for a terminal that takes no output (before a stop, or at
// exit after q) still gives the modes back, and the run still ends by the fault.
TEST(Terminal, AFaultWhileTheHandBackWaitsForTheTerminalStillRestoresIt) {
    struct row {
        const char* name;
        bool stop;  // the hand-back before a stop; else the one at exit after q
    };
    for (const row& c : {row{"before a stop", true}, row{"at exit", false}})
        for (int sig : fault_signals) {
            pty_options o;
            o.job = true;
            pty_run run(program, sample, o);
            ASSERT_TRUE(run.wait_painted()) << c.name << " " << strsignal(sig);
            run.stop_output();
            if (c.stop)
                run.signal(SIGTSTP);
            else
                run.send("q");
            usleep(50000);  // the hand-back is waiting for the terminal now
            run.signal(sig);
            int st = run.wait_exit(1000);
            if (st == -1 && run.wait_stopped(0)) {
                run.signal(SIGCONT);  // a slow machine: the stop came first
                st = run.wait_exit();
            }
            ASSERT_NE(st, -1) << c.name << " " << strsignal(sig);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << c.name << " " << strsignal(sig);
            EXPECT_TRUE(same_modes(run.modes_before, run.modes_after))
                << "raw after " << strsignal(sig) << " " << c.name;
            run.start_output();
        }
}

// A stop while the terminal takes no output doesn't wait for it to flow again: the job stops,
// the modes given back; continued, it paints the screen whole, or, stopped on its way out after
// q, ends.
TEST(Terminal, AStopWhileTheTerminalTakesNoOutputStopsWithinASecond) {
    struct row {
        const char* name;
        bool from_start;  // the first paint blocked; else the output stopped after it
        bool at_exit;     // q typed before the stop
    };
    const row cases[] = {{"a paint blocked", true, false},
                         {"painted, then the output stopped", false, false},
                         {"q typed with the output stopped", false, true}};
    for (const row& c : cases) {
        pty_options o;
        o.job = true;
        o.output_stopped = c.from_start;
        pty_run run(program, sample, o);
        if (c.from_start) {
            run.read_for(300);
        } else {
            ASSERT_TRUE(run.wait_painted()) << c.name;
            run.stop_output();
        }
        if (c.at_exit) {
            run.send("q");
            run.read_for(200);  // the hand-back is waiting for the terminal now
        }
        const auto t0 = std::chrono::steady_clock::now();
        run.signal(SIGTSTP);
        ASSERT_TRUE(run.wait_stopped(1000)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << c.name;
        EXPECT_TRUE(same_modes(run.modes_before, run.modes())) << c.name;
        run.start_output();
        run.read_for(100);
        const int shown = int(count_of(run.raw, "\x1b[?25h"));
        run.signal(SIGCONT);
        if (!c.at_exit) {
            ASSERT_TRUE(run.wait_painted(shown + 1)) << c.name;
            vt fresh(25, 80);
            fresh.feed(std::string_view(run.raw).substr(run.raw.rfind("\x1b[?25l")));
            draw_expected(sample);
            expect_terminal_shows_model(fresh);
            run.send("q");
        }
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << c.name;
        expect_terminal_restored(run);
    }
}

// Faults at random instants of the start-up, many runs: before the handlers, before raw mode,
// the instant it is set and right after. The modes are always given back.
TEST(Terminal, AFaultAtAnyInstantOfTheStartNeverLeavesTheTerminalRaw) {
    std::mt19937 random(20261217);
    auto up_to = [&](int most) { return std::uniform_int_distribution(0, most)(random); };
    // The program's own handlers are what is tried: a sanitizer's, in force from before main
    // until they are installed, would report the fault instead (seconds, on a busy machine).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string own = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                            "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    setenv("ASAN_OPTIONS", own.c_str(), 1);
    for (int i = 0; i < 600; ++i) {
        const int sig = fault_signals[i % std::size(fault_signals)];
        pty_run run(program, sample);
        const bool once_raw = i % 2 == 0;
        if (once_raw) {
            // The moment the modes turn raw, or up to 10 us after.
            const auto clock = [] { return std::chrono::steady_clock::now(); };
            const auto end = clock() + std::chrono::seconds(3);
            while (same_modes(run.modes(), run.modes_before) && clock() < end) {
            }
            const auto spin = clock() + std::chrono::microseconds(i % 4 == 0 ? 0 : up_to(10));
            while (clock() < spin) {
            }
        } else {
            usleep(useconds_t(up_to(3000)));
        }
        run.signal(sig);
        const int st = run.wait_exit(3000);
        ASSERT_NE(st, -1) << i;
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << i << " " << strsignal(sig);
        ASSERT_TRUE(same_modes(run.modes_before, run.modes_after))
            << "raw after " << strsignal(sig) << " in run " << i;
    }
}

// A fault at each system call of the start-up, from the terminal's open to the first wait, one
// run each, the fault coming the moment the call returns: before the handlers, between two of
// them, before the restore is prepared, before raw mode, the instant it is set and after. The
// modes are always given back (never left raw, nor set to anything else), and the run ends by
// the fault.
TEST(Terminal, AFaultAtEachSystemCallOfTheStartNeverLeavesTheTerminalRaw) {
    // The program's own handlers are what is tried, not a sanitizer's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string own = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                            "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    setenv("ASAN_OPTIONS", own.c_str(), 1);
    for (const screen_program& p : screen_programs()) {
        int at = 0;
        for (;; ++at) {
            ASSERT_LT(at, 1000) << p.name << ": no wait after a thousand calls";
            const int sig = fault_signals[at % std::size(fault_signals)];
            pty_options o;
            o.args = p.args;
            o.fault_at = at;
            o.fault_signal = sig;
            pty_run run(p.exe, sample, o);
            const std::string name = p.name + ", " + strsignal(sig) + " at call " + std::to_string(at) +
                                     " (system call " + std::to_string(run.fault_call) + ")";
            if (!run.fault_sent) {
                // Past the start: the program waits for its key.
                ASSERT_TRUE(run.wait_painted()) << name;
                run.send("q");
                EXPECT_EQ(exit_code(run.wait_exit()), 0) << name;
                expect_terminal_restored(run);
                break;
            }
            const int st = run.wait_exit(5000);
            ASSERT_NE(st, -1) << name;
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << name << ": wait status " << st;
            ASSERT_TRUE(same_modes(run.modes_before, run.modes_after)) << name << ": the modes not as found";
        }
        EXPECT_GT(at, 20) << p.name << ": fewer calls than the start makes";
        RecordProperty(p.name + "_start_calls", at);
    }
}

// A paint blocked by a terminal that takes no more, cut short by a second resize, is redone
// whole as soon as the terminal takes output again: the screen is never left half-sent, maybe
// mid-sequence with the cursor hidden.
TEST(Terminal, APaintCutShortIsRedoneAsSoonAsOutputDrains) {
    struct row {
        const char* name;
        bool output_stopped;  // the output stopped from the start; else a terminal not read
    };
    const row cases[] = {{"output stopped", true}, {"a terminal that stopped reading", false}};
    for (const row& c : cases)
        for (const screen_program& p : screen_programs()) {
            const std::string name = p.name + ", " + c.name;
            pty_options o;
            o.output_stopped = c.output_stopped;
            o.args = p.args;
            pty_run run(p.exe, sample, o);
            if (c.output_stopped)
                run.read_for(300);
            else
                ASSERT_TRUE(run.wait_painted()) << name;
            // Two resizes a little apart: the first one's repaint can't get through, whole or
            // midway, and the second cuts it short.
            draw_expected(sample);
            int rows = 25;
            auto resize = [&] {
                rows = rows == 25 ? 24 : 25;
                run.resize(rows, 80);
                usleep(60000);
            };
            if (c.output_stopped) {
                resize();
            } else {
                // Filled by another writer, then a little read: the repaint gets partway through.
                run.fill_terminal();
                resize();
                run.read_some(2000);
                usleep(60000);
            }
            resize();
            run.start_output();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            auto whole = [&] {
                for (int y = 1; y <= rows; ++y)
                    for (int x = 1; x <= 80; ++x)
                        if (!shows(run.screen.cell(x, y), at(x, y))) return false;
                return run.screen.cursor_visible();
            };
            while (!whole() && std::chrono::steady_clock::now() < end) run.read_for(20);
            expect_terminal_shows_model(run.screen, rows);
            if (!c.output_stopped) {  // the paint cut midway reached the terminal
                EXPECT_EQ(run.whole_paints(), int(count_of(run.raw, seq::cursor_show)) + 1) << name;
            }
            EXPECT_TRUE(run.screen.cursor_visible()) << name;
            EXPECT_TRUE(run.raw.ends_with(seq::cursor_show)) << name;
            run.send("q");
            EXPECT_EQ(exit_code(run.wait_exit()), 0) << name;
            expect_terminal_restored(run);
        }
}

}  // namespace
