// The watch's notifications on Windows: a change of one of the board's three files, in the
// board's folder or in its data folder, sets the event the console's wait takes; other files
// don't count; and the look every 2 seconds sees what notifications would.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "records/renegade_data.h"
#include "stats/statscreen.h"
#include "support.h"
#include "testing/board_writer.h"
#include "watch/board_watch.h"

namespace {

namespace fs = std::filesystem;

void append(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << bytes;
}

// Whether the watch's event comes within a few seconds, and what watch_read makes of it.
enum class seen { nothing, other_files, board };
seen what_comes(int ms = 5000) {
    const HANDLE h = reinterpret_cast<HANDLE>(watch_fd());
    if (WaitForSingleObject(h, DWORD(ms)) != WAIT_OBJECT_0) return seen::nothing;
    // Notifications of one change may come in more than one read: take them all.
    bool board = false;
    do {
        board = watch_read() || board;
    } while (WaitForSingleObject(h, 300) == WAIT_OBJECT_0);
    return board ? seen::board : seen::other_files;
}

TEST(WindowsWatch, TheBoardsFilesAreNotifiedAndOthersAreNot) {
    scratch_dir dir;
    dir.enter();
    static renegade_data status{};
    set_text(status.datapath, "DATA\\");
    std::vector<uint8_t> config;
    append_bytes(config, status);
    write_file("RENEGADE.DAT", config);
    write_file("DATA/HISTORY.DAT", history_bytes({{"12/01/26"}}));
    write_file("DATA/LASTON.DAT", laston_bytes({{1, "A Caller", "Here", "2400"}}));

    watch_begin();
    ASSERT_NE(watch_fd(), no_handle);
    console::reset();
    const board_run& run = draw_statscreen();
    ASSERT_EQ(run.failure, nullptr);
    EXPECT_STREQ(run.data_dir, "DATA");
    watch_follow_board(run);
    EXPECT_FALSE(watch_polls());  // a local disk: notifications are enough
    // The data folder is watched from now on, not while the drawing read it: one more drawing
    // reads what may have changed meanwhile. Then quiet.
    EXPECT_EQ(what_comes(300), seen::board);
    EXPECT_EQ(what_comes(300), seen::nothing);
    console::reset();
    watch_follow_board(draw_statscreen());  // the same folder: nothing asked for
    EXPECT_EQ(what_comes(300), seen::nothing);

    append("DATA/HISTORY.DAT", "more");
    EXPECT_EQ(what_comes(), seen::board);
    append("DATA/notes.txt", "x");
    EXPECT_EQ(what_comes(), seen::other_files);
    append("RENEGADE.DAT", "x");
    EXPECT_EQ(what_comes(), seen::board);
    fs::rename("DATA/LASTON.DAT", "DATA/laston.old");
    EXPECT_EQ(what_comes(), seen::board);
    EXPECT_EQ(what_comes(300), seen::nothing);

    // The look, for where notifications can't be had, sees the same changes.
    console::reset();
    watch_follow_board(draw_statscreen());
    EXPECT_FALSE(watch_look());
    fs::rename("DATA/laston.old", "DATA/LASTON.DAT");
    EXPECT_TRUE(watch_look());
    console::reset();
    watch_follow_board(draw_statscreen());
    EXPECT_FALSE(watch_look());
    append("DATA/HISTORY.DAT", "more");
    EXPECT_TRUE(watch_look());
    what_comes(300);

    // A data path that leads nowhere yet: looked at, until the folder comes.
    set_text(status.datapath, "LATER\\");
    config.clear();
    append_bytes(config, status);
    write_file("RENEGADE.DAT", config);
    console::reset();
    watch_follow_board(draw_statscreen());
    EXPECT_TRUE(watch_polls());
    EXPECT_FALSE(watch_look());
    fs::create_directories("LATER");
    EXPECT_TRUE(watch_look());
    what_comes(300);
}

}  // namespace
