// The watch on Windows: a change of one of the board's three files, in the board's folder or in
// its data folder, sets the event the console's wait takes, and other files don't count; the
// board is the one its path names now, found again when its folder is made anew; a change while
// a drawing read the files asks for one more; and the look every 2 seconds sees what
// notifications would.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "records/renegade_data.h"
#include "stats/statscreen.h"
#include "testing/support.h"
#include "testing/board_writer.h"
#include "watch/board_watch.h"
#include "testing/win_support.h"

namespace {

namespace fs = std::filesystem;

void append(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << bytes;
}

// Whether the watch's event comes within a few seconds, and what watch_read makes of it. (Other
// tests make and remove folders beside this one's meanwhile: the folders above the board are
// watched, so "not the board" may come as either of the first two.)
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

// A board in dir whose data path is datapath, with a caller of its own, written an hour ago.
void write_board_at(const fs::path& dir, const char* datapath, const char* caller) {
    static renegade_data status{};
    set_text(status.datapath, datapath);
    std::vector<uint8_t> config;
    append_bytes(config, status);
    write_file(dir / "RENEGADE.DAT", config);
    write_file(dir / "DATA/HISTORY.DAT", history_bytes({{"12/01/26"}}));
    write_file(dir / "DATA/LASTON.DAT", laston_bytes({{1, caller, "Here", "2400"}}));
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* f : {"RENEGADE.DAT", "DATA/HISTORY.DAT", "DATA/LASTON.DAT"})
        fs::last_write_time(dir / f, then);
}

// A drawing as the companions make it: of what the board's path names now.
const board_run& draw() {
    console::reset();
    return watch_enter_board() ? draw_statscreen() : watch_lost_board();
}

// The watch keeps its state for the process: one test walks through it all.
TEST(WindowsWatch, TheBoardIsFollowedByItsPath) {
    scratch_dir dir;
    board_folder_given_back given_back;  // the watch takes its board's folder
    const fs::path board = dir.path() / "RG";
    write_board_at(board, "DATA\\", "A Caller");
    // (The watch stands elsewhere between lookups: every path here is a full one.)
    watch_begin(board.string().c_str());
    ASSERT_NE(watch_fd(), no_handle);
    const board_run& run = draw();
    ASSERT_EQ(run.failure, nullptr);
    EXPECT_STREQ(run.data_dir, "DATA");
    EXPECT_FALSE(watch_follow_board(run));  // nothing changed while it read
    EXPECT_FALSE(watch_polls());            // a local disk: notifications are enough
    EXPECT_NE(what_comes(300), seen::board);

    // Each change drawn, as the companions draw it, before the next.
    append(board / "DATA/HISTORY.DAT", "more");
    EXPECT_EQ(what_comes(), seen::board);
    watch_follow_board(draw());
    append(board / "DATA/notes.txt", "x");
    EXPECT_EQ(what_comes(), seen::other_files);
    append(board / "RENEGADE.DAT", "x");
    EXPECT_EQ(what_comes(), seen::board);
    watch_follow_board(draw());
    fs::rename(board / "DATA/LASTON.DAT", board / "DATA/laston.old");
    EXPECT_EQ(what_comes(), seen::board);
    watch_follow_board(draw());
    EXPECT_NE(what_comes(300), seen::board);
    fs::rename(board / "DATA/laston.old", board / "DATA/LASTON.DAT");
    EXPECT_EQ(what_comes(), seen::board);
    watch_follow_board(draw());

    // A file written while the drawing read the files: drawn again.
    {
        const board_run& r = draw();
        append(board / "DATA/LASTON.DAT", "later");
        EXPECT_TRUE(watch_follow_board(r));
        what_comes(300);
        EXPECT_FALSE(watch_follow_board(draw()));
    }

    // The board's folder moved away and another put at its path, as a restore does: told by the
    // folder above, and the next drawing is of the new one.
    fs::rename(board, dir.path() / "RG.OLD");
    EXPECT_EQ(what_comes(), seen::board);
    EXPECT_EQ(draw().failure, std::string("Could not open RENEGADE.DAT"));
    watch_follow_board(draw());
    write_board_at(dir.path() / "NEW", "DATA\\", "Restored Caller");
    fs::rename(dir.path() / "NEW", board);
    EXPECT_EQ(what_comes(), seen::board);
    {
        const board_run& r = draw();
        ASSERT_EQ(r.failure, nullptr);
        EXPECT_TRUE(cells_are(35, 20, "Restored Caller", 31));
        EXPECT_FALSE(watch_follow_board(r));
    }
    // Its data folder is watched, not the old one's.
    append(dir.path() / "RG.OLD/DATA/HISTORY.DAT", "old");
    EXPECT_NE(what_comes(500), seen::board);
    append(board / "DATA/HISTORY.DAT", "new");
    EXPECT_EQ(what_comes(), seen::board);

    // The look, for where notifications can't be had, sees the same changes.
    watch_follow_board(draw());
    EXPECT_FALSE(watch_look());
    fs::rename(board / "DATA/LASTON.DAT", board / "DATA/laston.old");
    EXPECT_TRUE(watch_look());
    fs::rename(board / "DATA/laston.old", board / "DATA/LASTON.DAT");
    watch_follow_board(draw());
    EXPECT_FALSE(watch_look());
    append(board / "DATA/HISTORY.DAT", "more");
    EXPECT_TRUE(watch_look());
    what_comes(300);

    // A data path that leads nowhere yet: looked at, until the folder comes.
    write_board_at(board, "LATER\\", "A Caller");
    watch_follow_board(draw());
    EXPECT_TRUE(watch_polls());
    EXPECT_FALSE(watch_look());
    fs::create_directories(board / "LATER");
    EXPECT_TRUE(watch_look());
    what_comes(300);

    // Let go of the scratch folder: under Wine a folder held open can't be removed.
    watch_begin(fs::temp_directory_path().string().c_str());
    watch_look();
}

// A board deeper than MAX_PATH is followed as any other: by notifications alone, the look finding
// its files where the drawing read them.
TEST(WindowsWatch, ABoardDeeperThanMaxPathIsFollowedByNotifications) {
    scratch_dir dir;
    dir.enter();
    board_folder_given_back given_back;
    const deep_folder deep(400);
    const std::wstring& board = deep.path();
    CreateDirectoryW((L"\\\\?\\" + board + L"\\DATA").c_str(), nullptr);
    static renegade_data status{};
    set_text(status.datapath, "DATA\\");
    std::vector<uint8_t> config;
    append_bytes(config, status);
    put_file(board + L"\\RENEGADE.DAT", config);
    put_file(board + L"\\DATA\\HISTORY.DAT", history_bytes({{"12/01/26"}}));
    put_file(board + L"\\DATA\\LASTON.DAT", laston_bytes({{1, "A Caller", "Here", "2400"}}));
    // Written an hour ago, as write_board_at's: not while the first drawing reads them.
    for (const wchar_t* f : {L"\\RENEGADE.DAT", L"\\DATA\\HISTORY.DAT", L"\\DATA\\LASTON.DAT"}) {
        const HANDLE h = CreateFileW((L"\\\\?\\" + board + f).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= 3600ull * 10000000;
        const FILETIME then{t.LowPart, t.HighPart};
        SetFileTime(h, nullptr, nullptr, &then);
        CloseHandle(h);
    }
    watch_begin(narrow(board).c_str());
    {
        const board_run& run = draw();
        ASSERT_EQ(run.failure, nullptr);
        EXPECT_TRUE(cells_are(35, 20, "A Caller", 31));
        EXPECT_FALSE(watch_follow_board(run));
    }
    EXPECT_FALSE(watch_polls());
    EXPECT_NE(what_comes(300), seen::board);
    put_file(board + L"\\DATA\\LASTON.DAT", laston_bytes({{2, "Next Caller", "There", "2400"}}));
    EXPECT_EQ(what_comes(), seen::board);
    {
        const board_run& run = draw();
        ASSERT_EQ(run.failure, nullptr);
        EXPECT_TRUE(cells_are(35, 20, "Next Caller", 31));
        watch_follow_board(run);
    }
    // Let go of the deep folder, which can't be removed while it is watched.
    watch_begin(fs::temp_directory_path().string().c_str());
    watch_look();
}

}  // namespace
