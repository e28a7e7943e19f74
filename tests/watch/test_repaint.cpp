// The watch's repaints end to end: on pseudo-terminals of several sizes, read through libvterm
// after each change a board goes through, the terminal shows the board cell for cell, the status
// line below it, and nothing beyond it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "testing/e2e_support.h"

namespace {

const fs::path watcher = STATSCREEN_WATCH_BIN;

// The changes a board goes through in a day, as the board writes them.
struct change {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing: each works only on the board
    // directory it is handed.
    void (*make)(const fs::path& board);
};

// Made in this order on one board, each on top of what the ones before it left.
const change changes[] = {
    {"a new caller, first in the list",
     [](const fs::path& b) {
         const fs::path laston = b / "rg/data/LASTON.DAT";
         const std::string old = read_file(laston);
         std::vector<uint8_t> fresh = laston_bytes({{51877, "New Caller", "Somewhere, NB", "33600"}});
         // The new record goes in front and the last 92 bytes are dropped, so the list moves down
         // by one. The old file must hold at least 92 bytes, or the end of this range lies before
         // its beginning.
         fresh.insert(fresh.end(), old.begin(), old.end() - 92);
         write_file(laston, fresh);
         renegade_data r = read_config(b);
         r.todayhist.calls = uint16_t(r.todayhist.calls + 1);
         write_config(b, r);
     }},
    {"a new day",
     [](const fs::path& b) {
         renegade_data r = read_config(b);
         // Today's record goes into the history before it is replaced; the other way round, the
         // new, empty day would be appended.
         append_day(b, r.todayhist);
         r.todayhist = make_hist({"12/23/26", 0});
         r.daysonline = uint16_t(r.daysonline + 1);
         write_config(b, r);
     }},
    {"two days at once", [](const fs::path& b) {
         // Both appends come without a pause, to be drawn together: the test counts one repaint
         // for each change.
         append_day(b, make_hist({"12/23/26", 7, 1}));
         append_day(b, make_hist({"12/24/26", 9, 2}));
     }},
    {"today's counters", [](const fs::path& b) {
         renegade_data r = read_config(b);
         r.todayhist.posts = uint16_t(r.todayhist.posts + 3);
         r.todayhist.dk = r.todayhist.dk + 640;
         write_config(b, r);
     }},
    {"the history cut to three days", [](const fs::path& b) {
         // Records are 45 bytes, so 135 bytes keep the first three.
         fs::resize_file(b / "rg/data/HISTORY.DAT", 45 * 3);
     }},
};

TEST(WatchRepaint, ShowsTheBoardAfterEveryRepaintOnEveryTerminal) {
    const int sizes[][2] = {{24, 80}, {26, 80}, {30, 100}, {20, 60}};
    for (const auto& size : sizes) {
        const int rows = size[0], cols = size[1];
        const std::string where = std::to_string(rows) + "x" + std::to_string(cols);
        scratch_dir dir;
        const fs::path board = dir.path() / "board";
        // A fresh copy for each size, since the changes alter the files.
        fs::copy(sample, board, fs::copy_options::recursive);
        pty_options o;
        o.rows = rows;
        o.cols = cols;
        o.args = {"-C", board.string()};
        pty_run run(watcher, dir.path(), o);
        ASSERT_TRUE(run.wait_painted()) << where;
        int paints = 1;
        for (const change& c : changes) {
            c.make(board);
            // The first paint is number 1, so the first change waits for paint 2 and the fifth for
            // paint 6.
            ASSERT_TRUE(run.wait_painted(++paints)) << where << ", " << c.name;
            draw_expected(board);
            // A smaller terminal shows the top left part: at 20x60, 20 rows of 60 columns are
            // compared.
            expect_terminal_shows_model(run.screen, std::min(rows, 25), std::min(cols, 80));
            if (rows > 25) {
                const std::string status = utf8(run.screen.text(1, 26, std::min(cols, 80)));
                EXPECT_TRUE(std::regex_match(status, std::regex("Updated [0-2][0-9]:[0-5][0-9]:[0-6][0-9] - q quits *")))
                    << where << ", " << c.name << ": " << status;
            }
            // Beyond the screen, and below the status line, the terminal's own blanks.
            for (int y = 1; y <= rows; ++y)
                for (int x = 1; x <= cols; ++x)
                    if (x > 80 || y > 26) {
                        // Only 30x100 has such cells: columns 81 to 100, and rows 27 to 30.
                        ASSERT_EQ(run.screen.cell(x, y).bg, -1) << where << ", " << c.name << " at (" << x << ", " << y << ")";
                        ASSERT_EQ(run.screen.cell(x, y).ch, U' ') << where << ", " << c.name;
                    }
        }
        if (rows >= 12) {
            // This sequence limits scrolling to rows 6 to 12, hence the 12 rows needed. The search
            // covers all output since the start, so one scroll among the five changes is enough.
            EXPECT_NE(run.raw.find("\x1b[6;12r"), std::string::npos) << where << ": the days scrolled";
        }
        run.send("q");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << where;
        expect_terminal_restored(run);
    }
}

}  // namespace
