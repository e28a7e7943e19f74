// End to end on Windows: the Windows build's programs run under Wine on a pseudo-terminal, and
// what reached the terminal read back through libvterm, as the Linux tests read theirs.
//
// How Wine shows a Windows console on a Unix terminal (Wine 8, as Debian ships it), as found out
// for these tests:
// - Started on a terminal, a program gets a console whose screen buffer has the terminal's size
//   at the start, window and buffer alike. A conhost.exe of Wine's draws every change of the
//   buffer's cells onto the terminal as escape sequences: cursor moves, ESC [ K, the cursor
//   hidden and shown around each update, and colours as SGR 30-37/90-97 and 40-47/100-107, so an
//   attribute's bit 7 arrives as a bright background. The console's own colours (a black
//   background, a light grey foreground) are drawn as the terminal's defaults. Buffer row n is
//   drawn on terminal row n + 1, wherever the window stands in the buffer.
// - Characters go out in the locale's character set: UTF-8 only under a UTF-8 locale (wine-run
//   sets one), '?' otherwise. The cursor is moved with the next change of cells, not on its own.
// - It puts the terminal in a raw mode of its own (no echo, no line editing, no CR to LF) but
//   keeps ISIG, gives the modes back when the last program leaves, and turns the bytes typed into
//   console key events: ESC [ A is VK_UP with scan code 72, ESC [ 23 ~ is VK_F11 with scan code
//   87, ESC x is x with LEFT_ALT_PRESSED, a UTF-8 character comes with no virtual key at all. A
//   lone ESC is held until more comes, so the Esc key can't be typed alone.
// - Ctrl+C never arrives as a byte: the terminal makes it SIGINT, which Wine turns into
//   CTRL_C_EVENT for the process's control handlers, whatever the console's input mode. Nothing
//   on a terminal makes Ctrl+Break, and GenerateConsoleCtrlEvent fails on such a console:
//   console_probe.exe delivers control events as Windows does, by a thread in CtrlRoutine.
// - A resize of the terminal is not followed (the buffer keeps its size); a program that resizes
//   the buffer is drawn at the new size and sends WINDOW_BUFFER_SIZE_EVENT, which is how the
//   tests resize (console_probe.exe runs the program in its own console).
// - Without a terminal (from a pipe, under setsid) a program has no console at all. When the
//   terminal goes away, the kernel's SIGHUP ends Wine at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testing/e2e_support.h"
#include "testing/command.h"

namespace {

// The Windows build driven here, and its Wine.
fs::path windows_build() {
    const char* b = std::getenv("STATSCREEN_WINDOWS_BUILD");
    return b ? fs::path(b) : fs::path();
}
fs::path wine_run() { return windows_build() / "wine-run"; }
fs::path exe(const char* name) { return windows_build() / name; }

// A Linux path as Wine's drive Z: (the root) names it.
std::string windows_path(const fs::path& p) {
    std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The sample board's data path is C:\RG\DATA\: its folder stands there on the prefix's drive C:.
void put_sample_on_drive_c() {
    const fs::path rg = windows_build() / "wineprefix/drive_c/RG";
    std::error_code ec;
    if (fs::read_symlink(rg, ec) == sample / "rg") return;
    // Made beside it and renamed over it: tests that run at once all see it whole.
    const fs::path tmp = rg.string() + "." + std::to_string(getpid());
    fs::remove(tmp, ec);
    fs::create_directory_symlink(sample / "rg", tmp);
    fs::rename(tmp, rg);
}

pty_options options(const char* program, std::vector<std::string> args = {}, int rows = 25,
                    int cols = 80) {
    pty_options o;
    o.rows = rows;
    o.cols = cols;
    o.args = {exe(program).string()};
    for (std::string& a : args) o.args.push_back(std::move(a));
    return o;
}

// Whether a terminal's cell shows the model's cell as Wine draws it: its glyph, its background
// and, unless it is blank, its foreground. Wine draws the console's default colours, a black
// background and a light grey foreground, as the terminal's own, and bit 7 of the attribute (no
// blink on a console) as a bright background.
bool wine_shows(const vt_cell& s, const console::cell& m) {
    const int fg = m.attr & 15, bg = (m.attr >> 4) & 7;
    const bool bright_bg = m.attr & 0x80;
    const bool blank = m.ch == 0 || m.ch == ' ' || m.ch == 255;
    if (s.ch != glyph(m.ch) || s.blink || s.bold) return false;
    if (bright_bg ? s.bg != -2 : !(s.bg == bg || (bg == 0 && s.bg == -1))) return false;
    return blank || s.fg == fg || (fg == 7 && s.fg == -1);
}

// Whether the terminal's rows 1 to rows show the console model's cells.
bool shows_model(const vt& term, int rows = 25, int cols = 80) {
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x)
            if (!wine_shows(term.cell(x, y), at(x, y))) return false;
    return true;
}

// The first cell that differs, for a failure's message.
std::string first_difference(const vt& term, int rows = 25, int cols = 80) {
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x) {
            const vt_cell c = term.cell(x, y);
            if (wine_shows(c, at(x, y))) continue;
            std::ostringstream s;
            s << "cell (" << x << ", " << y << "): U+" << std::hex << unsigned(c.ch) << std::dec
              << " fg " << c.fg << " bg " << c.bg << ", expected U+" << std::hex
              << unsigned(glyph(at(x, y).ch)) << std::dec << " attr " << int(at(x, y).attr)
              << "\n  row: " << utf8(term.text(1, y, cols));
            return s.str();
        }
    return "none";
}

::testing::AssertionResult wait_for_model(pty_run& run, int rows = 25, int cols = 80) {
    if (wait_until(run, [&] { return shows_model(run.screen, rows, cols); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << first_difference(run.screen, rows, cols);
}

// The console's state before and after, as console_probe.exe reports it.
std::map<std::string, long long> read_report(const fs::path& p) {
    std::map<std::string, long long> r;
    std::ifstream in(p);
    std::string key;
    long long value;
    while (in >> key >> value) r[key] = value;
    return r;
}

void expect_console_restored(const std::map<std::string, long long>& r) {
    ASSERT_FALSE(r.empty()) << "no report";
    for (const char* what : {"in_mode", "out_mode", "cp", "output_cp", "cursor_visible", "cursor_size"})
        EXPECT_EQ(r.at(std::string("after.") + what), r.at(std::string("before.") + what)) << what;
}

// A scratch directory with a short name, for data paths (40 characters at most) that name it.
class short_scratch {
public:
    short_scratch() {
        char name[] = "/tmp/sw-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~short_scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The small board with the data path given (and the board's name, where one is given).
board_files board_with(const std::string& datapath, const char* bbsname = nullptr) {
    board_files b = small_board();
    renegade_data status;
    std::memcpy(&status, b.config.data(), sizeof status);
    set_text(status.datapath, datapath.c_str());
    if (bbsname) set_text(status.bbsname, bbsname);
    b.config.clear();
    append_bytes(b.config, status);
    return b;
}

// A board in dir whose data path BBS\DATA\ leads, from there, to where write_board puts its files.
board_files relative_board(const char* bbsname = nullptr) { return board_with("BBS\\DATA\\", bbsname); }

// The time a JSON document was made, and the document without it: the one thing in it that two
// runs can't share.
std::string made_of(std::string& document) {
    const std::string key = "\"made\": \"";
    const std::size_t at = document.find(key);
    if (at == std::string::npos) return "";
    const std::size_t end = document.find('"', at + key.size());
    const std::string made = document.substr(at + key.size(), end - at - key.size());
    document.replace(at + key.size(), made.size(), "TIME");
    return made;
}

class Wine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(windows_build().empty()) << "STATSCREEN_WINDOWS_BUILD names no build";
        put_sample_on_drive_c();
    }
};

TEST_F(Wine, TheSampleBoardCellByCell) {
    pty_run run(wine_run(), sample, options("statscreen.exe"));
    draw_expected(sample);
    ASSERT_TRUE(wait_for_model(run)) << utf8(run.screen.text(1, 1, 80));
    expect_sample_landmarks(run.screen);
    // The cursor stands at the console's, and shows.
    EXPECT_EQ(run.screen.cursor_x(), console::con.x);
    EXPECT_EQ(run.screen.cursor_y(), console::con.y);
    EXPECT_TRUE(run.screen.cursor_visible());
    run.send("x");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_TRUE(same_modes(run.modes_before, run.modes_after));
}

TEST_F(Wine, AfterSuccessTheShellGoesOnBelowTheScreen) {
    pty_run run(wine_run(), sample, options("statscreen.exe", {}, 30, 100));
    draw_expected(sample);
    ASSERT_TRUE(wait_for_model(run));
    run.send("\r");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(run.screen.cursor_y(), 26);
    EXPECT_EQ(run.screen.cursor_x(), 1);
    EXPECT_TRUE(shows_model(run.screen));
    EXPECT_EQ(run.screen.cell(81, 3).bg, -1);  // beyond the screen: the console's own colours
}

// Each key ends statscreen's wait with status 0: Ctrl+C too, which is a key, not an interrupt.
TEST_F(Wine, KeysEndTheWait) {
    struct row {
        const char* name;
        const char* bytes;
    };
    // (A lone Esc can't be typed here: Wine waits for the rest of a sequence that never comes.)
    const row cases[] = {{"a letter", "k"},  {"cursor up", "\x1b[A"},           {"F11", "\x1b[23~"},
                         {"Ctrl+C", "\x03"}, {"an accented letter", "\xc3\xa9"}, {"Alt+X", "\x1bx"}};
    for (const row& c : cases) {
        pty_run run(wine_run(), sample, options("statscreen.exe"));
        ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(25, 25, 26)) == "┘└"; }))
            << c.name;
        run.send(c.bytes);
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << c.name;
    }
}

TEST_F(Wine, KeysTypedBeforeTheWaitAreKept) {
    pty_run run(wine_run(), sample, options("statscreen.exe"));
    run.send("k");  // at once, before the program has started
    EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
}

// The watch quits on q, Esc and Ctrl+C only: an arrow or a function key, which a terminal sends
// as sequences that begin with Esc, arrive as the keys they are.
TEST_F(Wine, TheWatchTellsKeysApart) {
    for (const char* quit : {"q", "\x03"}) {
        pty_run run(wine_run(), sample, options("statscreen-watch.exe", {}, 26, 80));
        ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(1, 26, 7)) == "Updated"; }));
        for (const char* other : {"x", "\x1b[A", "\x1b[23~", "\x1bOP", "\x1b[6~"}) run.send(other);
        run.read_for(1000);
        EXPECT_EQ(run.wait_exit(10), -1) << "a key that isn't q, Esc or Ctrl+C ended the watch";
        run.send(quit);
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
        EXPECT_EQ(utf8(run.screen.text(1, 26, 7)), "       ");  // the status line erased
    }
}

// A terminal that goes away takes Wine with it at once (by SIGHUP, as on Linux): nothing hangs.
TEST_F(Wine, AClosedTerminalEndsTheRunPromptly) {
    pty_run run(wine_run(), sample, options("statscreen-watch.exe"));
    ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(25, 25, 26)) == "┘└"; }));
    run.close_terminal();
    const int st = run.wait_exit(5000);
    ASSERT_NE(st, -1) << "still running with its terminal gone";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP);
}

// The data path as the board wrote it: a drive letter, another case than on disk, code page 437
// names (Ä is the byte 142), a path relative to the board's folder.
TEST_F(Wine, DataPathsAsWindowsFindsThem) {
    short_scratch dir;
    const fs::path data = dir.path() / "BBS" / "DÄTA";
    const std::string cases[] = {
        "BBS\\D\x8eTA\\",
        "bbs\\d\x84ta\\",
        windows_path(dir.path()) + "\\BBS\\D\x8eTA\\",
    };
    for (const std::string& datapath : cases) {
        ASSERT_LE(datapath.size(), 40u) << datapath;
        board_files b = board_with(datapath);
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        write_file(data / "HISTORY.DAT", b.history);
        write_file(data / "LASTON.DAT", b.laston);
        // The same screen the Linux driver draws from the same files, found its own way.
        ASSERT_EQ(draw_expected(dir.path()), nullptr) << datapath;
        pty_run run(wine_run(), dir.path(), options("statscreen.exe"));
        EXPECT_TRUE(wait_for_model(run)) << datapath << "\n" << utf8(run.screen.text(1, 26, 80));
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << datapath;
    }
}

class WineFailures : public Wine {
protected:
    scratch_dir dir;
};

// Started on a terminal, a program is alone on its console, as one started from Explorer is (a
// double-click): a failure asks for a key on row y, and waits for it, before the window would
// close. The key is sent and the run ends.
const std::string held = "Press any key to close this window.";
void answer_the_prompt(pty_run& run, int y) {
    ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(1, y, int(held.size()))) == held; }))
        << utf8(run.screen.text(1, y, 80));
    run.read_for(500);
    ASSERT_EQ(run.wait_exit(10), -1) << "ended without waiting for the key it asked for";
    run.send("x");
}

TEST_F(WineFailures, NoConfigurationFile) {
    pty_run run(wine_run(), dir.path(), options("statscreen.exe"));
    answer_the_prompt(run, 2);
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    EXPECT_EQ(utf8(run.screen.text(1, 1, 28)), "Could not open RENEGADE.DAT ");
    // Cleared: blanks in the console's own colours.
    for (int y = 3; y <= 25; ++y) EXPECT_EQ(utf8(run.screen.text(1, y, 80)), std::string(80, ' ')) << y;
}

// Alone on its console, each program that ends with a failure asks for a key (a window of its
// own would close on the message); sharing it with a command prompt (console_probe.exe here, as
// cmd.exe would), it ends at once, as it ends with success either way.
TEST_F(WineFailures, AFailureInAWindowOfItsOwnWaitsForAKey) {
    struct row {
        const char* exe;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const row cases[] = {
        {"statscreen.exe", {}, 1, "Could not open RENEGADE.DAT"},
        {"statscreen-watch.exe", {"-C", "nowhere"}, 1, "statscreen-watch: cannot use the board in nowhere"},
        {"statscreen-export.exe", {"ans"}, 1, "statscreen-export: could not open RENEGADE.DAT"},
        {"statscreen-export.exe", {"--rows", "23"}, 2, "statscreen-export: --rows takes 24 or 25"},
        {"statscreen-watch.exe", {"stray"}, 2, "statscreen-watch: takes no arguments"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.exe + std::string(" ") + (c.args.empty() ? "" : c.args[0]));
        {
            pty_run run(wine_run(), dir.path(), options(c.exe, c.args, 30));
            int y = 0;
            ASSERT_TRUE(wait_until(run, [&] {
                for (y = 1; y <= 30; ++y)
                    if (utf8(run.screen.text(1, y, int(held.size()))) == held) return true;
                return false;
            })) << run.raw;
            EXPECT_NE(run.raw.find(c.message), std::string::npos);  // above it
            answer_the_prompt(run, y);
            EXPECT_EQ(exit_code(run.wait_exit()), c.status);
        }
        {
            fs::remove(dir.path() / "report");
            pty_options o;
            o.rows = 30;
            o.args = {exe("console_probe.exe").string(), windows_path(dir.path() / "report"), "--", exe(c.exe).string()};
            o.args.insert(o.args.end(), c.args.begin(), c.args.end());
            pty_run run(wine_run(), dir.path(), o);
            EXPECT_EQ(exit_code(run.wait_exit(30000)), c.status);
            EXPECT_NE(run.raw.find(c.message), std::string::npos);
            EXPECT_EQ(run.raw.find(held), std::string::npos);
        }
    }
    // Ended with success alone on its console: nothing asked.
    pty_run run(wine_run(), dir.path(), options("statscreen-export.exe", {"-C", windows_path(sample), "json", "NUL"}, 30));
    EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
    EXPECT_EQ(run.raw.find(held), std::string::npos);
}

// The message starts on column 1 of the line below the screen, which stays painted above it,
// whether standard output is the console or a file.
TEST_F(WineFailures, TheMessageStartsBelowTheScreen) {
    struct row {
        const char* message;
        bool history, laston;
    };
    const row cases[] = {{"Could not open HISTORY.DAT", false, true},
                         {"Could not open LASTON.DAT", true, false}};
    for (const row& c : cases) {
        fs::remove_all(dir.path() / "bbs");
        board_files b = relative_board();  // where write_board puts them, from here
        write_board(dir.path(), b, c.history, c.laston);
        draw_expected(dir.path());
        {
            pty_run run(wine_run(), dir.path(), options("statscreen.exe", {}, 30, 80));
            answer_the_prompt(run, 27);  // alone on its console: the key asked for below
            EXPECT_EQ(exit_code(run.wait_exit()), 1) << c.message;
            EXPECT_TRUE(shows_model(run.screen)) << c.message;
            EXPECT_EQ(utf8(run.screen.text(1, 26, 30)),
                      c.message + std::string(30 - std::strlen(c.message), ' '));
            EXPECT_EQ(run.screen.cursor_y(), 27) << c.message;
        }
        {
            pty_options o = options("statscreen.exe", {}, 30, 80);
            o.stdout_file = dir.path() / "log";
            pty_run run(wine_run(), dir.path(), o);
            answer_the_prompt(run, 26);  // where the message would have stood
            EXPECT_EQ(exit_code(run.wait_exit()), 1) << c.message;
            EXPECT_EQ(read_file(dir.path() / "log"), std::string(c.message) + "\r\n");
            EXPECT_EQ(run.raw.find("Could not"), std::string::npos);
            EXPECT_TRUE(shows_model(run.screen)) << c.message;
            EXPECT_EQ(run.screen.cursor_y(), 26) << c.message;
        }
    }
}

// Started without a console (detached, from a pipe): one line on standard error, and the exit
// status still tells whether the files open.
TEST_F(WineFailures, WithoutAConsoleNothingIsDrawnAndNothingWaits) {
    board_files b = relative_board();
    write_board(dir.path(), b);
    command_result r = run_command({wine_run().string(), exe("statscreen.exe").string()}, dir.path());
    EXPECT_EQ(exit_code(r.status), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "statscreen: no console: the screen is not shown\r\n");
    fs::remove(dir.path() / "bbs/data/LASTON.DAT");
    r = run_command({wine_run().string(), exe("statscreen.exe").string()}, dir.path());
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.out, "Could not open LASTON.DAT\r\n");
    r = run_command({wine_run().string(), exe("statscreen-watch.exe").string()}, dir.path());
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err, "statscreen-watch: no console: the screen is not shown\r\n");
}

TEST_F(WineFailures, ACallersTextNeverReachesTheTerminalAsControls) {
    board_files b = relative_board();
    std::string every;  // the codes that fill cells: all but NUL and the console's 7, 8, 10, 13
    for (int c = 1; c < 32; ++c)
        if (c != 7 && c != 8 && c != 10 && c != 13) every += char(c);
    every += '\x7f';
    b.laston = laston_bytes({{1, "\x1b]0;pwned\x1b\\\x1b[2J", every.substr(0, 22), "\x1b[H"},
                             {2, every.substr(22), "\x9b" "31m", "\x1b" "c"}});
    write_board(dir.path(), b);
    draw_expected(dir.path());
    pty_run run(wine_run(), dir.path(), options("statscreen.exe"));
    ASSERT_TRUE(wait_for_model(run));
    EXPECT_EQ(run.screen.cell(35, 20).ch, U'←');  // the escape byte as its glyph
    EXPECT_EQ(run.screen.title(), "");
    EXPECT_EQ(run.raw.find("\x1b]"), std::string::npos);
    EXPECT_EQ(run.raw.find("\x1b" "c"), std::string::npos);
    EXPECT_EQ(run.raw.find("\x9b"), std::string::npos);
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

// console_probe.exe runs the program in its console, from a state of its own (line input, echo,
// processed input, code page 850, the cursor hidden), and reports the state it finds after.
class WineConsole : public Wine {
protected:
    pty_options probe(std::vector<std::string> probe_args, const char* program, int rows = 30) {
        pty_options o;
        o.rows = rows;
        o.args = {exe("console_probe.exe").string(), windows_path(dir.path() / "report")};
        for (std::string& a : probe_args) o.args.push_back(std::move(a));
        o.args.push_back("--");
        o.args.push_back(exe(program).string());
        return o;
    }
    std::map<std::string, long long> report() { return read_report(dir.path() / "report"); }
    scratch_dir dir;
};

TEST_F(WineConsole, ModesCodePageAndCursorAreGivenBack) {
    pty_run run(wine_run(), sample, probe({}, "statscreen.exe"));
    draw_expected(sample);
    ASSERT_TRUE(wait_for_model(run));
    EXPECT_TRUE(run.screen.cursor_visible());  // shown while the screen is up
    run.send("x");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    const auto r = report();
    expect_console_restored(r);
    EXPECT_EQ(r.at("before.cursor_visible"), 0);
    EXPECT_EQ(r.at("before.output_cp"), 850);
    EXPECT_EQ(r.at("after.cursor_y"), 25);  // row 26, the line below the screen
    EXPECT_EQ(r.at("after.cursor_x"), 0);
    EXPECT_FALSE(run.screen.cursor_visible());  // hidden again, as the probe had it
}

// Ctrl+Break, the window closing and logoff give the console back as found, with the cursor
// below the screen, and end the run as the system ends a process by a control event.
TEST_F(WineConsole, ControlEventsGiveTheConsoleBackAndEndTheRun) {
    for (const char* program : {"statscreen.exe", "statscreen-watch.exe"})
        for (const char* event : {"break", "close", "logoff"}) {
            const std::string what = std::string(program) + " " + event;
            fs::remove(dir.path() / "report");
            pty_run run(wine_run(), sample, probe({"--when", "StatScreen", "--control", event}, program));
            const int st = run.wait_exit(30000);
            const auto r = report();
            ASSERT_EQ(r.count("acted"), 1u) << what;
            EXPECT_EQ(r.at("acted"), 1) << what;
            EXPECT_EQ(r.at("exit"), 0xC000013A) << what;  // STATUS_CONTROL_C_EXIT
            EXPECT_EQ(exit_code(st), 0x3A) << what;
            expect_console_restored(r);
            EXPECT_EQ(r.at("after.cursor_y"), 25) << what;
            EXPECT_EQ(utf8(run.screen.text(1, 26, 7)), "       ") << what;  // no status line left
        }
}

// The screen stands at the window's top-left, wherever the window sits in a taller buffer.
// (Wine draws buffer row n on terminal row n + 1, whatever the window: so a tall terminal.)
TEST_F(WineConsole, TheScreenStandsWhereTheWindowIs) {
    pty_run run(wine_run(), sample, probe({"--window", "40"}, "statscreen.exe", 70));
    draw_expected(sample);
    const auto shown_at_row_41 = [&] {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                if (!wine_shows(run.screen.cell(x, y + 40), at(x, y))) return false;
        return true;
    };
    ASSERT_TRUE(wait_until(run, shown_at_row_41));
    EXPECT_EQ(utf8(run.screen.text(1, 1, 10)), "          ");
    run.send("x");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    const auto r = report();
    expect_console_restored(r);
    EXPECT_EQ(r.at("before.window_top"), 40);
    EXPECT_EQ(r.at("after.cursor_y"), 40 + 25);
}

// A smaller buffer shows what fits and nothing scrolls; when it grows, the screen is painted
// whole at the new size.
TEST_F(WineConsole, AResizeRepaintsWhole) {
    pty_run small(wine_run(), sample, options("statscreen.exe", {}, 20, 60));
    draw_expected(sample);
    ASSERT_TRUE(wait_for_model(small, 20, 60));
    EXPECT_EQ(utf8(small.screen.text(1, 1, 20)), "     StatScreen 1.1 ");  // row 1 is still the title
    EXPECT_LE(small.screen.cursor_y(), 20);
    small.send(" ");
    EXPECT_EQ(exit_code(small.wait_exit()), 0);

    pty_run run(wine_run(), sample, probe({"--when", "StatScreen", "--resize", "40", "15"},
                                          "statscreen-watch.exe", 26));
    ASSERT_TRUE(wait_until(run, [&] {
        return shows_model(run.screen, 15, 40) && run.screen.cell(41, 1).ch == U' ' &&
               run.screen.cell(41, 2).bg == -1;
    })) << "not repainted at 40 x 15";
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(report().at("acted"), 1);
}

// In a window of 25 rows the watch's status line would be hidden below it: the window grows one
// row for the watch's run, where the console lets it (here a buffer of 25 rows too), and is 25
// rows again after. statscreen, with no status line, leaves the window as it is.
TEST_F(WineConsole, AWindowOf25RowsGrowsForTheWatchsStatusLine) {
    struct row {
        const char* program;
        const char* when;
        int rows_during;
    };
    const row cases[] = {{"statscreen-watch.exe", "Updated", 26}, {"statscreen.exe", "StatScreen", 25}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.program);
        fs::remove(dir.path() / "report");
        pty_run run(wine_run(), sample, probe({"--rows", "25", "--when", c.when}, c.program));
        draw_expected(sample);
        ASSERT_TRUE(wait_for_model(run));
        if (c.rows_during == 26) {
            ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(1, 26, 7)) == "Updated"; }));
        }
        run.read_for(500);  // the probe's look at the console, every 10 ms
        run.send(c.rows_during == 26 ? "q" : "x");
        EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
        const auto r = report();
        ASSERT_EQ(r.count("acted"), 1u);
        EXPECT_EQ(r.at("acted"), 1);
        EXPECT_EQ(r.at("before.window_rows"), 25);
        EXPECT_EQ(r.at("before.buffer_rows"), 25);
        EXPECT_EQ(r.at("during.window_rows"), c.rows_during);
        EXPECT_EQ(r.at("after.window_rows"), 25);
        EXPECT_EQ(r.at("after.buffer_rows"), 25);
        expect_console_restored(r);
    }
}

// The watch repaints what changed when the board's files have been quiet for a moment.
TEST_F(WineConsole, TheWatchFollowsTheBoard) {
    board_files b = relative_board();
    write_board(dir.path(), b);
    pty_options o = options("statscreen-watch.exe", {"-C", windows_path(dir.path())}, 26, 80);
    pty_run run(wine_run(), sample, o);
    draw_expected(dir.path());
    ASSERT_TRUE(wait_for_model(run));
    b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
    write_file(dir.path() / "bbs/data/LASTON.DAT", b.laston);
    draw_expected(dir.path());
    EXPECT_TRUE(wait_for_model(run)) << utf8(run.screen.text(27, 19, 77));
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

// The rest of a paste after the key that ends the run is dropped: nothing of it is left in the
// console's input for the shell to read.
TEST_F(WineConsole, TheRestOfAPasteNeverReachesTheShell) {
    struct row {
        const char* program;
        const char* when;  // what the console shows once the program waits
        const char* keys;  // the ending key, and the rest
    };
    const row cases[] = {{"statscreen.exe", "StatScreen", "xdir\r"},
                         {"statscreen-watch.exe", "Updated", "qdel *.*\r"}};
    for (const row& c : cases) {
        fs::remove(dir.path() / "report");
        pty_run run(wine_run(), sample, probe({}, c.program));
        ASSERT_TRUE(wait_until(run, [&] { return run.raw.find(c.when) != std::string::npos; })) << c.program;
        if (std::strcmp(c.program, "statscreen.exe") == 0) {
            draw_expected(sample);
            ASSERT_TRUE(wait_for_model(run)) << c.program;
        }
        run.send(c.keys);
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << c.program;
        const auto r = report();
        ASSERT_EQ(r.count("after.keys_pending"), 1u) << c.program;
        EXPECT_EQ(r.at("after.keys_pending"), 0) << c.program;
    }
}

// The watch shows the board its path names now: a board moved away is lost, and the one put in
// its place (a restore) is found and shown.
TEST_F(WineConsole, TheWatchFollowsTheBoardsPath) {
    const fs::path board = dir.path() / "RG";
    write_board(board, relative_board());
    pty_run run(wine_run(), dir.path(),
                options("statscreen-watch.exe", {"-C", windows_path(board)}, 26, 80));
    draw_expected(board);
    ASSERT_TRUE(wait_for_model(run));
    fs::rename(board, dir.path() / "RG.OLD");
    ASSERT_TRUE(wait_until(run, [&] {
        return utf8(run.screen.text(1, 1, 27)) == "Could not open RENEGADE.DAT";
    })) << utf8(run.screen.text(1, 1, 80));
    board_files restored = relative_board();
    restored.laston = laston_bytes({{301, "Restored Caller", "Backup", "14400"}});
    write_board(dir.path() / "NEW", restored);
    fs::rename(dir.path() / "NEW", board);
    draw_expected(board);
    EXPECT_TRUE(wait_for_model(run)) << utf8(run.screen.text(27, 19, 77));
    EXPECT_EQ(utf8(run.screen.text(1, 26, 7)), "Updated");
    // The old board's files are no longer the ones watched.
    write_file(dir.path() / "RG.OLD/bbs/data/LASTON.DAT", laston_bytes({{302, "Old Caller", "Gone", "300"}}));
    run.read_for(1000);
    EXPECT_TRUE(shows_model(run.screen));
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

// statscreen-export -f writes its output again when the board changes, and ends with status 0 at
// Ctrl+C, Ctrl+Break or the console window closing, between writes: the last file whole.
TEST_F(WineConsole, TheExportFollowsTheBoardUntilItIsEnded) {
    const fs::path board = dir.path() / "board";
    board_files b = relative_board();
    write_board(board, b);
    const fs::path output = dir.path() / "stats.txt";
    const fs::path linux_export = STATSCREEN_EXPORT_BIN;
    auto linux_bytes = [&] { return run_command({linux_export.string(), "utf8"}, board).out; };
    const std::vector<std::string> follow = {exe("statscreen-export.exe").string(), "-f", "-C",
                                             windows_path(board), "utf8", windows_path(output)};
    {
        pty_options o;
        o.args = follow;
        pty_run run(wine_run(), dir.path(), o);
        ASSERT_TRUE(wait_until(run, [&] { return fs::exists(output) && read_file(output) == linux_bytes(); }));
        b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
        write_file(board / "bbs/data/LASTON.DAT", b.laston);
        EXPECT_TRUE(wait_until(run, [&] { return read_file(output) == linux_bytes(); }))
            << read_file(output);
        run.send("\x03");  // the terminal's interrupt: Ctrl+C
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
    }
    for (const char* event : {"break", "close"}) {
        fs::remove(output);
        fs::remove(dir.path() / "report");
        pty_options o;
        o.rows = 30;
        o.args = {exe("console_probe.exe").string(), windows_path(dir.path() / "report"), "--file",
                  windows_path(output), "--control", event, "--"};
        o.args.insert(o.args.end(), follow.begin(), follow.end());
        pty_run run(wine_run(), dir.path(), o);
        EXPECT_EQ(exit_code(run.wait_exit(30000)), 0) << event;
        const auto r = report();
        ASSERT_EQ(r.count("acted"), 1u) << event;
        EXPECT_EQ(r.at("acted"), 1) << event;
        EXPECT_EQ(r.at("exit"), 0) << event;
        EXPECT_EQ(read_file(output), linux_bytes()) << event;
    }
}

// statscreen-export.exe writes exactly the bytes the Linux build writes for the same board and
// the same command line (a name to leave out and a title typed in the system's own code page
// among them), and ends with the same status; its messages differ only where they name a place.
TEST_F(Wine, TheExportsAreTheLinuxBuildsByteForByte) {
    scratch_dir dir;
    board_files small = relative_board("The <Small> & \"Quiet\" Board");
    write_board(dir.path() / "small", small);
    board_files names = small;
    names.laston = laston_bytes({{7, "\x1b[2J\x8e\x99\x9a", "Z\xfcrich \x01\x02", "28800"},
                                 {8, "</td><script>", "&amp;", "\xdb\xb0\xb1\xb2"},
                                 {9, "Third", "There", "1200"}});
    write_board(dir.path() / "names", names);
    board_files missing = small;
    write_board(dir.path() / "missing", missing, true, false);
    struct row {
        fs::path board;
        std::vector<std::string> options;
    };
    const row cases[] = {
        {sample, {}},
        {dir.path() / "small", {}},
        {dir.path() / "names", {}},
        {dir.path() / "missing", {}},
        {dir.path() / "names", {"--hide-sysop", "-x", "</TD><script>", "-t", "Statistik f\xc3\xbc" "r Gr\xc3\xb6\xc3\x9f" "e"}},
        {sample, {"--title-board", "--rows", "24"}},  // html and json: the same refusal
        {sample, {"--days", "7"}},                    // csv, svg, html; the others refuse it
        {dir.path() / "names", {"--refresh", "60"}},
    };
    const fs::path linux_export = STATSCREEN_EXPORT_BIN;
    for (const row& c : cases)
        for (const char* format : {"ans", "asc", "html", "utf8", "json", "prom", "csv", "svg"}) {
            std::string what = c.board.filename().string() + " " + format;
            for (const std::string& o : c.options) what += " " + o;
            auto command = [&](const std::vector<std::string>& program) {
                std::vector<std::string> argv = program;
                argv.insert(argv.end(), c.options.begin(), c.options.end());
                argv.push_back(format);
                return argv;
            };
            // The bulletin's record holds today's date: taken again if the day turned meanwhile.
            // The JSON document's time lies between the Linux runs' before and after it.
            command_result l, w, again;
            std::string l_made, w_made, again_made;
            do {
                l = run_command(command({linux_export.string()}), c.board);
                w = run_command(command({wine_run().string(), exe("statscreen-export.exe").string()}),
                                c.board);
                again = run_command(command({linux_export.string()}), c.board);
                l_made = made_of(l.out);
                w_made = made_of(w.out);
                again_made = made_of(again.out);
            } while (again.out != l.out);
            EXPECT_EQ(exit_code(w.status), exit_code(l.status)) << what;
            EXPECT_EQ(w.out.size(), l.out.size()) << what;
            EXPECT_TRUE(w.out == l.out) << what;
            if (!l_made.empty()) {
                // The same offset; within the second of the same clock.
                ASSERT_EQ(w_made.size(), l_made.size()) << what << ": " << w_made;
                EXPECT_EQ(w_made.substr(19), l_made.substr(19)) << what;
                EXPECT_LE(l_made.substr(0, 19), w_made.substr(0, 19)) << what;
                EXPECT_LE(w_made.substr(0, 19), again_made.substr(0, 19)) << what;
            }
            // The same message, with the line end of each system; a failure's up to its places.
            std::string err = w.err;
            if (auto at = err.find("\r\n"); at != std::string::npos) err.erase(at, 1);
            if (exit_code(l.status) == 1) {
                err = err.substr(0, err.find(": no file"));
                l.err = l.err.substr(0, l.err.find(": no file"));
            }
            EXPECT_EQ(err, l.err) << what;
        }
    // Into a file, replaced whole: the same bytes again.
    const command_result w =
        run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C",
                     windows_path(sample), "html", windows_path(dir.path() / "stats.html")},
                    dir.path());
    EXPECT_EQ(exit_code(w.status), 0) << w.err;
    EXPECT_EQ(read_file(dir.path() / "stats.html"),
              run_command({linux_export.string(), "html"}, sample).out);
}

// A failure says where the file was looked for, as Windows names the places: the path as the
// board wrote it, the folder it was looked in, the data path; --check says it for each file.
TEST_F(Wine, AFailureSaysWhereWindowsLookedForTheFile) {
    scratch_dir dir;
    const fs::path board = dir.path() / "board";
    const std::string at = windows_path(board);
    struct row {
        const char* what;
        std::function<void()> make;
        std::string failure;  // after "statscreen-export: "
        std::string check;    // what --check prints
    };
    auto datapath = [&](const char* p) {
        return [&, p] {
            board_files b = board_with(p);
            write_board(board, b);
        };
    };
    const row cases[] = {
        {"a missing caller file", [&] { write_board(board, relative_board(), true, false); },
         "could not open LASTON.DAT: no file BBS\\DATA\\LASTON.DAT in " + at + " (the data path BBS\\DATA\\)",
         "RENEGADE.DAT: " + at + "\\RENEGADE.DAT\r\nHISTORY.DAT: " + at +
             "\\BBS\\DATA\\HISTORY.DAT (from the board's folder)\r\nLASTON.DAT: no file BBS\\DATA\\LASTON.DAT in " + at +
             " (the data path BBS\\DATA\\)\r\ndatapath BBS\\DATA\\: " + at + "\\BBS\\DATA (from the board's folder)\r\n"
             "miscpath: empty\r\nmenupath: empty\r\nlogspath: empty\r\nmsgspath: empty\r\ntextpath: empty\r\n"
             "temppath: empty\r\nprotpath: empty\r\narcspath: empty\r\n"},
        {"no closing backslash", datapath("BBS\\DATA"),
         "could not open HISTORY.DAT: no file BBS\\DATAHISTORY.DAT in " + at +
             " (the data path BBS\\DATA has no closing backslash)",
         ""},
        {"no data folder", [&] { write_board(board, relative_board(), false, false); fs::remove_all(board / "bbs"); },
         "could not open HISTORY.DAT: no directory BBS\\DATA in " + at + " (the data path BBS\\DATA\\)", ""},
        {"a folder in the file's place",
         [&] { write_board(board, relative_board(), false, true); fs::create_directories(board / "bbs/data/HISTORY.DAT"); },
         "could not open HISTORY.DAT: " + at + "\\BBS\\DATA\\HISTORY.DAT: Is a directory (the data path BBS\\DATA\\)", ""},
        {"no configuration", [] {}, "could not open RENEGADE.DAT: no file RENEGADE.DAT in " + at,
         "RENEGADE.DAT: no file RENEGADE.DAT in " + at +
             "\r\nHISTORY.DAT: not looked for: RENEGADE.DAT holds the data path\r\n"
             "LASTON.DAT: not looked for: RENEGADE.DAT holds the data path\r\n"},
    };
    for (const row& c : cases) {
        fs::remove_all(board);
        fs::create_directories(board);
        c.make();
        const command_result r = run_command(
            {wine_run().string(), exe("statscreen-export.exe").string(), "-C", at, "ans"}, dir.path());
        EXPECT_EQ(exit_code(r.status), 1) << c.what;
        EXPECT_EQ(r.err, "statscreen-export: " + c.failure + "\r\n") << c.what;
        if (c.check.empty()) continue;
        const command_result check = run_command(
            {wine_run().string(), exe("statscreen-export.exe").string(), "-C", at, "--check"}, dir.path());
        EXPECT_EQ(exit_code(check.status), 1) << c.what;
        EXPECT_EQ(check.out, c.check) << c.what;
    }
}

// Messages and --check lines with a name beyond ASCII read right in the console at any code page
// (written as UTF-16), and redirected to a file they are UTF-8.
TEST_F(WineConsole, MessagesReadRightAtAnyCodePage) {
    short_scratch scratch;
    const fs::path board = scratch.path() / "DONN\u00c9ES";
    write_board(board, relative_board(), true, false);  // no LASTON.DAT
    const std::string at = windows_path(board);
    for (const char* cp : {"437", "850", "65001"}) {
        pty_options o;
        o.rows = 30;
        o.cols = 160;  // each line on one row of the console
        o.args = {exe("console_probe.exe").string(), windows_path(dir.path() / "report"), "--cp", cp,
                  "--dump", windows_path(dir.path() / "dump"), "--", exe("statscreen-export.exe").string(),
                  "-C", at, "--check"};
        pty_run run(wine_run(), scratch.path(), o);
        EXPECT_EQ(exit_code(run.wait_exit(60000)), 1) << cp;
        const std::string dump = read_file(dir.path() / "dump");
        EXPECT_NE(dump.find("RENEGADE.DAT: " + at + "\\RENEGADE.DAT"), std::string::npos) << cp << "\n" << dump;
        EXPECT_NE(dump.find("LASTON.DAT: no file BBS\\DATA\\LASTON.DAT in " + at), std::string::npos) << cp << "\n" << dump;
        EXPECT_EQ(dump.find("DONN\xc3\x83"), std::string::npos) << cp << ": read as another code page\n" << dump;
    }
    const command_result r = run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C", at, "--check"},
                                         scratch.path());
    EXPECT_EQ(r.out.rfind("RENEGADE.DAT: " + at + "\\RENEGADE.DAT\r\n", 0), 0u) << r.out;
    const command_result e = run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C", at, "ans"},
                                         scratch.path());
    EXPECT_EQ(e.err, "statscreen-export: could not open LASTON.DAT: no file BBS\\DATA\\LASTON.DAT in " + at +
                         " (the data path BBS\\DATA\\)\r\n");
}

// A board's folder copied whole to another place (C:\RG as D:\BACKUP\RG, the data path still
// C:\RG\DATA\): where the path as written names nothing, the data folder beside RENEGADE.DAT.
TEST_F(Wine, ABoardFolderCopiedWholeIsFound) {
    short_scratch dir;
    board_files b = board_with("Q:\\RG\\DATA\\");
    write_file(dir.path() / "RENEGADE.DAT", b.config);
    write_file(dir.path() / "DATA" / "HISTORY.DAT", b.history);
    write_file(dir.path() / "DATA" / "LASTON.DAT", b.laston);
    pty_run run(wine_run(), dir.path(), options("statscreen.exe"));
    ASSERT_TRUE(wait_until(run, [&] { return utf8(run.screen.text(35, 20, 46)) == "First Caller"; }))
        << utf8(run.screen.text(1, 26, 80));
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    const std::string at = windows_path(dir.path());
    const command_result check =
        run_command({wine_run().string(), exe("statscreen-export.exe").string(), "--check"}, dir.path());
    EXPECT_EQ(exit_code(check.status), 0) << check.out;
    EXPECT_EQ(check.out.substr(0, check.out.find("miscpath")),
              "RENEGADE.DAT: " + at + "\\RENEGADE.DAT\r\n"
              "HISTORY.DAT: " + at + "\\DATA\\HISTORY.DAT (beside RENEGADE.DAT: the board's folder copied whole)\r\n"
              "LASTON.DAT: " + at + "\\DATA\\LASTON.DAT (beside RENEGADE.DAT: the board's folder copied whole)\r\n"
              "datapath Q:\\RG\\DATA\\: " + at + "\\DATA (beside RENEGADE.DAT: the board's folder copied whole)\r\n");
}

// A file reached through a link is replaced where the link leads, and the link stays; a device
// is written where it stands; a disk is never written.
TEST_F(Wine, WhatIsNoPlainFileIsWrittenWhereItStands) {
    scratch_dir dir;
    const fs::path linux_export = STATSCREEN_EXPORT_BIN;
    const std::string bytes = run_command({linux_export.string(), "utf8"}, sample).out;
    write_file(dir.path() / "real.txt", {'o', 'l', 'd'});
    fs::create_symlink("real.txt", dir.path() / "link.txt");
    auto export_to = [&](const std::string& output) {
        return run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C",
                            windows_path(sample), "utf8", output},
                           dir.path());
    };
    command_result r = export_to("link.txt");
    EXPECT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_EQ(read_file(dir.path() / "real.txt"), bytes);
    for (const char* device : {"NUL", "nul"}) {
        r = export_to(device);
        EXPECT_EQ(exit_code(r.status), 0) << device << ": " << r.err;
    }
    r = export_to("\\\\.\\C:");
    EXPECT_EQ(exit_code(r.status), 2);
    EXPECT_EQ(r.err, "statscreen-export: \\\\.\\C: is a block device: a disk is never written\r\n");
    // Nothing else was made beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "real.txt"}));
}

// The board's own files are refused by which file they are: under another case of their name,
// by another path, or through a hard link. (Standard output sent to one is refused too, but
// under Wine a handle the Linux shell opened tells no volume: tests/export/test_output_win.cpp
// checks it on a handle of the program's own.)
TEST_F(Wine, TheExportRefusesTheBoardsOwnFiles) {
    for (const char* own : {"RENEGADE.DAT", "renegade.dat", "rg\\data\\HISTORY.DAT", "C:\\RG\\DATA\\laston.dat"}) {
        const std::string before = read_file(sample / "RENEGADE.DAT");
        const command_result r = run_command(
            {wine_run().string(), exe("statscreen-export.exe").string(), "ans", own}, sample);
        EXPECT_EQ(exit_code(r.status), 2) << own;
        EXPECT_NE(r.err.find("is the board's own"), std::string::npos) << own << ": " << r.err;
        EXPECT_EQ(read_file(sample / "RENEGADE.DAT"), before);
    }
    scratch_dir dir;
    const fs::path board = dir.path() / "board";
    write_board(board, relative_board());
    fs::create_hard_link(board / "bbs/data/HISTORY.DAT", dir.path() / "history.ans");
    const std::string history = read_file(board / "bbs/data/HISTORY.DAT");
    struct row {
        std::string output;
        std::string shown;  // how the message names it
    };
    const row cases[] = {{"history.ans", "history.ans"},
                         {windows_path(board / "bbs" / "data" / "LASTON.DAT"), windows_path(board / "bbs" / "data" / "LASTON.DAT")}};
    for (const row& c : cases) {
        const command_result r = run_command({wine_run().string(), exe("statscreen-export.exe").string(),
                                              "-C", windows_path(board), "ans", c.output},
                                             dir.path());
        EXPECT_EQ(exit_code(r.status), 2) << c.output << ": " << r.err;
        EXPECT_NE(r.err.find(c.shown + " is the board's own"), std::string::npos) << c.output << ": " << r.err;
    }
    EXPECT_EQ(read_file(dir.path() / "history.ans"), history);
    EXPECT_EQ(read_file(board / "bbs/data/HISTORY.DAT"), history);
}

// /? is --help for the two companions, wherever it stands among the operands, and their help
// speaks of Windows: no FIFO, no cat. statscreen.exe takes no options: /? is nothing to it.
TEST_F(Wine, SlashQuestionMarkAsksForTheHelp) {
    scratch_dir dir;
    for (const char* program : {"statscreen-export.exe", "statscreen-watch.exe"}) {
        SCOPED_TRACE(program);
        auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {wine_run().string(), exe(program).string()});
            return run_command(args, dir.path());
        };
        const command_result help = run({"--help"});
        ASSERT_EQ(exit_code(help.status), 0);
        EXPECT_EQ(help.out.rfind(cat("Usage: ", fs::path(program).stem().string(), " [OPTION...]"), 0), 0u) << help.out;
        EXPECT_NE(help.out.find("  -h, --help, /?  "), std::string::npos) << help.out;
        for (const char* unix_word : {"FIFO", "cat", "socket", "/dev/"})
            EXPECT_EQ(help.out.find(unix_word), std::string::npos) << unix_word;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"/?"}, {"-C", "C:\\RG", "/?"}, {"ans", "/?"}}) {
            const command_result r = run(args);
            EXPECT_EQ(exit_code(r.status), 0) << args.back();
            EXPECT_EQ(r.out, help.out);
            EXPECT_EQ(r.err, "");
        }
        // An option's argument is the option's.
        const command_result title = run({"-t", "/?", "--check"});
        EXPECT_NE(title.out, help.out);
    }
    pty_run run(wine_run(), sample, options("statscreen.exe", {"/?"}));
    draw_expected(sample);
    ASSERT_TRUE(wait_for_model(run));
    run.send("x");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

// The zip of this build (scripts/package-windows): its README.txt in CRLF lines of 80 columns at
// most, and its sample board, on which README.txt's first steps run the three programs: the
// screen cell by cell, --check finding each file, the bulletin the Linux build writes.
TEST_F(Wine, TheZipsSampleBoardRunsAsItsReadmeSays) {
    scratch_dir dir;
    const command_result made = run_command(
        {"/bin/sh", "-c", cat("'", SOURCE_DIR, "/scripts/package-windows' --built '", windows_build().string(),
                              "' '", (dir.path() / "zips").string(), "' && cd '", dir.path().string(),
                              "' && unzip -q zips/*.zip && rm -r zips")},
        dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << made.out << made.err;
    std::vector<fs::path> unpacked;
    for (const auto& e : fs::directory_iterator(dir.path())) unpacked.push_back(e.path());
    ASSERT_EQ(unpacked.size(), 1u);
    const fs::path folder = unpacked[0];
    EXPECT_EQ(folder.filename().string(),
              cat("statscreen-", PROJECT_VERSION, "-", windows_build().filename().string().substr(6)));

    const std::string readme = read_file(folder / "README.txt");
    std::istringstream lines(readme);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << "line " << n + 1 << " ends in no CR";
        line.pop_back();
        EXPECT_LE(line.size(), 80u) << "line " << n + 1 << ": " << line;
    }
    EXPECT_GT(n, 100);
    for (const char* step : {"  cd sample\r\n  ..\\statscreen.exe\r\n  ..\\statscreen-watch.exe\r\n"
                             "  ..\\statscreen-export.exe --check\r\n  ..\\statscreen-export.exe ans ..\\stats.ans\r\n",
                             "Windows Vista", "--rows 24", "> C:\\RG\\DATA\\HISTORY.DAT"})
        EXPECT_NE(readme.find(step), std::string::npos) << step;
    EXPECT_EQ(readme.find("@"), std::string::npos);  // every placeholder filled

    const fs::path board = folder / "sample";
    ASSERT_EQ(draw_expected(board), nullptr);
    // The sample board of the .deb, but for where its data lies.
    for (int y = 2; y <= console::rows; ++y)
        for (int x = 1; x <= console::cols; ++x)
            ASSERT_EQ(expected_screen().cells[y - 1][x - 1], sample_screen().cells[y - 1][x - 1])
                << x << ", " << y;
    {
        pty_options o;
        o.args = {(folder / "statscreen.exe").string()};
        pty_run run(wine_run(), board, o);
        ASSERT_TRUE(wait_for_model(run));
        run.send("x");
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
    }
    {
        pty_options o;
        o.rows = 26;
        o.args = {(folder / "statscreen-watch.exe").string()};
        pty_run run(wine_run(), board, o);
        ASSERT_TRUE(wait_until(run, [&] { return shows_model(run.screen) && utf8(run.screen.text(1, 26, 7)) == "Updated"; }));
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0);
    }
    const command_result check =
        run_command({wine_run().string(), (folder / "statscreen-export.exe").string(), "--check"}, board);
    EXPECT_EQ(exit_code(check.status), 0) << check.out << check.err;
    for (const char* f : {"RENEGADE.DAT: ", "HISTORY.DAT: ", "LASTON.DAT: "})
        EXPECT_NE(check.out.find(f), std::string::npos) << check.out;
    const command_result bulletin = run_command(
        {wine_run().string(), (folder / "statscreen-export.exe").string(), "ans", "..\\stats.ans"}, board);
    EXPECT_EQ(exit_code(bulletin.status), 0) << bulletin.err;
    const fs::path linux_export = STATSCREEN_EXPORT_BIN;
    EXPECT_EQ(read_file(folder / "stats.ans"), run_command({linux_export.string(), "ans"}, board).out);
}

// --- What the .exe files say of themselves, read from their bytes ---------------------------

// A little-endian field of a PE file, 0 past its end.
uint32_t le(const std::string& f, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | (at + std::size_t(i) < f.size() ? uint8_t(f[at + std::size_t(i)]) : 0);
    return v;
}

// What a PE file's headers and resources tell: its versions of the subsystem and of the system,
// and the first resource of each type.
struct pe_facts {
    unsigned subsystem = 0, subsystem_major = 0, subsystem_minor = 0, os_major = 0, os_minor = 0;
    std::map<uint32_t, std::string> resources;  // by type: 16 the version, 24 the manifest
};

pe_facts read_pe(const std::string& f) {
    pe_facts pe;
    const std::size_t header = le(f, 0x3c, 4);
    if (f.compare(0, 2, "MZ") != 0 || f.compare(header, 4, std::string("PE\0\0", 4)) != 0) return pe;
    const std::size_t sections = le(f, header + 6, 2), optional = header + 24;
    const bool plus = le(f, optional, 2) == 0x20b;  // PE32+, the 64-bit build's
    pe.os_major = le(f, optional + 40, 2);
    pe.os_minor = le(f, optional + 42, 2);
    pe.subsystem_major = le(f, optional + 48, 2);
    pe.subsystem_minor = le(f, optional + 50, 2);
    pe.subsystem = le(f, optional + 68, 2);
    const uint32_t resource_rva = le(f, optional + (plus ? 112 : 96) + 2 * 8, 4);
    const std::size_t table = optional + le(f, header + 20, 2);
    auto offset_of = [&](uint32_t rva) -> std::size_t {
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t s = table + 40 * i;
            const uint32_t va = le(f, s + 12, 4), size = le(f, s + 16, 4);
            if (rva >= va && rva < va + size) return le(f, s + 20, 4) + (rva - va);
        }
        return f.size();
    };
    const std::size_t root = offset_of(resource_rva);
    // The resource tree: type, name, language, then the data; the first of each is taken below
    // the type.
    auto entries = [&](std::size_t dir) { return std::size_t(le(f, dir + 12, 2) + le(f, dir + 14, 2)); };
    for (std::size_t t = 0; t < entries(root); ++t) {
        const std::size_t entry = root + 16 + 8 * t;
        std::size_t node = root + (le(f, entry + 4, 4) & 0x7fffffff);
        for (int level = 0; level < 2; ++level) node = root + (le(f, node + 16 + 4, 4) & 0x7fffffff);
        const std::size_t data = offset_of(le(f, node, 4));
        if (data < f.size()) pe.resources[le(f, entry, 4)] = f.substr(data, le(f, node + 4, 4));
    }
    return pe;
}

// A version resource's blocks, each a length, a value's length, a type (1 text), a key in UTF-16,
// the value and the children, aligned to 4 bytes: the strings under their keys' path
// ("VS_VERSION_INFO/StringFileInfo/040904B0/ProductName"), and the fixed part's version numbers.
struct version_facts {
    std::map<std::string, std::string> strings;
    uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0, signature = 0;
};

std::string utf16_ascii(const std::string& r, std::size_t& at, std::size_t end) {
    std::string s;
    for (; at + 1 < end && le(r, at, 2) != 0; at += 2) s += char(le(r, at, 2) < 128 ? le(r, at, 2) : '?');
    at += 2;
    return s;
}

void read_version_block(const std::string& r, std::size_t at, const std::string& path, version_facts& v) {
    const std::size_t length = le(r, at, 2), value_length = le(r, at + 2, 2), type = le(r, at + 4, 2);
    const std::size_t end = std::min(at + length, r.size());
    std::size_t p = at + 6;
    const std::string key = utf16_ascii(r, p, end);
    p = (p + 3) & ~std::size_t(3);
    const std::string here = path.empty() ? key : path + "/" + key;
    if (key == "VS_VERSION_INFO" && value_length >= 52) {
        v.signature = le(r, p, 4);
        v.file_ms = le(r, p + 8, 4);
        v.file_ls = le(r, p + 12, 4);
        v.product_ms = le(r, p + 16, 4);
        v.product_ls = le(r, p + 20, 4);
    } else if (type == 1 && value_length > 0) {
        std::size_t q = p;
        v.strings[here] = utf16_ascii(r, q, end);
    }
    p += type == 1 ? 2 * value_length : value_length;
    for (p = (p + 3) & ~std::size_t(3); p + 6 < end && le(r, p, 2) > 0; p = (p + le(r, p, 2) + 3) & ~std::size_t(3))
        read_version_block(r, p, here, v);
}

// Each program says what it is, of which version, and for which Windows: a version resource of
// the project's version, a manifest for Vista and later that takes long paths, and headers that
// ask for Windows 6.0 (Vista), the oldest that has every function the programs import.
TEST_F(Wine, EachProgramCarriesItsVersionAndManifest) {
    struct row {
        const char* exe;
        const char* description_starts;
    };
    const row cases[] = {{"statscreen.exe", "StatScreen: "},
                         {"statscreen-export.exe", "StatScreen export: "},
                         {"statscreen-watch.exe", "StatScreen watch: "}};
    const std::string version = PROJECT_VERSION;  // CMake's project VERSION, x.y
    const uint32_t major = uint32_t(std::stoul(version)), minor = uint32_t(std::stoul(version.substr(version.find('.') + 1)));
    for (const row& c : cases) {
        SCOPED_TRACE(c.exe);
        const pe_facts pe = read_pe(read_file(exe(c.exe)));
        EXPECT_EQ(pe.subsystem, 3u);  // the console's
        EXPECT_EQ(pe.subsystem_major, 6u);
        EXPECT_EQ(pe.subsystem_minor, 0u);
        EXPECT_EQ(pe.os_major, 6u);
        EXPECT_EQ(pe.os_minor, 0u);

        ASSERT_EQ(pe.resources.count(16), 1u) << "no version resource";
        version_facts v;
        read_version_block(pe.resources.at(16), 0, "", v);
        EXPECT_EQ(v.signature, 0xFEEF04BDu);
        EXPECT_EQ(v.file_ms, major << 16 | minor);
        EXPECT_EQ(v.file_ls, 0u);
        EXPECT_EQ(v.product_ms, v.file_ms);
        EXPECT_EQ(v.product_ls, v.file_ls);
        const std::string strings = "VS_VERSION_INFO/StringFileInfo/040904B0/";
        EXPECT_EQ(v.strings[strings + "ProductName"], "StatScreen");
        EXPECT_EQ(v.strings[strings + "ProductVersion"], version);
        EXPECT_EQ(v.strings[strings + "FileVersion"], version);
        EXPECT_EQ(v.strings[strings + "OriginalFilename"], c.exe);
        EXPECT_EQ(v.strings[strings + "InternalName"] + ".exe", c.exe);
        EXPECT_EQ(v.strings[strings + "FileDescription"].rfind(c.description_starts, 0), 0u)
            << v.strings[strings + "FileDescription"];
        EXPECT_NE(v.strings[strings + "LegalCopyright"].find("BSD 2-Clause"), std::string::npos);

        ASSERT_EQ(pe.resources.count(24), 1u) << "no manifest";
        const std::string manifest = pe.resources.at(24);
        for (const char* said :
             {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
              "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
              "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
              "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
              "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
              "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
              "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})  // 10 and 11
            EXPECT_NE(manifest.find(said), std::string::npos) << said;
        // Well formed (a manifest that isn't keeps the program from starting at all), and of
        // this program and version.
        scratch_dir dir;
        write_file(dir.path() / "manifest.xml", std::vector<uint8_t>(manifest.begin(), manifest.end()));
        const command_result parsed = run_command(
            {"/usr/bin/python3", "-c",
             "import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]).documentElement; "
             "i = d.getElementsByTagName('assemblyIdentity')[0]; "
             "print(d.tagName, i.getAttribute('name'), i.getAttribute('version'))",
             (dir.path() / "manifest.xml").string()},
            dir.path());
        EXPECT_EQ(parsed.out, cat("assembly StatScreen.", fs::path(c.exe).stem().string(), " ", version, ".0.0\n"))
            << parsed.err;
    }
}

// --- A bulletin being read ---------------------------------------------------------------------

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many rows of the terminal show text (Wine's console draws what a program writes cell by
// cell: the bytes that arrive hold no line whole).
int rows_showing(const pty_run& run, const std::string& text, int cols) {
    int n = 0;
    for (int y = 1; y <= 25; ++y) n += utf8(run.screen.text(1, y, cols)).find(text) != std::string::npos;
    return n;
}

// hold_file.exe on a terminal of its own: holds a file open as a BBS showing it to a caller does
// (for reading, without sharing its deletion) until it is let go.
class holder {
public:
    explicit holder(const fs::path& file)
        : run_(wine_run(), file.parent_path(), options("hold_file.exe", {windows_path(file)})) {}
    ::testing::AssertionResult holding() {
        if (wait_until(run_, [&] { return utf8(run_.screen.text(1, 1, 4)) == "held"; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not held: " << utf8(run_.screen.text(1, 1, 80));
    }
    ::testing::AssertionResult let_go() {
        run_.send("x");
        if (exit_code(run_.wait_exit(30000)) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not let go: " << utf8(run_.screen.text(1, 1, 80));
    }

private:
    pty_run run_;
};

// The files written and closed in a directory from now on, as inotify tells them: a temporary of
// the export's written means the export has come to replacing the file with it.
class written_files {
public:
    explicit written_files(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
    }
    ~written_files() { close(fd_); }
    written_files(const written_files&) = delete;
    // Waits until a file whose name begins with prefix has been written and closed: false after
    // timeout_ms.
    bool wait_for(const std::string& prefix, int timeout_ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) return true;
                at += ssize_t(sizeof *e + e->len);
            }
        }
        return false;
    }

private:
    int fd_;
};

// A board, and a folder for its bulletin, which nothing else is put in.
class WineHeld : public Wine {
protected:
    void SetUp() override {
        Wine::SetUp();
        write_board(board, b);
        fs::create_directories(www);
    }
    std::string linux_bytes() {
        return run_command({fs::path(STATSCREEN_EXPORT_BIN).string(), "utf8"}, board).out;
    }
    std::vector<std::string> export_args(std::vector<std::string> before = {}) {
        std::vector<std::string> a = {exe("statscreen-export.exe").string()};
        a.insert(a.end(), before.begin(), before.end());
        for (const std::string& s : {std::string("-C"), windows_path(board), std::string("utf8"), windows_path(bulletin)})
            a.push_back(s);
        return a;
    }
    static std::vector<std::string> with_wine(std::vector<std::string> args) {
        args.insert(args.begin(), wine_run().string());
        return args;
    }
    scratch_dir dir;
    const fs::path board = dir.path() / "board", www = dir.path() / "www", bulletin = www / "stats.txt";
    board_files b = relative_board();
    const std::string shared_message = "another program holds it open (waited 5 seconds)";
};

// A bulletin that another program holds open without sharing its deletion is waited for: let go
// while the export tries it, it is replaced and the export ends with status 0; held for longer,
// the export ends with status 1 and says why, the old bulletin as it was. Either way nothing is
// left beside it: no temporary of the export's, no file of the system's.
TEST_F(WineHeld, TheExportWaitsForABulletinBeingRead) {
    const std::string old_bulletin = "the bulletin a caller reads\r\n";
    {
        write_file(bulletin, std::vector<uint8_t>(old_bulletin.begin(), old_bulletin.end()));
        holder reader(bulletin);
        ASSERT_TRUE(reader.holding());
        written_files tries(www);
        std::atomic<bool> done{false};
        command_result r;
        std::thread run([&] {
            r = run_command(with_wine(export_args()), dir.path());
            done = true;
        });
        // The new bulletin written beside the old one: its replace waits while the old is held.
        EXPECT_TRUE(tries.wait_for(".statscreen."));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(done) << "gave up while the bulletin was held: " << r.err;
        EXPECT_EQ(read_file(bulletin), old_bulletin);
        EXPECT_TRUE(reader.let_go());
        run.join();
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(bulletin) == linux_bytes());
        EXPECT_EQ(names_in(www), std::vector<std::string>{"stats.txt"});
    }
    {
        write_file(bulletin, std::vector<uint8_t>(old_bulletin.begin(), old_bulletin.end()));
        holder reader(bulletin);
        ASSERT_TRUE(reader.holding());
        const command_result r = run_command(with_wine(export_args()), dir.path());
        EXPECT_EQ(exit_code(r.status), 1);
        EXPECT_EQ(r.err, "statscreen-export: cannot replace " + windows_path(bulletin) + ": " + shared_message + "\r\n");
        EXPECT_EQ(names_in(www), std::vector<std::string>{"stats.txt"});
        EXPECT_TRUE(reader.let_go());
        EXPECT_EQ(read_file(bulletin), old_bulletin);
    }
}

// Following the board, a bulletin held for longer than it is tried is said once, and written at
// the next look once it is let go, with no change of the board to wake it: held at the start (a
// follower started while a caller reads it goes on rather than ending) or at a change.
TEST_F(WineHeld, TheFollowerWritesABulletinBeingReadOnceItIsLetGo) {
    for (const bool at_start : {true, false}) {
        const char* what = at_start ? "held at the start" : "held at a change";
        write_board(board, b = relative_board());
        write_file(bulletin, {'o', 'l', 'd'});
        pty_options o;
        o.cols = 250;  // a message on one line
        o.args = export_args({"-f"});
        std::unique_ptr<holder> reader;
        if (at_start) {
            reader = std::make_unique<holder>(bulletin);
            ASSERT_TRUE(reader->holding()) << what;
        }
        pty_run run(wine_run(), dir.path(), o);
        std::string before = "old";
        if (!at_start) {
            ASSERT_TRUE(wait_until(run, [&] { return read_file(bulletin) == linux_bytes(); })) << run.raw;
            before = read_file(bulletin);
            reader = std::make_unique<holder>(bulletin);
            ASSERT_TRUE(reader->holding()) << what;
            b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
            write_file(board / "bbs/data/LASTON.DAT", b.laston);
        }
        EXPECT_TRUE(wait_until(run, [&] { return rows_showing(run, shared_message, o.cols) > 0; }, 60000))
            << what << ": " << utf8(run.screen.text(1, 1, o.cols));
        EXPECT_EQ(run.wait_exit(0), -1) << what << ": ended while the bulletin was held";
        EXPECT_TRUE(read_file(bulletin) == before) << what;
        EXPECT_EQ(names_in(www), std::vector<std::string>{"stats.txt"}) << what;
        EXPECT_TRUE(reader->let_go()) << what;
        EXPECT_TRUE(wait_until(run, [&] { return read_file(bulletin) == linux_bytes(); }, 60000)) << what;
        EXPECT_TRUE(wait_until(run, [&] { return rows_showing(run, "written again", o.cols) > 0; }))
            << what << ": " << utf8(run.screen.text(1, 2, o.cols));
        EXPECT_EQ(rows_showing(run, shared_message, o.cols), 1) << what;
        run.send("\x03");
        EXPECT_EQ(exit_code(run.wait_exit(30000)), 0) << what;
        EXPECT_EQ(names_in(www), std::vector<std::string>{"stats.txt"}) << what;
    }
}

// Ctrl+C while the follower tries a bulletin being read ends it at once, with status 0 and
// nothing of its own left beside the bulletin.
TEST_F(WineHeld, AnEndingCutsTheTriesShort) {
    write_file(bulletin, {'o', 'l', 'd'});
    holder reader(bulletin);
    ASSERT_TRUE(reader.holding());
    written_files tries(www);
    pty_options o;
    o.args = export_args({"-f"});
    pty_run run(wine_run(), dir.path(), o);
    ASSERT_TRUE(tries.wait_for(".statscreen.")) << run.raw;
    const auto sent = std::chrono::steady_clock::now();
    run.send("\x03");
    const int status = run.wait_exit(30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_LT(took, 1000) << "ended " << took << " ms after Ctrl+C";
    EXPECT_EQ(rows_showing(run, shared_message, o.cols), 0) << utf8(run.screen.text(1, 1, 80));
    EXPECT_TRUE(reader.let_go());
    EXPECT_EQ(read_file(bulletin), "old");
    EXPECT_EQ(names_in(www), std::vector<std::string>{"stats.txt"});
}

// The command of the Windows package's task for Task Scheduler (windows/statscreen-follow.xml), as
// the task runs it with the programs and the board where its Command and Arguments name them
// (C:\StatScreen, C:\RG), keeps the bulletin written as the board changes, and Ctrl+C ends it.
TEST_F(Wine, TheTasksCommandKeepsTheBulletinWritten) {
    const std::string task = read_file(WINDOWS_TASK);
    std::smatch command, arguments;
    ASSERT_TRUE(std::regex_search(task, command, std::regex("<Command>([^<]*)</Command>")));
    ASSERT_TRUE(std::regex_search(task, arguments, std::regex("<Arguments>([^<]*)</Arguments>")));
    scratch_dir dir;
    const fs::path board = dir.path() / "RG";
    board_files b = relative_board();
    write_board(board, b);
    fs::create_directories(board / "TEXT");
    auto here = [&](std::string arg) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"C:\\StatScreen\\", windows_path(windows_build()) + "\\"},
                                       {"C:\\RG", windows_path(board)}})
            if (arg.rfind(from, 0) == 0) arg.replace(0, from.size(), to);
        return arg;
    };
    pty_options o;
    o.args = {here(command[1])};
    std::vector<std::string> linux_args = {STATSCREEN_EXPORT_BIN};
    std::string output;
    std::istringstream words(arguments[1].str());
    for (std::string w; words >> w;) {
        o.args.push_back(here(w));
        if (w.rfind("C:\\RG\\", 0) == 0) output = w.substr(6);
        else if (w != "-f" && w != "-C" && w != "C:\\RG") linux_args.push_back(w);
    }
    ASSERT_FALSE(output.empty()) << arguments[1];
    std::replace(output.begin(), output.end(), '\\', '/');
    // The bulletin, from the same board and options by the Linux build on standard output, made
    // again each time (an ANSI bulletin's record holds the day).
    auto written = [&] {
        const std::string bytes = run_command(linux_args, board).out;
        return !bytes.empty() && read_file(board / output) == bytes;
    };
    pty_run run(wine_run(), windows_build(), o);
    ASSERT_TRUE(wait_until(run, written)) << run.raw;
    b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
    write_file(board / "bbs/data/LASTON.DAT", b.laston);
    EXPECT_TRUE(wait_until(run, written));
    run.send("\x03");
    EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
}

// --- Paths longer than MAX_PATH ------------------------------------------------------------------

// A folder under base whose Windows path (as drive Z: names it) is length characters exactly,
// made of folders of 60 characters at most: Linux holds 255 bytes in a name, 4095 in a path.
fs::path deep_folder(const fs::path& base, std::size_t length) {
    fs::path p = base;
    for (int level = 0;; ++level) {
        const std::size_t left = length - windows_path(p).size();
        if (left == 0) break;
        // A separator and a name; where more must follow, two characters left for them at least.
        const std::size_t take = left - 1 <= 60 ? left - 1 : std::min<std::size_t>(60, left - 3);
        std::string name = "level" + std::to_string(level) + "_";
        name.resize(take, 'x');
        p /= name;
    }
    fs::create_directories(p);
    return p;
}

// What --check prints first for the board relative_board makes, in the folder at.
std::string checked_board(const std::string& at) {
    return "RENEGADE.DAT: " + at + "\\RENEGADE.DAT\r\n"
           "HISTORY.DAT: " + at + "\\BBS\\DATA\\HISTORY.DAT (from the board's folder)\r\n"
           "LASTON.DAT: " + at + "\\BBS\\DATA\\LASTON.DAT (from the board's folder)\r\n"
           "datapath BBS\\DATA\\: " + at + "\\BBS\\DATA (from the board's folder)\r\n";
}

// A board whose folder is 420 characters deep, given to -C as written and with \\?\ in front: the
// export writes its screen as the Linux build does, --check of both companions names its files by
// their whole paths, and a file missing is said with the folder it was looked for in.
TEST_F(Wine, ABoardDeeperThanMaxPathIsReadWithDashC) {
    scratch_dir dir;
    const fs::path board = deep_folder(dir.path(), 420);
    write_board(board, relative_board());
    const std::string at = windows_path(board);
    const std::string bytes = run_command({STATSCREEN_EXPORT_BIN, "utf8"}, board).out;
    ASSERT_FALSE(bytes.empty());
    for (const std::string& given : {at, "\\\\?\\" + at}) {
        const std::string what = given.substr(0, 8);
        const command_result r =
            run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C", given, "utf8"}, dir.path());
        EXPECT_EQ(exit_code(r.status), 0) << what << ": " << r.err;
        EXPECT_TRUE(r.out == bytes) << what;
        for (const char* program : {"statscreen-export.exe", "statscreen-watch.exe"}) {
            const command_result check =
                run_command({wine_run().string(), exe(program).string(), "-C", given, "--check"}, dir.path());
            EXPECT_EQ(exit_code(check.status), 0) << what << " " << program << ": " << check.err;
            EXPECT_EQ(check.out.substr(0, check.out.find("miscpath")), checked_board(at)) << what << " " << program;
        }
    }
    fs::remove(board / "bbs/data/LASTON.DAT");
    const command_result r = run_command(
        {wine_run().string(), exe("statscreen-export.exe").string(), "-C", "\\\\?\\" + at, "ans"}, dir.path());
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err, "statscreen-export: could not open LASTON.DAT: no file BBS\\DATA\\LASTON.DAT in " + at +
                         " (the data path BBS\\DATA\\)\r\n");
}

// An OUTPUT of 418 characters, as written, with \\?\ in front, and relative to where the command
// started (-C naming another folder): made, then replaced whole, with nothing of the export's
// left beside it; through a link that deep, the file it leads to, as deep, is written and the
// link kept.
TEST_F(Wine, AnOutputOf418CharactersIsMadeAndReplaced) {
    scratch_dir dir;
    const fs::path folder = deep_folder(dir.path(), 418 - std::strlen("\\stats.txt"));
    const std::string output = windows_path(folder) + "\\stats.txt";
    ASSERT_EQ(output.size(), 418u);
    const std::string relative = output.substr(windows_path(dir.path()).size() + 1);
    const std::string bytes = run_command({STATSCREEN_EXPORT_BIN, "utf8"}, sample).out;
    auto export_to = [&](const std::string& out) {
        return run_command({wine_run().string(), exe("statscreen-export.exe").string(), "-C",
                            windows_path(sample), "utf8", out},
                           dir.path());
    };
    for (const std::string& given : {output, "\\\\?\\" + output, relative}) {
        const std::string what = given.substr(0, 8);
        for (const bool there : {false, true}) {
            if (there)
                write_file(folder / "stats.txt", {'o', 'l', 'd'});
            else
                fs::remove(folder / "stats.txt");
            const command_result r = export_to(given);
            EXPECT_EQ(exit_code(r.status), 0) << what << ": " << r.err;
            EXPECT_TRUE(read_file(folder / "stats.txt") == bytes) << what;
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"stats.txt"}) << what;
        }
    }
    const fs::path elsewhere = deep_folder(dir.path() / "b", 400);
    write_file(elsewhere / "real.txt", {'o', 'l', 'd'});
    fs::create_symlink(elsewhere / "real.txt", folder / "link.txt");
    const command_result r = export_to(windows_path(folder) + "\\link.txt");
    EXPECT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_TRUE(read_file(elsewhere / "real.txt") == bytes);
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"real.txt"});
}

// statscreen-watch -C a board 420 characters deep, as written and with \\?\ in front: drawn cell
// by cell, and a caller's coming shown.
TEST_F(WineConsole, TheWatchFollowsABoardDeeperThanMaxPath) {
    const fs::path board = deep_folder(dir.path(), 420);
    const std::string at = windows_path(board);
    for (const std::string& given : {at, "\\\\?\\" + at}) {
        const std::string what = given.substr(0, 8);
        board_files b = relative_board();
        write_board(board, b);
        pty_run run(wine_run(), dir.path(), options("statscreen-watch.exe", {"-C", given}, 26, 80));
        draw_expected(board);
        ASSERT_TRUE(wait_for_model(run)) << what << "\n" << utf8(run.screen.text(1, 26, 80));
        b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
        write_file(board / "bbs/data/LASTON.DAT", b.laston);
        draw_expected(board);
        EXPECT_TRUE(wait_for_model(run)) << what << "\n" << utf8(run.screen.text(27, 19, 77));
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << what;
    }
}

// statscreen-export -f -C a board 420 characters deep, into an OUTPUT of 418 characters in
// another folder as deep: written at the start and again at a caller's coming; Ctrl+C ends it.
TEST_F(WineConsole, TheExportFollowsABoardDeeperThanMaxPathIntoAnOutputAsDeep) {
    const fs::path board = deep_folder(dir.path() / "board", 420);
    const fs::path folder = deep_folder(dir.path() / "www", 418 - std::strlen("\\stats.txt"));
    board_files b = relative_board();
    write_board(board, b);
    auto written = [&] {
        const std::string bytes = run_command({STATSCREEN_EXPORT_BIN, "utf8"}, board).out;
        return fs::exists(folder / "stats.txt") && read_file(folder / "stats.txt") == bytes;
    };
    pty_options o;
    o.args = {exe("statscreen-export.exe").string(), "-f", "-C", windows_path(board), "utf8",
              windows_path(folder) + "\\stats.txt"};
    pty_run run(wine_run(), dir.path(), o);
    ASSERT_TRUE(wait_until(run, written)) << run.raw;
    b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
    write_file(board / "bbs/data/LASTON.DAT", b.laston);
    EXPECT_TRUE(wait_until(run, written)) << run.raw;
    run.send("\x03");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"stats.txt"});
}

// A current folder holds 258 characters at most, on Windows as under Wine: in a board's folder
// that deep, whose data path leads past MAX_PATH, statscreen draws the board, --check names its
// files by their whole paths, and statscreen-watch (without -C) follows them. (A folder deeper
// still can't be current: the companions reach it by -C, statscreen only by a shorter name.)
TEST_F(WineConsole, TheDeepestCurrentFolderReadsFilesPastMaxPath) {
    const fs::path board = deep_folder(dir.path(), 258);
    const char* datapath = "D123456789\\D123456789\\D123456789\\DATA\\";
    board_files b = board_with(datapath);
    const fs::path data = board / "D123456789/D123456789/D123456789/DATA";
    write_file(board / "RENEGADE.DAT", b.config);
    write_file(data / "HISTORY.DAT", b.history);
    write_file(data / "LASTON.DAT", b.laston);
    const std::string at = windows_path(board), data_at = windows_path(data);
    ASSERT_GT(data_at.size() + std::strlen("\\HISTORY.DAT"), 260u);

    pty_run screen(wine_run(), board, options("statscreen.exe"));
    ASSERT_EQ(draw_expected(board), nullptr);
    ASSERT_TRUE(wait_for_model(screen)) << utf8(screen.screen.text(1, 26, 80));
    screen.send(" ");
    EXPECT_EQ(exit_code(screen.wait_exit()), 0);

    const command_result check = run_command({wine_run().string(), exe("statscreen-export.exe").string(), "--check"}, board);
    EXPECT_EQ(exit_code(check.status), 0) << check.err;
    EXPECT_EQ(check.out.substr(0, check.out.find("miscpath")),
              "RENEGADE.DAT: " + at + "\\RENEGADE.DAT\r\n"
              "HISTORY.DAT: " + data_at + "\\HISTORY.DAT (from the board's folder)\r\n"
              "LASTON.DAT: " + data_at + "\\LASTON.DAT (from the board's folder)\r\n"
              "datapath " + datapath + ": " + data_at + " (from the board's folder)\r\n");

    pty_run watch(wine_run(), board, options("statscreen-watch.exe", {}, 26, 80));
    ASSERT_TRUE(wait_for_model(watch)) << utf8(watch.screen.text(1, 26, 80));
    b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
    write_file(data / "LASTON.DAT", b.laston);
    draw_expected(board);
    EXPECT_TRUE(wait_for_model(watch)) << utf8(watch.screen.text(27, 19, 77));
    watch.send("q");
    EXPECT_EQ(exit_code(watch.wait_exit()), 0);
}

}  // namespace
