// A whole run allocates nothing on the heap from the program's own code.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// The counter is preloaded into the program and writes its tally to the file named by
// COUNT_ALLOC_OUT, as a word and a number for the program's own calls, then the same pair for all
// calls.
TEST(Heap, AFullRunMakesNoAllocationOfItsOwn) {
    scratch_dir dir;
    const fs::path counts = dir.path() / "counts";
    // exec puts the program in the shell's place, so the keys sent and the exit code read below
    // are the program's own.
    const std::string cmd = "COUNT_ALLOC_OUT='" + counts.string() + "' LD_PRELOAD='" +
                            std::string(COUNT_ALLOC) + "' exec '" + program.string() + "'";
    pty_run run = pty_run::shell(cmd, sample, 30, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);  // the complete screen was drawn
    // This key ends the run. The tally is read only after the exit, when the report is complete.
    run.send(" ");
    ASSERT_EQ(exit_code(run.wait_exit()), 0);
    std::ifstream in(counts);
    std::string own_word, all_word;
    // If the file can't be opened, the reads leave own at -1 and own_word empty, so a lost report
    // can't pass for a count of zero.
    long own = -1, all = -1;
    in >> own_word >> own >> all_word >> all;
    ASSERT_EQ(own_word, "own") << "the counter did not report";
    EXPECT_EQ(own, 0);
    RecordProperty("allocations_by_runtimes", int(all));
}

TEST(Heap, AnExportMakesNoAllocationOfItsOwn) {
    for (const char* format : {"ans", "html", "utf8"}) {
        // A fresh directory for each format, so no count or output is left over from the one
        // before.
        scratch_dir dir;
        const fs::path counts = dir.path() / "counts";
        const std::string cmd = "cd '" + sample.string() + "' && COUNT_ALLOC_OUT='" +
                                counts.string() + "' LD_PRELOAD='" + std::string(COUNT_ALLOC) +
                                "' '" + std::string(STATSCREEN_EXPORT_BIN) + "' " + format + " '" +
                                (dir.path() / "out").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << format;
        std::ifstream in(counts);
        std::string w;
        long own = -1;
        in >> w >> own;
        ASSERT_EQ(w, "own") << format;
        EXPECT_EQ(own, 0) << format;
        // A zero count proves little if nothing was exported, so the output must have some size
        // too.
        EXPECT_GT(fs::file_size(dir.path() / "out"), 1000u) << format;
    }
}

// However many times the watch draws the board again, none of it takes memory of its own.
TEST(Heap, AWatchThroughManyRepaintsMakesNoAllocationOfItsOwn) {
    scratch_dir dir;
    // The test appends to the board and renames it, so it works on a copy and leaves the sample as
    // it was.
    fs::copy(sample, dir.path() / "board", fs::copy_options::recursive);
    const fs::path counts = dir.path() / "counts";
    const std::string cmd = cat("COUNT_ALLOC_OUT='", counts, "' LD_PRELOAD='", COUNT_ALLOC,
                                "' exec '", STATSCREEN_WATCH_BIN, "' -C '", dir.path() / "board", "'");
    pty_run run = pty_run::shell(cmd, dir.path(), 30, 80);
    ASSERT_TRUE(run.wait_painted());
    // The first paint is number 1, so change i waits for paint 1 + i: day 12/21/26 for paint 2, up
    // to 12/25/26 for paint 6. The two renames then make 7 and 8.
    for (int i = 1; i <= 5; ++i) {
        std::vector<uint8_t> day;
        append_bytes(day, make_hist({"12/2" + std::to_string(i) + "/26", uint16_t(i)}));
        // The unnamed stream closes at the end of the statement, so the record is written out
        // before the wait begins.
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
    std::ifstream in(counts);
    std::string w;
    long own = -1;
    in >> w >> own;
    ASSERT_EQ(w, "own") << "the counter did not report";
    EXPECT_EQ(own, 0);
}

TEST(Heap, TheCounterSeesAnAllocationOfTheProgramsOwn) {
    // The same counter on a program of the test's own that does allocate: it must count it.
    scratch_dir dir;
    const fs::path counts = dir.path() / "counts";
    const std::string cmd = "COUNT_ALLOC_OUT='" + counts.string() + "' LD_PRELOAD='" +
                            std::string(COUNT_ALLOC) + "' '" + std::string(MKBOARD) + "' '" +
                            std::string(SAMPLE_DESCRIPTION) + "' '" + dir.path().string() + "/b'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(counts);
    std::string w;
    long own = -1;
    in >> w >> own;
    // A missing report fails here as well, since own would still be -1.
    EXPECT_GT(own, 0);
}

}  // namespace
