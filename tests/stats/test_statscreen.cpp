// One run of the driver as a value: what it found, where, and what it drew; and what one run
// leaves behind for the next in the same process (the watch and the export draw again and again).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "testing/e2e_support.h"

namespace {

file_identity identity_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Draws the board in dir as the companions do, from its directory.
const board_run& draw_in(const fs::path& dir) {
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    console::reset();
    const board_run& run = draw_statscreen();
    fs::current_path(here);
    return run;
}

TEST(Run, TheRecordSaysWhatFailedAndWhereEachFileWasFound) {
    struct row {
        const char* what;
        bool config, history, laston;  // which files the board has
        const char* failure;
        board_file failed;
        const char* data_dir;
        const char* datapath = nullptr;  // the small board's own (C:\BBS\DATA\) where none
        const char* files_in = "bbs/data";
    };
    const row cases[] = {
        {"a whole board", true, true, true, nullptr, board_file::config, "bbs/data"},
        {"no LASTON.DAT", true, true, false, "Could not open LASTON.DAT", board_file::laston, "bbs/data"},
        {"no HISTORY.DAT", true, false, true, "Could not open HISTORY.DAT", board_file::history,
         "bbs/data"},
        {"no RENEGADE.DAT", false, true, true, "Could not open RENEGADE.DAT", board_file::config, ""},
        {"a data directory of one letter", true, true, true, nullptr, board_file::config, "d", "C:\\D\\", "d"},
        {"a one-letter data directory without HISTORY.DAT", true, false, true,
         "Could not open HISTORY.DAT", board_file::history, "d", "C:\\D\\", "d"},
        {"the data path empty: the board's own directory", true, true, true, nullptr, board_file::config,
         ".", "", "."},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        board_files b = small_board();
        if (c.datapath) {
            renegade_data r;
            std::memcpy(&r, b.config.data(), sizeof r);
            set_text(r.datapath, c.datapath);
            b.config.clear();
            append_bytes(b.config, r);
        }
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        fs::create_directories(dir.path() / c.files_in);
        if (c.history) write_file(dir.path() / c.files_in / "HISTORY.DAT", b.history);
        if (c.laston) write_file(dir.path() / c.files_in / "LASTON.DAT", b.laston);
        if (!c.config) fs::remove(dir.path() / "RENEGADE.DAT");
        const board_run& run = draw_in(dir.path());
        if (c.failure == nullptr) {
            EXPECT_EQ(run.failure, nullptr);
        } else {
            ASSERT_NE(run.failure, nullptr);
            EXPECT_STREQ(run.failure, c.failure);
            EXPECT_EQ(run.failed, c.failed);
        }
        EXPECT_STREQ(run.data_dir, c.data_dir);
        const bool has[] = {c.config, c.history && c.config, c.laston && c.history && c.config};
        const std::string in = std::strcmp(c.files_in, ".") == 0 ? "" : std::string(c.files_in) + "/";
        const std::string paths[] = {"RENEGADE.DAT", in + "HISTORY.DAT", in + "LASTON.DAT"};
        for (int f = 0; f < board_file_count; ++f) {
            const host_found& found = run.files[f];
            EXPECT_EQ(found.found, has[f]) << board_file_name[f];
            if (!has[f]) continue;
            EXPECT_EQ(found.path, paths[f]);
            EXPECT_EQ(found.id, identity_of(dir.path() / paths[f])) << board_file_name[f];
        }
        // The record's screen is the console's, as drawn up to the failure.
        EXPECT_EQ(std::memcmp(run.screen.cells, console::con.cells, sizeof run.screen.cells), 0);
        EXPECT_EQ(int(run.status.numusers), c.config ? 12 : 0);
    }
}

// Drawing after drawing, in one process: nothing of a run is left for the next, neither an open
// file (a watch would run out of them) nor what the run found.
TEST(Run, ARunLeavesNothingForTheNext) {
    scratch_dir dir;
    write_board(dir.path(), small_board());
    const int before = open_descriptors();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(draw_in(dir.path()).failure, nullptr);
    EXPECT_EQ(open_descriptors(), before) << "a drawing left a file open";

    fs::remove(dir.path() / "RENEGADE.DAT");
    const board_run& run = draw_in(dir.path());
    EXPECT_STREQ(run.failure, "Could not open RENEGADE.DAT");
    EXPECT_STREQ(run.data_dir, "") << "the data directory of the run before";
    for (const host_found& f : run.files) EXPECT_FALSE(f.found);
    EXPECT_EQ(open_descriptors(), before);
}

// The sample board drawn as the layout says, cell by cell: every frame, head, figure, date and
// caller where it belongs and in its colours, as written out once in testing/sample_screen.txt.
TEST(Run, TheSampleBoardIsDrawnAsTheLayoutSays) {
    const board_run& run = draw_in(sample);
    ASSERT_EQ(run.failure, nullptr);
    const console::screen& want = sample_screen();
    for (int y = 1; y <= console::rows; ++y)
        for (int x = 1; x <= console::cols; ++x) {
            const console::cell& got = run.screen.cells[y - 1][x - 1];
            const console::cell& w = want.cells[y - 1][x - 1];
            ASSERT_TRUE(got == w) << "cell (" << x << ", " << y << "): code " << int(got.ch)
                                  << " attr " << int(got.attr) << ", expected code " << int(w.ch)
                                  << " attr " << int(w.attr);
        }
    EXPECT_EQ(run.screen.x, want.x);
    EXPECT_EQ(run.screen.y, want.y);
}

}  // namespace
