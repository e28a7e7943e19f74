// Shared by the end-to-end tests: the program, its sample board, small boards of the tests' own,
// and the screen the program should show, drawn in this process's console model.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sys/syscall.h>
#include <vector>

#include "testing/panel_support.h"
#include "stats/statscreen.h"
#include "testing/pty_run.h"
#include "text/utf8.h"

namespace fs = std::filesystem;

inline const fs::path program = STATSCREEN_BIN;
inline const fs::path sample = SAMPLE_BOARD;

// The sample board's screen as the layout draws it, written out cell by cell in
// testing/sample_screen.txt: what each cell shows and its attribute, and the cursor. Read
// once; a test compares what the programs draw with it, independent of the driver.
inline const console::screen& sample_screen() {
    static console::screen s = [] {
        console::screen g{};
        std::ifstream in(SAMPLE_SCREEN);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '|') rows.push_back(line);
            else if (line.rfind("cursor ", 0) == 0) std::sscanf(line.c_str(), "cursor %d %d", &g.x, &g.y);
        EXPECT_EQ(rows.size(), 50u) << "the golden screen has 25 rows of glyphs and 25 of attributes";
        for (int y = 0; y < 25 && y < int(rows.size()); ++y) {
            std::u32string glyph_row;
            const auto* b = reinterpret_cast<const unsigned char*>(rows[std::size_t(y)].data());
            for (int at = 0, n = int(rows[std::size_t(y)].size()); at < n;) {
                const utf8_char c = utf8_decode(b + at, n - at);
                glyph_row += c.code;
                at += c.length;
            }
            for (int x = 0; x < 80; ++x) {
                const char32_t u = glyph_row.at(std::size_t(x) + 1);
                g.cells[y][x].ch = uint8_t(u == U' ' ? ' ' : cp437_code(u));
            }
        }
        for (int y = 0; y < 25 && 25 + y < int(rows.size()); ++y) {
            const std::string& a = rows[std::size_t(25 + y)];
            for (int x = 0; x < 80; ++x) {
                const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
                g.cells[y][x].attr = uint8_t(hex(a[std::size_t(1 + x)]) << 4 | hex(a[std::size_t(82 + x)]));
            }
        }
        return g;
    }();
    return s;
}

// The screen of the last draw_expected: what the driver's run answered.
inline console::screen& expected_screen() {
    static console::screen s;
    return s;
}

// The screen the program should show for a board: the same driver, run in this process with the
// board's directory as the current one (and a companion's choices); its screen becomes
// expected_screen(). Answers the driver's failure message, or nullptr for a complete screen.
inline const char* draw_expected(const fs::path& board, const screen_choices& choices = {}) {
    const fs::path here = fs::current_path();
    fs::current_path(board);
    console::reset();
    const board_run& run = draw_statscreen(choices);
    fs::current_path(here);
    expected_screen() = run.screen;
    return run.failure;
}

// Every cell of the terminal's rows 1 to rows shows the expected screen's cell: its glyph, and
// its colours where they show (a blank shows only its background).
inline void expect_terminal_shows_model(const vt& term, int rows = 25, int cols = 80) {
    const console::screen& want = expected_screen();
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x) {
            const vt_cell c = term.cell(x, y);
            const console::cell& m = want.cells[y - 1][x - 1];
            ASSERT_TRUE(shows(c, m))
                << "cell (" << x << ", " << y << "): U+" << std::hex << unsigned(c.ch) << std::dec
                << " fg " << c.fg << " bg " << c.bg << " blink " << c.blink << ", expected U+"
                << std::hex << unsigned(glyph(m.ch)) << std::dec << " attr " << int(m.attr)
                << "\n  row: " << utf8(term.text(1, y, 80));
        }
}

// A few of the sample board's cells spelled out, independent of the driver's model: the title,
// a frame's corner and its colour, a panel's heading and its colour, the bottom frames' meeting.
inline void expect_sample_landmarks(const vt& term) {
    EXPECT_EQ(utf8(term.text(1, 1, 20)), "     StatScreen 1.1 ");
    EXPECT_EQ(utf8(term.text(2, 2, 4)), "┌──");
    EXPECT_EQ(term.cell(78, 2).attr, 25);
    EXPECT_EQ(utf8(term.text(4, 5, 10)), "Today's");
    EXPECT_EQ(term.cell(4, 5).attr, 26);
    EXPECT_EQ(utf8(term.text(25, 25, 26)), "┘└");
}

// What /proc tells of a process: the system call it waits in and that call's arguments.
inline std::vector<std::string> waiting_in(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Whether a process waits in ppoll with no timeout: with nothing to do until something comes.
inline bool waits_without_timeout(pid_t pid) {
    const std::vector<std::string> call = waiting_in(pid);
    return call.size() >= 4 && call[0] == std::to_string(SYS_ppoll) && call[3] == "0x0";
}

// Its processor time so far, in nanoseconds, as the scheduler counts it.
inline long long cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// The context switches a process asked for (each wake-up from a wait is one), as /proc tells.
inline long long wake_ups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
    return -1;
}

inline void expect_terminal_restored(pty_run& run) {
    EXPECT_TRUE(same_modes(run.modes_before, run.modes_after)) << "terminal modes changed";
    EXPECT_TRUE(run.screen.cursor_visible());
    EXPECT_TRUE(run.screen.pen_is_default());
    EXPECT_TRUE(run.screen.autowraps());
    EXPECT_FALSE(run.screen.marks_pastes()) << "pastes still marked";
}

struct board_files {
    std::vector<uint8_t> config, history, laston;
};

// A board in a scratch directory: RENEGADE.DAT at the top, the data files in bbs/data/, which
// its DOS data path C:\BBS\DATA\ leads to.
inline board_files small_board() {
    static renegade_data status;
    std::memset(&status, 0, sizeof status);
    set_text(status.datapath, "C:\\BBS\\DATA\\");
    status.numusers = 12;
    status.daysonline = 40;
    status.totalcalls = 300;
    day today;
    today.calls = 3;
    status.todayhist = make_hist(today);
    board_files b;
    append_bytes(b.config, status);
    std::vector<day> days;
    for (int i = 1; i <= 9; ++i) {
        day d;
        d.date = "12/1" + std::to_string(i) + "/26";
        d.calls = uint16_t(i);
        d.uk = 100 * i;
        days.push_back(d);
    }
    b.history = history_bytes(days);
    b.laston = laston_bytes({{300, "First Caller", "Here", "2400"}, {299, "Second", "There", "9600"}});
    return b;
}

inline void write_board(const fs::path& dir, const board_files& b, bool history = true, bool laston = true) {
    write_file(dir / "RENEGADE.DAT", b.config);
    if (history) write_file(dir / "bbs/data/HISTORY.DAT", b.history);
    if (laston) write_file(dir / "bbs/data/LASTON.DAT", b.laston);
    fs::create_directories(dir / "bbs/data");
}

