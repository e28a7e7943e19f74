// End to end on ARM: the programs cross-built for arm64 or armhf (scripts/build-arm) run under
// qemu-user, the terminal program on a pseudo-terminal read back cell by cell through libvterm,
// the exports compared byte for byte with this machine's build on the same boards. armhf's char
// is unsigned and its alignment stricter, and both differ from x86-64 in how they vectorise: the
// boards here hold bytes above 127 and lengths past their fields, where such ports go wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "testing/e2e_support.h"
#include "testing/command.h"

namespace {

// The ARM build driven here, and the qemu-run that runs its programs.
fs::path arm_build() {
    const char* b = std::getenv("STATSCREEN_ARM_BUILD");
    return b ? fs::path(b) : fs::path();
}
fs::path qemu_run() { return arm_build() / "qemu-run"; }
std::string arm(const char* program) { return (arm_build() / program).string(); }

pty_options options(const char* program, std::vector<std::string> args = {}, int rows = 25) {
    pty_options o;
    o.rows = rows;
    o.args = {arm(program)};
    for (std::string& a : args) o.args.push_back(std::move(a));
    return o;
}

// Whether the terminal's rows 1 to 25 show the expected screen's cells.
bool shows_expected(const vt& term) {
    const console::screen& want = expected_screen();
    for (int y = 1; y <= console::rows; ++y)
        for (int x = 1; x <= console::cols; ++x)
            if (!shows(term.cell(x, y), want.cells[y - 1][x - 1])) return false;
    return true;
}

// Boards whose bytes a port reads differently if it gets char's sign or a field's alignment wrong:
// code page 437 letters and frames in the names, a Renegade colour code, a length byte past its
// field's capacity and one above 127 (the empty text), figures at their types' limits.
board_files hostile_board() {
    board_files b = small_board();
    renegade_data status;
    std::memcpy(&status, b.config.data(), sizeof status);
    set_text(status.bbsname, "\x8e\x99\x9a \xc9\xcd\xbb Board ^3of^7 \xff");
    set_text(status.sysopname, "Sysop \x84");
    status.numusers = -32768;
    status.daysonline = 32767;
    status.totalcalls = -2147483647 - 1;
    day today;
    today.calls = 65535;
    today.uk = -2147483647 - 1;
    today.dk = 2147483647;
    status.todayhist = make_hist(today);
    b.config.clear();
    append_bytes(b.config, status);
    std::vector<day> days;
    for (int i = 0; i < 9; ++i) {
        day d;
        d.date = i % 2 ? "12/2" + std::to_string(i) + "/26" : "\xb0\xb1\xb2\xdb\x01\x1b[2J";
        d.calls = uint16_t(65535 - i);
        d.posts = uint16_t(32768 + i);
        d.uk = i % 3 == 0 ? -1 - i : 2147483647 - i;
        d.dk = -2147483647 - 1 + i;
        days.push_back(d);
    }
    b.history = history_bytes(days);
    std::vector<uint8_t> callers =
        laston_bytes({{7, "\x1b[2J\x8e\x99\x9a", "Z\xfcrich \x01\x02", "28800"},
                      {-1, "^1Blue ^9Name\x03", "\xdb\xb0\xb1\xb2", "\x80\x81"},
                      {2147483647, "Long", "City", "14400"}});
    laston_data odd = make_caller({8, "Past Its Field", "Here", "2400"});
    odd.name.len = 200;      // longer than the field: cut to it
    odd.citystate.len = 0x90;  // above 127: read as an empty text
    append_bytes(callers, odd);
    b.laston = callers;
    return b;
}

class Arm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(arm_build().empty()) << "STATSCREEN_ARM_BUILD names no build";
        // Both builds' programs take the terminal's characters from the locale: UTF-8 here.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    scratch_dir dir;
};

// statscreen on a terminal: the sample board's screen and a hostile one, cell by cell, then a key
// ends it with status 0 and the terminal is given back as it was.
TEST_F(Arm, TheScreenCellByCell) {
    write_board(dir.path() / "hostile", hostile_board());
    for (const fs::path& board : {sample, dir.path() / "hostile"}) {
        SCOPED_TRACE(board.filename().string());
        ASSERT_EQ(draw_expected(board), nullptr);
        pty_run run(qemu_run(), board, options("statscreen"));
        ASSERT_TRUE(wait_until(run, [&] { return shows_expected(run.screen); }))
            << utf8(run.screen.text(1, 1, 80));
        expect_terminal_shows_model(run.screen);
        run.send("x");
        EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
        expect_terminal_restored(run);
    }
}

// Each file that can't be opened ends the run with status 1 and its message below what was drawn.
TEST_F(Arm, AFileThatCantBeOpenedEndsTheRun) {
    struct row {
        const char* message;
        bool config, history, laston;
        int message_row;
    };
    const row cases[] = {{"Could not open RENEGADE.DAT", false, false, false, 1},
                         {"Could not open HISTORY.DAT", true, false, true, 26},
                         {"Could not open LASTON.DAT", true, true, false, 26}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.message);
        const fs::path board = dir.path() / c.message;
        fs::create_directories(board);
        if (c.config) write_board(board, small_board(), c.history, c.laston);
        ASSERT_STREQ(draw_expected(board), c.message);
        pty_run run(qemu_run(), board, options("statscreen", {}, 30));
        EXPECT_EQ(exit_code(run.wait_exit(30000)), 1);
        EXPECT_EQ(utf8(run.screen.text(1, c.message_row, int(std::strlen(c.message)))), c.message);
        if (c.message_row > 1) expect_terminal_shows_model(run.screen);
        expect_terminal_restored(run);
    }
}

// statscreen-export writes exactly the bytes this machine's build writes, in each format and with
// the sysop's choices, says the same messages and ends with the same status; --check the same.
TEST_F(Arm, TheExportsAreThisMachinesByteForByte) {
    write_board(dir.path() / "hostile", hostile_board());
    write_board(dir.path() / "missing", small_board(), true, false);
    struct row {
        fs::path board;
        std::vector<std::string> options;
    };
    const row cases[] = {
        {sample, {}},
        {dir.path() / "hostile", {}},
        {dir.path() / "hostile", {"--title-board", "--hide-sysop", "-x", "\x1b[2J\xc3\x84\xc3\x96\xc3\x9c"}},
        {dir.path() / "hostile", {"-t", "Statistik f\xc3\xbcr Gr\xc3\xb6\xc3\x9f" "e \xe2\x95\x94", "--rows", "24"}},
        {sample, {"-x", "ada pointer", "--rows", "24"}},
        {dir.path() / "missing", {}},
        {dir.path() / "nowhere", {}},
    };
    const fs::path native = STATSCREEN_EXPORT_BIN;
    for (const row& c : cases)
        for (const char* format : {"ans", "html", "utf8", "json", "--check"}) {
            std::string what = c.board.filename().string() + " " + format;
            for (const std::string& o : c.options) what += " " + o;
            auto command = [&](std::vector<std::string> argv) {
                argv.insert(argv.end(), {"-C", c.board.string()});
                argv.insert(argv.end(), c.options.begin(), c.options.end());
                argv.push_back(format);
                return argv;
            };
            // What may differ between two runs, the date and time of the drawing, is taken again
            // until two runs of this machine's build around the ARM one agree.
            command_result here, there, again;
            do {
                here = run_command(command({native.string()}), dir.path());
                there = run_command(command({qemu_run().string(), arm("statscreen-export")}), dir.path());
                again = run_command(command({native.string()}), dir.path());
            } while (again.out != here.out);
            EXPECT_EQ(exit_code(there.status), exit_code(here.status)) << what;
            EXPECT_EQ(there.out.size(), here.out.size()) << what;
            EXPECT_TRUE(there.out == here.out) << what;
            EXPECT_EQ(there.err, here.err) << what;
        }
}

// statscreen-watch shows the board with its status line, and the new screen after a caller.
TEST_F(Arm, TheWatchFollowsTheBoard) {
    const fs::path board = dir.path() / "board";
    board_files b = hostile_board();
    write_board(board, b);
    ASSERT_EQ(draw_expected(board), nullptr);
    pty_run run(qemu_run(), dir.path(), options("statscreen-watch", {"-C", board.string()}, 26));
    ASSERT_TRUE(wait_until(run, [&] {
        return shows_expected(run.screen) && utf8(run.screen.text(1, 26, 7)) == "Updated";
    })) << utf8(run.screen.text(1, 26, 80));
    b.laston = laston_bytes({{301, "Brand New Caller", "Elsewhere", "14400"}});
    write_file(board / "bbs/data/LASTON.DAT", b.laston);
    ASSERT_EQ(draw_expected(board), nullptr);
    EXPECT_TRUE(wait_until(run, [&] { return shows_expected(run.screen); }))
        << utf8(run.screen.text(27, 19, 50));
    expect_terminal_shows_model(run.screen);
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit(30000)), 0);
    expect_terminal_restored(run);
}

}  // namespace
