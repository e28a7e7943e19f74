// A whole run allocates nothing on the heap from the program's own code.
#include <gtest/gtest.h>

#include "testing/e2e_support.h"

namespace {

// What the counter reported: allocations made from the program's own code, and all of them
// (the C and C++ runtimes' own included).
struct allocations {
    bool reported = false;
    long own = -1, all = -1;
};

allocations read_counts(const fs::path& counts) {
    std::ifstream in(counts);
    std::string own_word, all_word;
    allocations a;
    in >> own_word >> a.own >> all_word >> a.all;
    a.reported = own_word == "own";
    return a;
}

// The environment that runs a command under the counter, reporting to counts.
std::string counted(const fs::path& counts) {
    return cat("COUNT_ALLOC_OUT='", counts, "' LD_PRELOAD='", COUNT_ALLOC, "' ");
}

TEST(Heap, AFullRunMakesNoAllocationOfItsOwn) {
    scratch_dir dir;
    const fs::path counts = dir.path() / "counts";
    pty_run run = pty_run::shell(cat(counted(counts), "exec '", program, "'"), sample, 30, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);  // the complete screen was drawn
    run.send(" ");
    ASSERT_EQ(exit_code(run.wait_exit()), 0);
    const allocations a = read_counts(counts);
    ASSERT_TRUE(a.reported) << "the counter did not report";
    EXPECT_EQ(a.own, 0);
    RecordProperty("allocations_by_runtimes", int(a.all));
}

TEST(Heap, AnExportMakesNoAllocationOfItsOwn) {
    // A board whose history's table goes out in many pieces.
    scratch_dir long_history;
    fs::copy(sample, long_history.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::vector<day> days;
    for (int i = 0; i < 11000; ++i) days.push_back({"12/21/26", uint16_t(i % 300), uint16_t(i % 4)});
    write_file(long_history.path() / "rg/data/HISTORY.DAT", history_bytes(days));
    struct row {
        fs::path board;
        const char* format;
    };
    const row cases[] = {
        {sample, "ans"}, {sample, "asc"}, {sample, "html"}, {sample, "utf8"}, {sample, "prom"}, {sample, "csv"},
        {sample, "svg"}, {sample, "--days 3 --refresh 60 html"},
        {sample, "--hide-sysop -x 'Zed Beeblecode' -t 'Caf\xc3\xa9' --rows 24 ans"},
        {long_history.path(), "csv"}, {long_history.path(), "--days 11000 svg"},
    };
    for (const row& c : cases) {
        const char* format = c.format;
        scratch_dir dir;
        const fs::path counts = dir.path() / "counts";
        const fs::path out = dir.path() / "out", plain = dir.path() / "plain";
        const std::string exporter = cat("'", STATSCREEN_EXPORT_BIN, "' ", format, " '");
        ASSERT_EQ(std::system(cat("cd '", c.board, "' && ", counted(counts), exporter, out, "'").c_str()), 0)
            << format;
        const allocations a = read_counts(counts);
        ASSERT_TRUE(a.reported) << format;
        EXPECT_EQ(a.own, 0) << format;
        // The counted run wrote the whole export, as a run without the counter does.
        ASSERT_EQ(std::system(cat("cd '", c.board, "' && ", exporter, plain, "'").c_str()), 0);
        EXPECT_EQ(read_file(out), read_file(plain)) << format;
    }
}

// However many times the watch draws the board again, none of it takes memory of its own.
TEST(Heap, AWatchThroughManyRepaintsMakesNoAllocationOfItsOwn) {
    scratch_dir dir;
    fs::copy(sample, dir.path() / "board", fs::copy_options::recursive);
    const fs::path counts = dir.path() / "counts";
    const std::string cmd =
        cat(counted(counts), "exec '", STATSCREEN_WATCH_BIN, "' -C '", dir.path() / "board", "'");
    pty_run run = pty_run::shell(cmd, dir.path(), 30, 80);
    ASSERT_TRUE(run.wait_painted());
    for (int i = 1; i <= 5; ++i) {
        std::vector<uint8_t> day;
        append_bytes(day, make_hist({"12/2" + std::to_string(i) + "/26", uint16_t(i)}));
        std::ofstream(dir.path() / "board/rg/data/HISTORY.DAT", std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(day.data()), std::streamsize(day.size()));
        ASSERT_TRUE(run.wait_painted(1 + i)) << "no repaint after change " << i;
    }
    // The board lost and found again: its path looked up afresh, the watches moved.
    fs::rename(dir.path() / "board", dir.path() / "away");
    ASSERT_TRUE(run.wait_painted(7)) << "no repaint for the lost board";
    fs::rename(dir.path() / "away", dir.path() / "board");
    ASSERT_TRUE(run.wait_painted(8)) << "no repaint for the board found again";
    run.send("q");
    ASSERT_EQ(exit_code(run.wait_exit()), 0);
    const allocations a = read_counts(counts);
    ASSERT_TRUE(a.reported) << "the counter did not report";
    EXPECT_EQ(a.own, 0);
}

TEST(Heap, TheCounterSeesAnAllocationOfTheProgramsOwn) {
    // The same counter on a program of the test's own that does allocate: it must count it.
    scratch_dir dir;
    const fs::path counts = dir.path() / "counts";
    const std::string cmd =
        cat(counted(counts), "'", MKBOARD, "' '", SAMPLE_DESCRIPTION, "' '", dir.path() / "b", "'");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const allocations a = read_counts(counts);
    ASSERT_TRUE(a.reported);
    EXPECT_GT(a.own, 0);
}

}  // namespace
