// Boards of every shape, end to end: the screen or the message each gives, never a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "testing/e2e_support.h"

namespace {

class Boards : public ::testing::Test {
protected:
    // Runs the program on the board and answers its exit status after one key.
    int run_and_press(int rows = 30) {  // room below the screen: nothing scrolls at the end
        run_ = std::make_unique<pty_run>(program, dir.path(), rows, 80);
        if (!run_->wait_painted()) return run_->wait_exit(2000) == -1 ? -2 : exit_code(run_->wait_exit());
        run_->send(" ");
        return exit_code(run_->wait_exit());
    }
    pty_run& run() { return *run_; }
    // The small board with another data path.
    static board_files with_datapath(const char* path) {
        board_files b = small_board();
        renegade_data r;
        std::memcpy(&r, b.config.data(), sizeof r);
        set_text(r.datapath, path);
        b.config.clear();
        append_bytes(b.config, r);
        return b;
    }
    scratch_dir dir;
    std::unique_ptr<pty_run> run_;
};

// Boards of odd shapes that still open: each shows the driver's own screen for that board, cell
// by cell, and the texts that tell the shape was read right.
TEST_F(Boards, OddBoardsThatOpenShowTheDriversScreen) {
    struct text_at {
        int x, y;
        std::string text;
    };
    struct row {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::vector<text_at> texts;
    };
    const row cases[] = {
        {"a short configuration reads as zeros past its end",
         [](const fs::path& d) {
             board_files b = small_board();
             b.config.resize(41);  // the data path and nothing else
             write_board(d, b);
         },
         {{4, 20, "Total Users  = -1"}, {4, 24, "Total Calls  = -1"}}},
        {"a longer configuration is read for its first record",
         [](const fs::path& d) {
             board_files b = small_board();
             b.config.insert(b.config.end(), 500, uint8_t(0xAB));
             write_board(d, b);
         },
         {{4, 20, "Total Users  = 11 "}}},
        {"an empty data path looks in the current directory",
         [](const fs::path& d) {
             const board_files b = small_board();
             write_file(d / "RENEGADE.DAT", {});  // every field zero, the data path empty
             write_file(d / "HISTORY.DAT", b.history);
             write_file(d / "LASTON.DAT", b.laston);
         },
         {{35, 20, "First Caller"}}},
        {"a caret in the data path is a colour code",
         [](const fs::path& d) { write_board(d, with_datapath("C:\\B^XBS\\DATA\\")); },
         {{35, 20, "First Caller"}}},
        {"a data path that points back at the configuration",
         [](const fs::path& d) {
             write_file(d / "RENEGADE.DAT", with_datapath(".\\").config);
             fs::create_symlink("RENEGADE.DAT", d / "HISTORY.DAT");
             fs::create_symlink("RENEGADE.DAT", d / "LASTON.DAT");
         },
         {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir board;
        c.write(board.path());
        run_ = std::make_unique<pty_run>(program, board.path(), 30, 80);
        ASSERT_TRUE(run().wait_painted());
        run().send(" ");
        EXPECT_EQ(exit_code(run().wait_exit()), 0);
        EXPECT_EQ(draw_expected(board.path()), nullptr);
        expect_terminal_shows_model(run().screen);
        for (const text_at& t : c.texts)
            EXPECT_EQ(utf8(run().screen.text(t.x, t.y, t.x + int(t.text.size()) - 1)), t.text);
    }
}

TEST_F(Boards, ADataPathWithoutItsSeparatorFailsOnTheHistoryFile) {
    const board_files b = with_datapath("C:\\BBS\\DATA");
    write_board(dir.path(), b);
    pty_run p(program, dir.path(), 30, 80);
    EXPECT_EQ(exit_code(p.wait_exit()), 1);
    EXPECT_EQ(utf8(p.screen.text(1, 26, 26)), "Could not open HISTORY.DAT");
}

TEST_F(Boards, ADirectoryInPlaceOfTheConfigurationCannotBeOpened) {
    fs::create_directories(dir.path() / "RENEGADE.DAT");
    pty_run p(program, dir.path());
    EXPECT_EQ(exit_code(p.wait_exit()), 1);
    EXPECT_EQ(utf8(p.screen.text(1, 1, 27)), "Could not open RENEGADE.DAT");
}

TEST_F(Boards, DevicesAndPipesInPlaceOfTheDataFilesNeverHang) {
    write_board(dir.path(), small_board(), false, false);
    fs::create_symlink("/dev/null", dir.path() / "bbs/data/HISTORY.DAT");
    ASSERT_EQ(mkfifo((dir.path() / "bbs/data/LASTON.DAT").c_str(), 0600), 0);
    // A writer holds the pipe open and writes nothing: a read would wait for ever.
    const int writer = open((dir.path() / "bbs/data/LASTON.DAT").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(run_and_press(), 0);
    close(writer);
    for (int y = 6; y <= 12; ++y) EXPECT_EQ(utf8(run().screen.text(3, y, 77)), std::string(75, ' '));
    EXPECT_EQ(utf8(run().screen.text(4, 14, 7)), "Week");
    EXPECT_EQ(utf8(run().screen.text(27, 20, 77)), std::string(51, ' '));
    fs::remove(dir.path() / "bbs/data/HISTORY.DAT");
    ASSERT_EQ(mkfifo((dir.path() / "bbs/data/HISTORY.DAT").c_str(), 0600), 0);
    EXPECT_EQ(run_and_press(), 0);
    EXPECT_EQ(utf8(run().screen.text(4, 15, 12)), "Week Avg.");
    // A pipe that holds a whole record has no end to count the records back from: none is read
    // from it.
    const int holder = open((dir.path() / "bbs/data/HISTORY.DAT").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    const std::vector<uint8_t> day = history_bytes({{"12/22/26", 77, 7}});
    ASSERT_EQ(write(holder, day.data(), day.size()), ssize_t(day.size()));
    EXPECT_EQ(run_and_press(), 0);
    close(holder);
    for (int y = 6; y <= 12; ++y) EXPECT_EQ(utf8(run().screen.text(3, y, 77)), std::string(75, ' ')) << y;
}

// Where a name's exact case is missing or leads nowhere, every other case of it is tried, in byte
// order, until one leads to the files; a code page 437 name also matches its UTF-8 form,
// precomposed or decomposed.
TEST_F(Boards, TheDataDirectoryIsFoundAmongItsCaseVariants) {
    struct row {
        const char* datapath;
        std::vector<const char*> empty_dirs;
        const char* data_dir;  // where the files are
    };
    const row cases[] = {
        {"C:\\BBS\\DATA\\", {"bbs/data", "Bbs/Data"}, "bBs/data"},    // Bbs, then bBs
        {"C:\\BBS\\DATA\\", {"bbs/DaTa", "bbs/Data"}, "bbs/data"},    // DaTa, Data, data
        {"C:\\D\x8eTA\\", {}, "D\xc3\x84TA"},           // DÄTA, written in UTF-8
        {"C:\\D\x8eTA\\", {"DATA"}, "d\xc3\xa4ta"},     // and in lower case
        {"C:\\D\x8eTA\\", {}, "D\x8eTA"},                 // copied byte for byte
        {"C:\\BBS\\DATA\\", {"BBS/DATA"}, "bbs/data"},         // the exact names lead nowhere
        {"C:\\BBS\\DATA\\", {"BBS"}, "Bbs/Data"},              // BBS has no DATA: Bbs
        {"C:\\D\x8eTA\\", {}, "DA\xcc\x88TA"},                // DÄTA decomposed (NFD)
        {"C:\\D\x8eTA\\", {"D\x8eTA"}, "da\xcc\x88ta"},       // and in lower case
        // Signs of the code page above 127, written in UTF-8: £½Ç░₧.
        {"C:\\\x9c\xab\x80\xb0\x9e\\", {}, "\xc2\xa3\xc2\xbd\xc3\x87\xe2\x96\x91\xe2\x82\xa7"},
    };
    for (const row& c : cases) {
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        board_files b = with_datapath(c.datapath);
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        for (const char* d : c.empty_dirs) fs::create_directories(dir.path() / d);
        write_file(dir.path() / c.data_dir / "HISTORY.DAT", b.history);
        write_file(dir.path() / c.data_dir / "LASTON.DAT", b.laston);
        EXPECT_EQ(run_and_press(), 0) << c.data_dir;
        EXPECT_EQ(utf8(run().screen.text(35, 20, 46)), "First Caller") << c.data_dir;
        EXPECT_EQ(utf8(run().screen.text(4, 14, 13)), "Week Total") << c.data_dir;
    }
}

// A board's folder copied whole (C:\RG to /srv/bbs/flat: RENEGADE.DAT beside DATA/, the data path
// still C:\RG\DATA\) is found: after the whole path, its tails in the board's folder, leading
// directories dropped one at a time, in any case; the first that holds the file wins.
TEST_F(Boards, ABoardFolderCopiedWholeIsFound) {
    struct place {
        const char* dir;     // from the board's folder
        const char* caller;  // the first caller of its LASTON.DAT
    };
    struct row {
        const char* datapath;
        std::vector<place> places;
        const char* shown;  // the first caller shown, or nullptr: "Could not open HISTORY.DAT"
    };
    const row cases[] = {
        {"C:\\RG\\DATA\\", {{"DATA", "Beside"}}, "Beside"},
        {"C:\\RG\\DATA\\", {{"data", "Lower"}}, "Lower"},
        {"C:\\BBS\\RG\\DATA\\", {{"RG/DATA", "Two Left"}}, "Two Left"},
        {"C:\\BBS\\RG\\DATA\\", {{"Data", "One Left"}}, "One Left"},
        {"\\RG\\DATA\\", {{"DATA", "Rooted"}}, "Rooted"},
        {"C:\\RG\\DATA\\", {{"DATA", "The Tail"}, {"RG/DATA", "Whole Path"}}, "Whole Path"},
        {"C:\\BBS\\RG\\DATA\\", {{"DATA", "Shorter"}, {"RG/DATA", "Longer"}}, "Longer"},
        {"C:\\DATA\\", {{".", "Alone"}}, nullptr},       // a file's name is never a tail alone
        {"BBS\\DATA\\", {{"DATA", "Relative"}}, nullptr},  // a relative path has no tails
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.datapath);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        board_files b = with_datapath(c.datapath);
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        for (const place& p : c.places) {
            write_file(dir.path() / p.dir / "HISTORY.DAT", b.history);
            write_file(dir.path() / p.dir / "LASTON.DAT", laston_bytes({{7, p.caller, "Here", "2400"}}));
        }
        if (c.shown == nullptr) {
            pty_run p(program, dir.path(), 30, 80);
            EXPECT_EQ(exit_code(p.wait_exit()), 1);
            EXPECT_EQ(utf8(p.screen.text(1, 26, 26)), "Could not open HISTORY.DAT");
            continue;
        }
        EXPECT_EQ(run_and_press(), 0);
        EXPECT_EQ(utf8(run().screen.text(35, 20, 34 + int(std::strlen(c.shown)))), c.shown);
        EXPECT_EQ(draw_expected(dir.path()), nullptr);
        expect_terminal_shows_model(run().screen);
    }
}

// Each data file is found where the lookup's order finds it, though the other is somewhere else:
// the callers in the first case variant of the data directory, the history only in a later one.
TEST_F(Boards, EachDataFileIsFoundWhereTheLookupFindsIt) {
    board_files b = small_board();  // the data path C:\BBS\DATA\ (its closing backslash)
    write_file(dir.path() / "RENEGADE.DAT", b.config);
    write_file(dir.path() / "Bbs/Data/LASTON.DAT", laston_bytes({{5, "First Variant", "Here", "2400"}}));
    write_file(dir.path() / "bBs/data/HISTORY.DAT", b.history);
    write_file(dir.path() / "bBs/data/LASTON.DAT", laston_bytes({{6, "Beside The History", "There", "9600"}}));
    EXPECT_EQ(run_and_press(), 0);
    EXPECT_EQ(utf8(run().screen.text(35, 20, 47)), "First Variant");
    EXPECT_EQ(utf8(run().screen.text(4, 14, 13)), "Week Total");
    EXPECT_EQ(draw_expected(dir.path()), nullptr);
    expect_terminal_shows_model(run().screen);
}

// What finding the files costs, as strace sees it: where every name stands as the data path
// writes it, one open a name (the data directory found for the history is opened again for the
// callers, and nothing above it) and no directory read; a name in another case makes the lookup
// read directories.
TEST_F(Boards, ExactNamesAreFoundWithoutReadingADirectory) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
    struct row {
        const char* name;
        const char* data_dir;
        std::vector<std::string> opens;  // the lookup's opens in order; empty: not compared
        bool reads_directories;
    };
    const row cases[] = {
        {"exact", "BBS/DATA",
         {"RENEGADE.DAT", "BBS", "DATA", "HISTORY.DAT", "BBS/DATA", "LASTON.DAT"}, false},
        {"lower_case", "bbs/data", {}, true},
    };
    for (const row& c : cases) {
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const board_files b = small_board();  // whose data path names BBS and DATA in upper case
        write_file(dir.path() / "RENEGADE.DAT", b.config);
        write_file(dir.path() / c.data_dir / "HISTORY.DAT", b.history);
        write_file(dir.path() / c.data_dir / "LASTON.DAT", b.laston);
        const fs::path trace = dir.path().parent_path() / (dir.path().filename().string() + ".trace");
        // LeakSanitizer can't work under a tracer; the leak checks run everywhere else.
        pty_run p = pty_run::shell(cat("ASAN_OPTIONS=detect_leaks=0 exec strace -qq -e "
                                       "trace=openat,getdents64 -o '", trace, "' '", program, "'"),
                                   dir.path(), 30, 80);
        ASSERT_TRUE(p.wait_painted()) << c.data_dir;
        EXPECT_EQ(utf8(p.screen.text(35, 20, 46)), "First Caller") << c.data_dir;
        p.send(" ");
        EXPECT_EQ(exit_code(p.wait_exit()), 0) << c.data_dir;

        // The calls on relative paths are the lookup's (the loader and the terminal use absolute
        // ones), and the directory reads those on descriptors it opened.
        std::vector<std::string> opens;
        std::set<long> lookup_fds;
        int directory_reads = 0;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            const long result = std::atol(line.c_str() + line.rfind('=') + 1);
            if (line.rfind("openat(", 0) == 0) {
                const auto q = line.find('"');
                const std::string path = line.substr(q + 1, line.find('"', q + 1) - q - 1);
                if (path[0] != '/') {
                    opens.push_back(path);
                    if (result >= 0) lookup_fds.insert(result);
                }
            } else if (line.rfind("getdents64(", 0) == 0) {
                directory_reads += lookup_fds.count(std::atol(line.c_str() + 11)) > 0;
            }
        }
        fs::remove(trace);
        ASSERT_FALSE(opens.empty()) << c.data_dir << ": nothing traced";
        if (!c.opens.empty()) {
            EXPECT_EQ(opens, c.opens) << c.data_dir;
        }
        EXPECT_EQ(directory_reads > 0, c.reads_directories) << c.data_dir << ": " << directory_reads;
        RecordProperty(std::string("opens_") + c.name, int(opens.size()));
        RecordProperty(std::string("directory_reads_") + c.name, directory_reads);
    }
}

// A history file that shrinks between the look at its size and the reads (the board rewriting
// it): a read that delivers less than a record finds no record, as if the file were that short,
// and no day is shown or counted twice.
TEST_F(Boards, AHistoryThatShrinksWhileItIsReadShowsNoRecordTwice) {
    write_board(dir.path(), small_board());
    const fs::path hist = dir.path() / "bbs/data/HISTORY.DAT";
    const auto size = fs::file_size(hist);
    const std::string cmd = "SHRINK_TO=" + std::to_string(size - 20) + " LD_PRELOAD='" +
                            std::string(SHRINK_SHIM) + "' ASAN_OPTIONS=verify_asan_link_order=0 exec '" +
                            program.string() + "'";
    pty_run p = pty_run::shell(cmd, dir.path(), 30, 80);
    ASSERT_TRUE(p.wait_painted());
    ASSERT_EQ(fs::file_size(hist), size - 20) << "the file did not shrink";
    // What a history too short for its newest record shows: no day at all.
    write_file(hist, {});
    draw_expected(dir.path());
    expect_terminal_shows_model(p.screen);
    for (int y = 6; y <= 12; ++y) EXPECT_EQ(utf8(p.screen.text(3, y, 77)), std::string(75, ' ')) << y;
    p.send(" ");
    EXPECT_EQ(exit_code(p.wait_exit()), 0);
}

TEST_F(Boards, ARunChangesNothingOnDisk) {
    write_board(dir.path(), small_board());
    struct snapshot {
        std::string content;
        struct stat st;
    };
    auto take = [&] {
        std::map<std::string, snapshot> all;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            snapshot s{};
            lstat(e.path().c_str(), &s.st);
            if (e.is_regular_file()) {
                std::ifstream f(e.path(), std::ios::binary);
                s.content.assign(std::istreambuf_iterator<char>(f), {});
            }
            all[e.path().string()] = s;
        }
        return all;
    };
    const auto before = take();
    EXPECT_EQ(run_and_press(), 0);
    const auto after = take();
    ASSERT_EQ(before.size(), after.size());  // nothing created
    for (const auto& [path, s] : before) {
        const snapshot& t = after.at(path);
        EXPECT_EQ(s.content, t.content) << path;
        EXPECT_EQ(s.st.st_size, t.st.st_size) << path;
        EXPECT_EQ(s.st.st_mtim.tv_sec, t.st.st_mtim.tv_sec) << path;
        EXPECT_EQ(s.st.st_mtim.tv_nsec, t.st.st_mtim.tv_nsec) << path;
        EXPECT_EQ(s.st.st_mode, t.st.st_mode) << path;
    }
}

}  // namespace
