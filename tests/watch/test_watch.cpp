// statscreen-watch end to end: on a pseudo-terminal, read through libvterm, while the tests
// change the board's files the ways a BBS and its maintenance do.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

#include "testing/e2e_support.h"
#include "testing/command.h"

namespace {

const fs::path watcher = STATSCREEN_WATCH_BIN;


// Bytes into a file at an offset, in place: as a board updates a record.
void write_at(const fs::path& p, long offset, const std::vector<uint8_t>& bytes) {
    const int fd = open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    close(fd);
}

void append(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A new file over the old one by a rename, as a board's maintenance writes one.
void replace(const fs::path& p, const std::vector<uint8_t>& bytes) {
    const fs::path tmp = p.string() + ".new";
    write_file(tmp, bytes);
    fs::rename(tmp, p);
}

std::vector<uint8_t> bytes_of(int32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// What the status line says, besides what failed: the screen up to date (for a failure: the
// board never whole, so never lost), the board lost (a drawing failed after a complete one), or
// found again after it was lost.
enum class status_line { updated, lost, found, any };

const std::string clock_re = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";

std::string escaped(std::string_view text) {
    std::string re;
    for (char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c)) re += '\\';
        re += c;
    }
    return re;
}

// The bytes it has read so far, from files and notifications alike.
long long bytes_read(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rchar: ", 0) == 0) return std::atoll(line.c_str() + 7);
    return -1;
}

unsigned long inode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
}

// The inodes a process watches through its inotify descriptors, as /proc lists them.
std::set<unsigned long> watched_inodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (const fs::directory_entry& e : fs::directory_iterator(proc / "fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() != "anon_inode:inotify") continue;
        std::ifstream info(proc / "fdinfo" / e.path().filename());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify wd:", 0) == 0 && line.find(" ino:") != std::string::npos)
                inodes.insert(std::stoul(line.substr(line.find(" ino:") + 5), nullptr, 16));
    }
    return inodes;
}

// Seconds since midnight, local time, as the status line tells them (HH:MM:SS).
int seconds_of_day(const std::string& clock) {
    return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 + std::stoi(clock.substr(6, 2));
}
int seconds_of_day_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}
// Whether a time of day lies from a to b, a second either way (round midnight too).
bool between(int t, int a, int b) {
    const auto after = [](int x, int from) { return (x - from + 86400) % 86400; };
    return after(t, a - 1) <= after(b + 1, a - 1);
}

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(board().parent_path());
        fs::copy(sample, board(), fs::copy_options::recursive);
        fs::create_directories(nowhere());
    }
    fs::path board() const { return dir.path() / "site/board"; }
    fs::path data() const { return board() / "rg/data"; }
    // An empty directory: what statscreen shows there is what a lost board shows.
    fs::path nowhere() const { return dir.path() / "nowhere"; }

    void start(pty_options o = {}) {
        if (o.rows == 25) o.rows = 30;
        o.args = {"-C", board().string()};
        run_ = std::make_unique<pty_run>(watcher, dir.path(), o);
        ASSERT_TRUE(run_->wait_painted());
    }
    // How the watch is told where the board is: -C and its absolute path, -C and a path relative
    // to where it starts (in the test's directory, or in the root, whose name is a single
    // byte), or started in it without -C (by a shell's cd, which sets PWD).
    enum class told { absolute, relative, relative_to_root, inside };
    void start(told how) {
        pty_options o;
        o.rows = 30;
        if (how == told::absolute) o.args = {"-C", board().string()};
        if (how == told::relative) o.args = {"-C", fs::relative(board(), dir.path()).string()};
        if (how == told::relative_to_root) o.args = {"-C", board().relative_path().string()};
        if (how == told::inside) o.args = {"-c", cat("cd '", board(), "' && exec '", watcher, "'")};
        run_ = std::make_unique<pty_run>(how == told::inside ? fs::path("/bin/sh") : watcher,
                                         how == told::relative_to_root ? fs::path("/") : dir.path(), o);
        ASSERT_TRUE(run_->wait_painted());
    }
    // Started with a shim preloaded (and the variables it reads, "NAME=value "), by a shell.
    void start_preloaded(const char* shim, const std::string& variables = "") {
        pty_options o;
        o.rows = 30;
        o.args = {"-c", variables + "LD_PRELOAD='" + shim + "' ASAN_OPTIONS=verify_asan_link_order=0 exec '" +
                            watcher.string() + "' -C '" + board().string() + "'"};
        run_ = std::make_unique<pty_run>("/bin/sh", dir.path(), o);
    }
    pty_run& run() { return *run_; }

    // Whether, within timeout_ms, the terminal shows every cell statscreen draws for the board
    // as its path names it now (a board that isn't there: what it draws without its files), and
    // the status line says the failure and where the file was looked for, or when it was
    // updated, and when the board was lost and found. A failure is also said over the title row,
    // in yellow on red, as the status line says it.
    ::testing::AssertionResult shows_the_board(int timeout_ms = 1000,
                                               status_line expected = status_line::any) {
        const char* failure = draw_expected(fs::is_directory(board()) ? board() : nowhere());
        const std::string lost = " - lost " + clock_re, found = lost + ", found " + clock_re;
        std::string re;
        if (failure) {
            re = escaped(failure);
            if (expected == status_line::lost) re += lost;
            if (expected == status_line::any) re += "(" + lost + ")?";
            re += "(: .*)?";  // where it was looked for, as far as the row shows it
        } else {
            re = "Updated " + clock_re;
            if (expected == status_line::found) re += found;
            if (expected == status_line::any) re += "(" + found + ")?";
            re += " - q quits *";
        }
        const std::regex status_re(re);
        if ((expected == status_line::lost && !failure) || (expected == status_line::found && failure))
            return ::testing::AssertionFailure() << "the board here is not as the test expects: " << re;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string why;
        do {
            run().read_for(20);
            why.clear();
            for (int y = failure ? 2 : 1; y <= 25 && why.empty(); ++y)
                for (int x = 1; x <= 80 && why.empty(); ++x)
                    if (!shows(run().screen.cell(x, y), at(x, y)))
                        why = "cell (" + std::to_string(x) + ", " + std::to_string(y) + ") differs: " +
                              utf8(run().screen.text(1, y, 80));
            const std::string status = utf8(run().screen.text(1, 26, 80));
            if (why.empty() && !std::regex_match(status, status_re))
                why = "status line: " + status + " (expected " + re + ")";
            if (why.empty() && failure) why = failure_row_differs(status);
        } while (!why.empty() && std::chrono::steady_clock::now() < end);
        if (why.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }

    // Why row 1 doesn't show the failure as the status line says it, or empty when it does.
    std::string failure_row_differs(const std::string& status, int row = 1) {
        if (utf8(run().screen.text(1, row, 80)) != status)
            return "row " + std::to_string(row) + ": " + utf8(run().screen.text(1, row, 80)) + "\n status: " + status;
        for (int x = 1; x <= 80; ++x) {
            const vt_cell c = run().screen.cell(x, row);
            if (c.bg != 4 || (c.ch != U' ' && c.fg != 14))
                return "row " + std::to_string(row) + " not yellow on red at column " + std::to_string(x);
        }
        return "";
    }

    // Whether, within timeout_ms, the watch waits with nothing to do: in ppoll with no timeout,
    // until a notification or a key comes.
    bool settles(int timeout_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            if (waits_without_timeout(run().pid())) return true;
            run().read_for(20);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // Whether, within a few seconds, the top row shows a failure, in yellow on red.
    bool row_shows_failure(int timeout_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            run().read_for(20);
            const vt_cell c = run().screen.cell(1, 1);
            if (utf8(run().screen.text(1, 1, 14)) == "Could not open" && c.bg == 4 && c.fg == 14) return true;
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    scratch_dir dir;
    std::unique_ptr<pty_run> run_;
};

TEST_F(Watch, EveryChangeOfTheBoardIsShownWithinASecond) {
    start();
    EXPECT_TRUE(shows_the_board());
    struct change {
        const char* what;
        std::function<void()> make;
    };
    const change changes[] = {
        {"a day appended to the history",
         [&] { append(data() / "HISTORY.DAT", history_bytes({{"12/22/26", 99, 9, 9, 9, 9, 9, 9, 9, 999, 999}})); }},
        {"a new first caller written in place",
         [&] { write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Brand New", "Here", "9600"}})); }},
        {"the callers replaced by a rename",
         [&] { replace(data() / "LASTON.DAT", laston_bytes({{7, "Only One", "There", "300"}})); }},
        {"the counters of the configuration changed",
         [&] { write_at(board() / "RENEGADE.DAT", 6365, bytes_of(123456)); }},
        {"the history removed", [&] { fs::rename(data() / "HISTORY.DAT", board() / "HISTORY.OLD"); }},
        {"the history brought back", [&] { fs::rename(board() / "HISTORY.OLD", data() / "HISTORY.DAT"); }},
        {"the history truncated", [&] { fs::resize_file(data() / "HISTORY.DAT", 45 * 3); }},
        {"the data directory renamed away", [&] { fs::rename(data(), board() / "rg/data.old"); }},
        {"and back", [&] { fs::rename(board() / "rg/data.old", data()); }},
    };
    for (const change& c : changes) {
        c.make();
        EXPECT_TRUE(shows_the_board()) << c.what;
    }
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
    expect_terminal_restored(run());
}

TEST_F(Watch, ANewDataPathIsFollowed) {
    start();
    // Another data directory, with other files, named in the configuration's data path.
    fs::create_directories(board() / "other");
    write_file(board() / "other/HISTORY.DAT", history_bytes({{"01/01/27", 5}, {"01/02/27", 6}}));
    write_file(board() / "other/LASTON.DAT", laston_bytes({{1, "Somebody Else", "Elsewhere", "1200"}}));
    renegade_data r;
    std::ifstream(board() / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    set_text(r.datapath, "C:\\OTHER\\");
    std::vector<uint8_t> cfg;
    append_bytes(cfg, r);
    replace(board() / "RENEGADE.DAT", cfg);
    EXPECT_TRUE(shows_the_board()) << "the new data directory";
    // Its files are watched now, and the old directory's watch is given up.
    EXPECT_FALSE(watched_inodes(run().pid()).count(fs::status(data()).type() == fs::file_type::directory
                                                      ? inode_of(data()) : 0))
        << "the old data directory is still watched";
    EXPECT_TRUE(watched_inodes(run().pid()).count(inode_of(board() / "other")));
    append(board() / "other/HISTORY.DAT", history_bytes({{"01/03/27", 7}}));
    EXPECT_TRUE(shows_the_board()) << "a change in the new data directory";
    fs::remove(data() / "LASTON.DAT");
    EXPECT_TRUE(shows_the_board()) << "the old directory changed";
    run().send("\x1b");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// A data directory that isn't there yet can't be watched: it is looked for every 2 seconds, and
// the board is whole once it comes.
// Also where only its last directory is missing (RG there, DATA not): nothing the watch knows
// of names RG, so it is looked at until the data directory comes.
TEST_F(Watch, ADataDirectoryThatComesLaterIsFound) {
    for (const char* away : {"rg", "rg/data"}) {
        SCOPED_TRACE(away);
        fs::rename(board() / away, dir.path() / "away");
        start();
        EXPECT_TRUE(shows_the_board(1000, status_line::updated)) << "the frames empty, the missing file named";
        fs::rename(dir.path() / "away", board() / away);
        EXPECT_TRUE(shows_the_board(2700)) << "the data directory back";
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0);
    }
}

// While changes come less than 200 ms apart, the files are never quiet for a drawing: the screen
// is drawn at least every 2 seconds all the same, and not for every change.
TEST_F(Watch, ChangesThatNeverPauseAreShownAtLeastEvery2Seconds) {
    struct row {
        const char* what;
        int apart_us;
    };
    const row cases[] = {{"5,000 appends a second", 200}, {"an append every 143 ms", 143000}};
    for (const row& c : cases) {
        start();
        const int painted = run().paints();
        std::atomic<bool> stop{false};
        std::atomic<int> appended{0};
        std::thread writer([&] {
            const int fd = open((data() / "HISTORY.DAT").c_str(), O_WRONLY | O_APPEND);
            for (uint16_t calls = 1; fd >= 0 && !stop; ++calls) {
                const std::vector<uint8_t> day = history_bytes({{"12/23/26", calls}});
                if (write(fd, day.data(), day.size()) != ssize_t(day.size())) break;
                ++appended;
                usleep(useconds_t(c.apart_us));
            }
            if (fd >= 0) close(fd);
        });
        // Two repaints while the writer goes on: one might follow a pause the writer happened to
        // make; two make it a rule.
        const bool repainted = run().wait_painted(painted + 2, 8000);
        const int repaints = run().paints() - painted;
        stop = true;
        writer.join();
        EXPECT_TRUE(repainted) << c.what << ": " << repaints << " repaints in " << appended << " changes";
        EXPECT_LT(repaints * 4, appended) << c.what << ": a repaint for every change or so";
        EXPECT_TRUE(shows_the_board()) << c.what << ": once the changes stop";
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0) << c.what;
    }
}

// The path to the board comes to lead elsewhere (a restore from a backup, a symbolic link pointed
// at a new directory, a board made again), or a file is written through another of its names:
// the screen shows what the path names now and follows its changes from then on, and the status
// line says when the board was lost and when it was found.
TEST_F(Watch, WhatThePathNamesNowIsShown) {
    const fs::path site = dir.path() / "site", old_site = dir.path() / "site.old",
                   elsewhere = dir.path() / "elsewhere";
    const auto recursive = fs::copy_options::recursive;
    auto new_day = [&](const fs::path& history, uint16_t calls) {
        append(history, history_bytes({{"12/23/26", calls}}));
    };
    auto new_caller = [&](const fs::path& laston, const char* name) {
        write_at(laston, 0, laston_bytes({{51900, name, "Here", "9600"}}));
    };
    struct step {
        const char* what;
        std::function<void()> make;
        status_line status;
    };
    struct row {
        const char* name;
        std::function<void()> prepare;  // before the watch starts
        told how;
        std::vector<step> steps;
    };
    const std::vector<step> made_again = {
        {"the board's directory removed", [&] { fs::remove_all(board()); }, status_line::lost},
        {"made again",
         [&] {
             fs::copy(sample, board(), recursive);
             new_caller(data() / "LASTON.DAT", "Made Again");
         },
         status_line::found},
        {"the new board changed", [&] { new_day(data() / "HISTORY.DAT", 31); }, status_line::found},
    };
    // The board's directory as a symbolic link to a directory beside it, and that link pointed
    // at a copy at once (a new link renamed over it).
    auto linked_board = [&] {
        fs::rename(board(), site / "board-1");
        fs::create_directory_symlink("board-1", board());
    };
    const std::vector<step> relinked = {
        {"the link pointed at a copy",
         [&] {
             fs::copy(site / "board-1", site / "board-2", recursive);
             new_caller(site / "board-2/rg/data/LASTON.DAT", "Relinked");
             fs::create_directory_symlink("board-2", site / "board.new");
             fs::rename(site / "board.new", board());
         },
         status_line::updated},
        {"the copy changed", [&] { new_day(site / "board-2/rg/data/HISTORY.DAT", 23); },
         status_line::updated},
    };
    const row cases[] = {
        {"the board's parent renamed and a copy put back", [] {}, told::absolute,
         {{"the parent renamed", [&] { fs::rename(site, old_site); }, status_line::lost},
          {"a copy put back",
           [&] {
               fs::copy(old_site, site, recursive);
               new_caller(data() / "LASTON.DAT", "Restored");
           },
           status_line::found},
          {"the copy changed", [&] { new_day(data() / "HISTORY.DAT", 77); }, status_line::found},
          {"the old board changed, then the copy",
           [&] {
               new_day(old_site / "board/rg/data/HISTORY.DAT", 78);
               new_caller(data() / "LASTON.DAT", "Restored Twice");
           },
           status_line::found}}},
        {"a DATA symlink pointed at a new directory",
         [&] {
             fs::rename(data(), board() / "rg/data-1");
             fs::create_directory_symlink("data-1", data());
         },
         told::absolute,
         {{"the link pointed at a copy",
           [&] {
               fs::copy(board() / "rg/data-1", board() / "rg/data-2", recursive);
               new_caller(board() / "rg/data-2/LASTON.DAT", "Other Side");
               fs::create_directory_symlink("data-2", board() / "rg/data.new");
               fs::rename(board() / "rg/data.new", data());
           },
           status_line::updated},
          {"the new directory changed", [&] { new_day(board() / "rg/data-2/HISTORY.DAT", 55); },
           status_line::updated}}},
        {"a board file that is a symbolic link, written through its target's own name",
         [&] {
             fs::create_directories(elsewhere);
             fs::rename(data() / "HISTORY.DAT", elsewhere / "history");
             fs::create_symlink(elsewhere / "history", data() / "HISTORY.DAT");
         },
         told::absolute,
         {{"the target appended to", [&] { new_day(elsewhere / "history", 41); }, status_line::updated},
          {"the target replaced by a rename",
           [&] { replace(elsewhere / "history", history_bytes({{"01/01/27", 3}, {"01/02/27", 4}})); },
           status_line::updated},
          {"the new target appended to", [&] { new_day(elsewhere / "history", 42); },
           status_line::updated}}},
        {"a board file with a hard link, written in place through the link",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_hard_link(data() / "LASTON.DAT", elsewhere / "callers");
         },
         told::absolute,
         {{"the link written", [&] { new_caller(elsewhere / "callers", "Linked In"); }, status_line::updated},
          {"and again", [&] { new_caller(elsewhere / "callers", "Linked Again"); }, status_line::updated}}},
        {"the board's directory made again, with -C DIR", [] {}, told::absolute, made_again},
        {"the board's directory made again, with a relative -C DIR", [] {}, told::relative, made_again},
        {"the board's directory made again, with a -C DIR relative to the root", [] {},
         told::relative_to_root, made_again},
        {"the board's directory made again, started in it", [] {}, told::inside, made_again},
        {"the board's directory a symbolic link pointed at a copy, with -C LINK", linked_board,
         told::absolute, relinked},
        {"the board's directory a symbolic link pointed at a copy, started in it", linked_board,
         told::inside, relinked},
    };
    for (const row& c : cases) {
        for (const fs::path& p : {site, old_site, elsewhere}) fs::remove_all(p);
        fs::create_directories(site);
        fs::copy(sample, board(), recursive);
        c.prepare();
        start(c.how);
        EXPECT_TRUE(shows_the_board(1000, status_line::updated)) << c.name;
        for (const step& s : c.steps) {
            s.make();
            EXPECT_TRUE(shows_the_board(2500, s.status)) << c.name << ": " << s.what;
        }
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0) << c.name;
        expect_terminal_restored(run());
    }
}

// The board put back in an instant after a drawing found it lost (a restore that is quick, or a
// watch slowed by a busy machine): before the look that follows that drawing, whose notifications
// of its coming were already taken by then and no other may follow; or right after that look saw
// it missing, while the watch for its coming is being set, which must never lapse as it is set.
// The board is drawn, and followed from then on.
TEST_F(Watch, ABoardPutBackAsItWasFoundLostIsDrawn) {
    struct row {
        const char* when;
        const char* moment;  // the shim's
    };
    const row cases[] = {{"before the look that follows the lost drawing", "chdir"},
                         {"right after a look saw it missing", "lstat"}};
    const fs::path site = dir.path() / "site", copy = dir.path() / "site.copy",
                   old_site = dir.path() / "site.old";
    for (const row& c : cases) {
        fs::remove_all(old_site);
        fs::copy(site, copy, fs::copy_options::recursive);
        write_at(copy / "board/rg/data/LASTON.DAT", 0, laston_bytes({{51900, "Put Back", "Here", "9600"}}));
        start_preloaded(ARRIVE_SHIM, cat("STATSCREEN_ARRIVE_AT=", c.moment, " STATSCREEN_ARRIVE_FROM='", copy,
                                         "' STATSCREEN_ARRIVE_TO='", site, "' "));
        ASSERT_TRUE(run().wait_painted()) << c.when;
        ASSERT_TRUE(shows_the_board(1000, status_line::updated)) << c.when;
        fs::rename(site, old_site);
        // Put back by the watch's own steps, once it has drawn the board lost.
        for (int waited = 0; !fs::is_directory(board()) && waited < 5000; waited += 10) usleep(10'000);
        ASSERT_TRUE(fs::is_directory(board())) << c.when << ": never found lost";
        EXPECT_TRUE(shows_the_board(2500, status_line::found)) << c.when << ": the board put back";
        write_at(data() / "LASTON.DAT", 0, laston_bytes({{51901, "Followed", "Here", "9600"}}));
        EXPECT_TRUE(shows_the_board(2500, status_line::found)) << c.when << ": its changes followed";
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0) << c.when;
    }
}

// A repaint sends only what changed; while nothing changes, nothing at all is sent and the watch
// only waits: for a notification or a key, with no timeout. Idle for 3 seconds it takes less
// than 300 ms of processor time, a tenth: one that spins takes all of it (one that looks at the
// board every 2 seconds waits with a timeout, and is seen so); an idle one takes only the tens
// of microseconds that each notification of another name in a directory above the board costs
// it (other programs' names coming and going in /tmp: about 2 ms in all here, more under the
// sanitizers and many tests at once). A file of the board's that isn't one of its three
// (USERS.DAT) changing sends nothing and draws nothing: the board is not read again.
TEST_F(Watch, ARepaintSendsLittleAndAnIdleWatchNothing) {
    start();
    const std::size_t full = run().raw.size();
    auto idle = [&](const char* when) {
        ASSERT_TRUE(settles()) << when << ": still busy, or waiting with a timeout";
        const std::size_t sent = run().raw.size();
        const long long cpu = cpu_ns(run().pid());
        run().read_for(3000);
        EXPECT_EQ(run().raw.size(), sent) << when << ": a write while nothing changed";
        EXPECT_TRUE(settles(1000)) << when << ": no longer waiting without a timeout";
        const long long used = cpu_ns(run().pid()) - cpu;
        EXPECT_GE(cpu, 0);
        EXPECT_LT(used, 300'000'000) << when << ": " << used << " ns of processor time";
        std::string name = std::string("idle_3s_cpu_ns_") + when;
        for (char& ch : name) ch = std::isalnum(uint8_t(ch)) ? ch : '_';
        RecordProperty(name, std::to_string(used));
    };
    idle("after the start");
    write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Brand New", "Here", "9600"}}));
    ASSERT_TRUE(shows_the_board());
    const std::size_t repaint = run().raw.size() - full;
    EXPECT_LT(repaint * 4, full) << "a repaint of " << repaint << " bytes, a full paint of " << full;
    RecordProperty("full_paint_bytes", int(full));
    RecordProperty("new_caller_repaint_bytes", int(repaint));
    EXPECT_EQ(count_of(run().raw, "\x1b[2J"), 1u);  // the repaint cleared nothing
    idle("after a change");
    // Failing, as still: the history gone, the watch waits for its return.
    fs::rename(data() / "HISTORY.DAT", board() / "HISTORY.OLD");
    ASSERT_TRUE(shows_the_board());
    idle("while HISTORY.DAT is missing");
    fs::rename(board() / "HISTORY.OLD", data() / "HISTORY.DAT");
    ASSERT_TRUE(shows_the_board());
    // RENEGADE.DAT gone, so no data directory is found: nothing to draw again either.
    fs::rename(board() / "RENEGADE.DAT", board() / "RENEGADE.OLD");
    ASSERT_TRUE(shows_the_board());
    idle("while RENEGADE.DAT is missing");
    fs::rename(board() / "RENEGADE.OLD", board() / "RENEGADE.DAT");
    ASSERT_TRUE(shows_the_board());
    // Another file of the board's: looked at, not read.
    const long long read_before = bytes_read(run().pid());
    const std::size_t sent = run().raw.size();
    write_file(data() / "USERS.DAT", std::vector<uint8_t>(1000, 'u'));
    ASSERT_TRUE(settles()) << "after USERS.DAT was written";
    run().read_for(500);
    EXPECT_EQ(run().raw.size(), sent) << "a write for USERS.DAT";
    EXPECT_LT(bytes_read(run().pid()) - read_before, long(sizeof(renegade_data)))
        << "the board read again for USERS.DAT";
    run().send("\x03");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// The status line's times are the clock's: when the screen was drawn, when the board was lost
// and when it was found again.
TEST_F(Watch, TheStatusLineTellsTheTimes) {
    const std::regex clock("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
    auto times = [&] {
        std::vector<int> found;
        const std::string line = utf8(run().screen.text(1, 26, 80));
        for (auto m = std::sregex_iterator(line.begin(), line.end(), clock); m != std::sregex_iterator(); ++m)
            found.push_back(seconds_of_day(m->str()));
        return found;
    };
    int before = seconds_of_day_now();
    start();
    int after = seconds_of_day_now();
    ASSERT_EQ(times().size(), 1u) << utf8(run().screen.text(1, 26, 80));
    EXPECT_TRUE(between(times()[0], before, after)) << "updated at " << utf8(run().screen.text(1, 26, 80));
    // A change of the screen alone, three seconds later (beyond the comparison's slack), is a
    // new update time.
    const std::time_t started = std::time(nullptr);
    while (std::time(nullptr) < started + 3) run().read_for(100);
    before = seconds_of_day_now();
    write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Brand New", "Here", "9600"}}));
    ASSERT_TRUE(shows_the_board());
    after = seconds_of_day_now();
    ASSERT_EQ(times().size(), 1u);
    EXPECT_TRUE(between(times()[0], before, after)) << "updated again at " << utf8(run().screen.text(1, 26, 80));
    before = seconds_of_day_now();
    fs::rename(data() / "HISTORY.DAT", board() / "HISTORY.OLD");
    ASSERT_TRUE(shows_the_board(1000, status_line::lost));
    after = seconds_of_day_now();
    ASSERT_EQ(times().size(), 1u);
    EXPECT_TRUE(between(times()[0], before, after)) << "lost at " << utf8(run().screen.text(1, 26, 80));
    const int lost = times()[0];
    before = seconds_of_day_now();
    fs::rename(board() / "HISTORY.OLD", data() / "HISTORY.DAT");
    ASSERT_TRUE(shows_the_board(1000, status_line::found));
    after = seconds_of_day_now();
    ASSERT_EQ(times().size(), 3u);
    EXPECT_TRUE(between(times()[0], before, after)) << "updated at " << utf8(run().screen.text(1, 26, 80));
    EXPECT_EQ(times()[1], lost);
    EXPECT_TRUE(between(times()[2], before, after)) << "found at " << utf8(run().screen.text(1, 26, 80));
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

TEST_F(Watch, QuitKeysEndItAndOtherKeysAreIgnored) {
    for (const char* quit : {"q", "Q", "\x1b", "\x03"}) {
        start();
        for (const char* other : {"x", " ", "\r", "\x1b[15~", "\x1b[99~", "\x1bOP", "\xc3\xa9"}) {
            run().send(other);
            ASSERT_TRUE(run().wait_taken());  // each its own key
        }
        EXPECT_EQ(run().wait_exit(300), -1) << "ended by a key that doesn't quit";
        EXPECT_TRUE(shows_the_board());
        EXPECT_EQ(run().whole_paints(), 1) << "another key painted the whole screen (only Ctrl+L does)";
        run().send(quit);
        const int st = run().wait_exit();
        EXPECT_EQ(exit_code(st), 0) << int(quit[0]);
        expect_terminal_restored(run());
        // The shell goes on below the screen, the status line gone.
        EXPECT_EQ(run().screen.cursor_y(), 26);
        EXPECT_EQ(utf8(run().screen.text(1, 26, 80)), std::string(80, ' '));
    }
}

// A control sequence longer than the keys read at once is one key whatever its length; it ends
// at its final byte, also where that byte comes in a read of its own or is a quit key itself,
// and what follows is keys again: q quits. So does a q after a sequence broken off, whose rest
// didn't come within the escape wait.
TEST_F(Watch, AKeyAfterAnOverlongSequenceIsAKeyOfItsOwn) {
    struct row {
        const char* name;
        std::vector<std::string> pieces;  // each read before the next is sent
    };
    const row cases[] = {
        {"the final byte in a read of its own", {"\x1b[" + std::string(100, '1'), "~"}},
        {"q as the final byte", {"\x1b[" + std::string(100, '1') + "q"}},
        {"broken off, its rest not come", {"\x1b["}},
    };
    for (const row& c : cases) {
        start();
        for (const std::string& piece : c.pieces) {
            // Read at once as far as the program's buffer goes, however a busy system passes
            // it on: cut into reads further apart than the wait for a sequence's rest, it would
            // be keys of its own.
            run().send_at_once(piece);
            ASSERT_TRUE(run().wait_taken()) << c.name;
        }
        // Nothing left to decode or wait for, and still running.
        ASSERT_TRUE(settles()) << c.name << ": ended or never idle";
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit(3000)), 0) << c.name << ": the q after it did not quit";
    }
}

// A key's sequence that the terminal passes on in two reads, the rest within the wait for it, is
// one key: the Esc it begins with is no Esc, and doesn't end the watch. The watch is stopped
// once it has read the first piece and the rest sent meanwhile, so it comes within the wait
// however busy the machine is; where the test itself was held up until the wait could have run
// out (the watch may then rightly take a lone Esc), the attempt judges nothing and is made again.
TEST_F(Watch, ASequenceSplitAcrossReadsIsOneKey) {
    struct row {
        const char* name;
        const char* first;
        const char* rest;
    };
    const row cases[] = {
        {"Esc, then [A (cursor up)", "\x1b", "[A"},
        {"Esc, then OP (F1)", "\x1b", "OP"},
        {"Esc [, then 15~ (F5)", "\x1b[", "15~"},
        {"Esc [1;, then 5C (Ctrl+Right)", "\x1b[1;", "5C"},
    };
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    for (const row& c : cases) {
        bool judged = false;
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            start();
            const auto sent = clock();
            run().send(c.first);
            ASSERT_TRUE(run().wait_taken()) << c.name;
            run().signal(SIGSTOP);
            judged = clock() - sent < std::chrono::milliseconds(40);  // less than the wait
            ASSERT_TRUE(run().wait_stopped()) << c.name;
            run().send_at_once(c.rest);  // continues it once the rest is there to read
            if (!judged) {
                run().read_for(100);
                run().send("q");
                run().wait_exit();
                continue;
            }
            ASSERT_TRUE(run().wait_taken()) << c.name;
            EXPECT_TRUE(settles()) << c.name << ": ended, or never idle";
            EXPECT_EQ(run().wait_exit(300), -1) << c.name << ": taken as a lone Esc";
            run().send("q");
            EXPECT_EQ(exit_code(run().wait_exit(3000)), 0) << c.name << ": the q after it did not quit";
        }
        EXPECT_TRUE(judged) << c.name << ": the test was held up in every attempt";
    }
}

TEST_F(Watch, CtrlLAndAResizePaintWhole) {
    start();
    run().send("\x0c");
    ASSERT_TRUE(run().wait_painted(2));
    EXPECT_EQ(count_of(run().raw, "\x1b[2J"), 2u);
    run().resize(26, 80);  // the system tells the program by SIGWINCH
    ASSERT_TRUE(run().wait_painted(3));
    EXPECT_EQ(count_of(run().raw, "\x1b[2J"), 3u);
    vt fresh(26, 80);
    fresh.feed(std::string_view(run().raw).substr(run().raw.rfind("\x1b[?25l")));
    draw_expected(board());
    expect_terminal_shows_model(fresh);
    EXPECT_EQ(utf8(fresh.text(1, 26, 8)), "Updated ");
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

TEST_F(Watch, WithoutARowBelowTheScreenThereIsNoStatusLine) {
    pty_options o;
    o.rows = 25;
    o.args = {"-C", board().string()};
    pty_run run(watcher, dir.path(), o);
    ASSERT_TRUE(run.wait_painted());
    EXPECT_EQ(run.raw.find("Updated"), std::string::npos);
    draw_expected(board());
    expect_terminal_shows_model(run.screen);
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

TEST_F(Watch, SignalsAndAClosedTerminalEndItAsTheyEndStatscreen) {
    for (int sig : {SIGTERM, SIGHUP}) {
        start();
        run().signal(sig);
        const int st = run().wait_exit(3000);
        ASSERT_NE(st, -1) << strsignal(sig);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig);
        expect_terminal_restored(run());
    }
    start();
    run().close_terminal();
    const int st = run().wait_exit(3000);
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP);
}

// A writer that rewrites the history record by record: once it stops, the screen is the board
// as its files then are, whatever the screen showed meanwhile.
TEST_F(Watch, ABoardWrittenInPiecesEndsWhole) {
    start();
    std::vector<day> days;
    for (int i = 1; i <= 30; ++i) days.push_back({"01/" + std::to_string(i) + "/27", uint16_t(i), 1});
    const std::vector<uint8_t> all = history_bytes(days);
    {
        const int fd = open((data() / "HISTORY.DAT").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        for (std::size_t at = 0; at < all.size(); at += 45) {
            // Each record in two pieces, a little apart, as a board writes it: the pauses are the
            // writer's, not waits for the watch, which is only looked at once the writer stops.
            ASSERT_EQ(write(fd, all.data() + at, 20), 20);
            usleep(5000);
            ASSERT_EQ(write(fd, all.data() + at + 20, 25), 25);
            usleep(15000);
        }
        close(fd);
    }
    EXPECT_TRUE(shows_the_board());
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// Where the kernel gives no notifications, the files are looked at every 2 seconds instead.
TEST_F(Watch, WithoutNotificationsTheFilesAreLookedAt) {
    start_preloaded(NO_INOTIFY_SHIM);
    ASSERT_TRUE(run().wait_painted());
    write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Polled For", "Here", "9600"}}));
    EXPECT_TRUE(shows_the_board(2700));
    // Looked at every 2 seconds, and nothing changed since (the change came long before that
    // drawing began, so it needs no other): nothing sent, nothing read (a look opens the files,
    // a drawing reads them), and hardly any processor time taken (less than a tenth: a watch
    // that looks again at once takes all of it).
    const std::size_t painted = run().raw.size();
    const long long cpu = cpu_ns(run().pid()), read = bytes_read(run().pid());
    run().read_for(3000);
    EXPECT_EQ(run().raw.size(), painted) << "a write while nothing changed";
    EXPECT_LT(bytes_read(run().pid()) - read, long(sizeof(renegade_data))) << "drawn while nothing changed";
    EXPECT_LT(cpu_ns(run().pid()) - cpu, 300'000'000) << "processor time while nothing changed";
    fs::rename(data() / "HISTORY.DAT", board() / "HISTORY.OLD");
    EXPECT_TRUE(shows_the_board(2700));
    write_file(data() / "HISTORY.DAT", history_bytes({{"01/01/27", 11}, {"01/02/27", 12}}));
    EXPECT_TRUE(shows_the_board(2700)) << "a file created later";
    fs::remove(data() / "HISTORY.DAT");
    EXPECT_TRUE(shows_the_board(2700));
    // The look finds the board afresh by its path, wherever that leads now.
    fs::rename(dir.path() / "site", dir.path() / "site.old");
    EXPECT_TRUE(shows_the_board(2700, status_line::lost)) << "the board's parent renamed";
    fs::copy(dir.path() / "site.old", dir.path() / "site", fs::copy_options::recursive);
    fs::rename(board() / "HISTORY.OLD", data() / "HISTORY.DAT");
    EXPECT_TRUE(shows_the_board(2700, status_line::found)) << "a whole copy put back";
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// A board file that changes while the first drawing reads it (the history cut short by a shim
// right after its size was asked for): the notifications begin only after that drawing, so it
// is the file's change time, later than the drawing's start, that has the board drawn again, as
// the file now is.
TEST_F(Watch, AFileChangedWhileTheFirstDrawingReadsItIsDrawnAgain) {
    const fs::path history = data() / "HISTORY.DAT";
    const auto size = fs::file_size(history);
    start_preloaded(SHRINK_SHIM, "SHRINK_TO=" + std::to_string(size - 20) + " ");
    ASSERT_TRUE(run().wait_painted());
    ASSERT_EQ(fs::file_size(history), size - 20) << "the file did not shrink";
    EXPECT_TRUE(shows_the_board(2000)) << "the history as it is after the first drawing";
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// On a network share the kernel tells nothing of the changes another machine makes: the watch
// takes its notifications where it can, and looks at the files every 2 seconds all the same.
TEST_F(Watch, OnANetworkShareTheFilesAreLookedAt) {
    start_preloaded(NETWORK_FS_SHIM);
    ASSERT_TRUE(run().wait_painted());
    write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Changed Remotely", "Here", "9600"}}));
    EXPECT_TRUE(shows_the_board(2700)) << "a file written in place";
    replace(data() / "HISTORY.DAT", history_bytes({{"01/01/27", 5}}));
    EXPECT_TRUE(shows_the_board(2700)) << "a file replaced";
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// A record written in pieces for a second, each less than the quiet time after the one before:
// nothing is painted until the pieces have been quiet that long (a run of changes that never
// pauses is painted at the latest 2 seconds after its first, which a second of pieces doesn't
// reach). Where the writer itself was held up for 150 ms (a machine too busy), a paint may have
// been due: that attempt judges nothing and is made again.
TEST_F(Watch, AWriteInPiecesIsPaintedOnceThePiecesAreQuiet) {
    start();
    ASSERT_TRUE(shows_the_board());
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    bool judged = false;
    for (int attempt = 0; attempt < 3 && !judged; ++attempt) {
        ASSERT_TRUE(settles());
        const std::size_t before = run().raw.size();
        std::atomic<long long> last_piece{0}, longest_gap{0};
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const int fd = open((data() / "HISTORY.DAT").c_str(), O_WRONLY | O_APPEND);
            const std::vector<uint8_t> day = history_bytes({{"01/0" + std::to_string(attempt + 1) + "/27", 60}});
            const long long start = now();
            long long last = start;
            for (std::size_t at = 0; fd >= 0 && now() - start < 1000; at = (at + 1) % day.size()) {
                if (write(fd, day.data() + at, 1) != 1) break;
                const long long t = now();
                longest_gap = std::max(longest_gap.load(), t - last);
                last_piece = last = t;
                usleep(20000);
            }
            if (fd >= 0) close(fd);
            done = true;
        });
        // What arrives while the pieces come, and until 150 ms after the last.
        std::size_t early = 0;
        while (!done || now() < last_piece + 150) {
            run().read_for(10);
            if (early == 0) early = run().raw.size() - before;
        }
        writer.join();
        if (longest_gap >= 150) continue;
        judged = true;
        EXPECT_EQ(early, 0u) << "painted while the pieces came, or too soon after the last";
        EXPECT_TRUE(shows_the_board()) << "once the pieces were quiet";
    }
    EXPECT_TRUE(judged) << "the writer was held up in every attempt";
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// An idle watch sleeps while other programs' files come and go beside the board, in the
// directories above it and in /tmp: the directories on the way to the board are watched only for
// what can change where the path leads. What does change it is still seen (the other tests:
// a board renamed, a link repointed, a directory made again).
TEST_F(Watch, AnIdleWatchSleepsThroughOtherProgramsFiles) {
    start();
    ASSERT_TRUE(settles());
    const long long woken = wake_ups(run().pid());
    ASSERT_GE(woken, 0);
    const fs::path places[] = {dir.path() / "site", dir.path(), fs::temp_directory_path()};
    for (int i = 0; i < 400; ++i) {
        const fs::path& d = places[std::size_t(i) % std::size(places)];
        const fs::path f = d / ("unrelated-" + std::to_string(getpid()) + "-" + std::to_string(i));
        std::ofstream(f) << "x";
        fs::permissions(f, fs::perms::owner_read);
        fs::remove(f);
        if (i % 50 == 0) fs::create_directory(d / "unrelated-dir"), fs::remove(d / "unrelated-dir");
    }
    run().read_for(300);
    EXPECT_EQ(wake_ups(run().pid()), woken) << "woken by other programs' files";
    EXPECT_TRUE(settles(1000));
    // The board's own changes still wake it.
    append(data() / "HISTORY.DAT", history_bytes({{"12/22/26", 99, 9}}));
    EXPECT_TRUE(shows_the_board());
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

// Running as the board's own account, a board file, a file a link leads to, or the data directory
// unreadable for a moment: the failure is shown, and once it can be read again the board is
// shown as it is, whether or not it changed meanwhile.
TEST_F(Watch, AMomentUnreadableNeverLeavesItStale) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to run the watch as the board's account";
    constexpr uid_t bbs = 4242;
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(data() / "LASTON.DAT", elsewhere / "callers");
    fs::create_symlink(elsewhere / "callers", data() / "LASTON.DAT");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) ASSERT_EQ(lchown(e.path().c_str(), bbs, bbs), 0);
    pty_options o;
    o.rows = 30;
    o.args = {"--reuid=4242", "--regid=4242", "--clear-groups", "--", watcher.string(), "-C", board().string()};
    run_ = std::make_unique<pty_run>("/usr/bin/setpriv", dir.path(), o);
    ASSERT_TRUE(run().wait_painted());
    ASSERT_TRUE(shows_the_board());
    struct row {
        const char* what;
        fs::path path;
        mode_t mode;
        bool changed_after;
    };
    const row cases[] = {
        {"HISTORY.DAT", data() / "HISTORY.DAT", 0644, true},
        {"HISTORY.DAT, nothing else changed", data() / "HISTORY.DAT", 0644, false},
        {"the file LASTON.DAT leads to, nothing else changed", elsewhere / "callers", 0644, false},
        {"the data directory", data(), 0755, true},
    };
    uint16_t calls = 10;
    for (const row& c : cases) {
        ASSERT_EQ(chmod(c.path.c_str(), 0), 0);
        // (The test itself, as root, would read it: the expected screen is of the failure.)
        EXPECT_TRUE(row_shows_failure()) << c.what << ": " << utf8(run().screen.text(1, 1, 80));
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (c.changed_after) append(data() / "HISTORY.DAT", history_bytes({{"12/22/26", ++calls, 9}}));
        EXPECT_TRUE(shows_the_board(3000, status_line::found)) << c.what << ": stale";
    }
    run().send("q");
    EXPECT_EQ(exit_code(run().wait_exit()), 0);
}

TEST(WatchCommandLine, UsageAndNoTerminal) {
    struct row {
        std::vector<std::string> args;
        int status;
        const char* out_starts;
        const char* err;
    };
    const row cases[] = {
        {{"--help"}, 0, "Usage: statscreen-watch [OPTION...]\n", ""},
        {{"--version"}, 0, "statscreen-watch 1.1\n", ""},
        {{"-q"}, 2, "", "statscreen-watch: unknown option '-q' (see --help)\n"},
        {{"-f"}, 2, "", "statscreen-watch: unknown option '-f' (see --help)\n"},
        {{"--follow"}, 2, "", "statscreen-watch: unknown option '--follow' (see --help)\n"},
        {{"--days", "7"}, 2, "", "statscreen-watch: unknown option '--days' (see --help)\n"},
        {{"--refresh=10"}, 2, "", "statscreen-watch: unknown option '--refresh' (see --help)\n"},
        {{"-x"}, 2, "", "statscreen-watch: -x needs a name (see --help)\n"},
        {{"--rows=23"}, 2, "", "statscreen-watch: --rows takes 24 or 25, not '23' (see --help)\n"},
        {{"-C", sample.string(), "--check"}, 0, "RENEGADE.DAT: ", ""},
        {{"-C", "/", "--check"}, 1, "RENEGADE.DAT: no file RENEGADE.DAT in /\n", ""},
        {{"-C", sample.string(), "--hide-sysop", "-t", "x"}, 1, "",
         "statscreen-watch: no terminal: the screen is not shown\n"},
        {{"board"}, 2, "", "statscreen-watch: takes no arguments, not 'board' (see --help)\n"},
        {{"-C"}, 2, "", "statscreen-watch: -C needs a directory (see --help)\n"},
        {{"-C", sample.string()}, 1, "", "statscreen-watch: no terminal: the screen is not shown\n"},
    };
    for (const row& c : cases) {
        std::vector<std::string> argv = {watcher.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const command_result r = run_command(argv, "/");
        EXPECT_EQ(exit_code(r.status), c.status) << c.args[0];
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << c.args[0] << ": " << r.out;
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// --- The sysop's choices ------------------------------------------------------------------

// The watch with options, on a terminal of the given rows.
class WatchChoices : public Watch {
protected:
    void start_with(std::vector<std::string> args, int rows) {
        pty_options o;
        o.rows = rows;
        o.args = {"-C", board().string()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        run_ = std::make_unique<pty_run>(watcher, dir.path(), o);
        ASSERT_TRUE(run_->wait_painted());
    }
    // Whether, within a second, terminal row y shows row from of the expected screen, for every
    // row y of first to last.
    ::testing::AssertionResult rows_show(int first, int last, int from, int timeout_ms = 1000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string why;
        do {
            run().read_for(20);
            why.clear();
            for (int y = first; y <= last && why.empty(); ++y)
                for (int x = 1; x <= 80 && why.empty(); ++x)
                    if (!shows(run().screen.cell(x, y), expected_screen().cells[from + y - first - 1][x - 1]))
                        why = "cell (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") differs: " + utf8(run().screen.text(1, y, 80));
        } while (!why.empty() && std::chrono::steady_clock::now() < end);
        if (why.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }
    ::testing::AssertionResult row_is(int y, const std::regex& text, int timeout_ms = 1000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            if (std::regex_match(utf8(run().screen.text(1, y, 80)), text)) return ::testing::AssertionSuccess();
            run().read_for(20);
        } while (std::chrono::steady_clock::now() < end);
        return ::testing::AssertionFailure() << "row " << y << ": " << utf8(run().screen.text(1, y, 80));
    }
};

// Also when it was lost and found, for a board whole again.
const std::regex updated_line("Updated " + clock_re + "( - lost " + clock_re + ", found " + clock_re +
                              ")? - q quits *");

TEST_F(WatchChoices, TheScreenShowsTheSysopsChoicesAndFollowsTheBoard) {
    const char* sysop[] = {"Ada Pointer"};
    screen_choices choices;
    choices.hidden.sysop = true;
    choices.title = heading::board_name;
    struct row {
        const char* what;
        std::vector<std::string> args;
        int rows;
        screen_choices drawn;
        int first_row;   // of the screen, shown on the terminal's first
        int status_row;  // where "Updated ..." stands, 0 for nowhere
    };
    const row cases[] = {
        {"the sysop left out, the board's name", {"--hide-sysop", "--title-board"}, 30, choices, 1, 26},
        {"a name left out", {"-x", "ada pointer"}, 26, {{sysop}}, 1, 26},
        {"24 rows on 25", {"--rows", "24"}, 25, {}, 2, 25},
        {"24 rows on 24", {"--rows=24"}, 24, {}, 2, 0},
        {"24 rows on 30, the rest blank", {"--rows", "24", "--title-board"}, 30, {{}, heading::board_name}, 2, 25},
    };
    for (const row& c : cases) {
        start_with(c.args, c.rows);
        const int shown = std::min(c.rows, 26 - c.first_row);
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(draw_expected(board(), c.drawn), nullptr);
            EXPECT_TRUE(rows_show(1, std::min(shown, 25 - c.first_row + 1), c.first_row)) << c.what << " " << pass;
            // The cursor shown where the drawing left it, one row up with the title row.
            EXPECT_EQ(run().screen.cursor_y(), std::max(1, console::con.y - (c.first_row - 1))) << c.what << " " << pass;
            EXPECT_EQ(run().screen.cursor_x(), console::con.x) << c.what << " " << pass;
            if (c.status_row > 0) {
            EXPECT_TRUE(row_is(c.status_row, updated_line)) << c.what;
        }
            for (int y = c.status_row + 1; c.status_row > 0 && y <= c.rows; ++y)
                EXPECT_EQ(utf8(run().screen.text(1, y, 80)), std::string(80, ' ')) << c.what << " row " << y;
            // A new first caller: the screen follows, with the same choices.
            write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Brand New", "Here", "9600"}}));
        }
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0) << c.what;
        expect_terminal_restored(run());
        fs::remove_all(board());
        fs::copy(sample, board(), fs::copy_options::recursive);
    }
}

// What the sysop chooses of how the screen reaches the terminal: NO_COLOR leaves the glyphs and
// their places and sends no colour; -e cp437 sends code page 437's own bytes, for a terminal
// program that speaks them, and -e utf8 UTF-8 whatever the locale. Each through the first paint
// and a repaint.
TEST_F(WatchChoices, TheTerminalGetsTheCharactersAndColoursChosen) {
    struct row {
        const char* what;
        std::vector<std::string> env, args;
        bool colours;
        bool cp437;  // the bytes are code page 437's, else UTF-8
    };
    const row cases[] = {
        {"NO_COLOR", {"NO_COLOR=1"}, {}, false, false},
        {"NO_COLOR empty", {"NO_COLOR="}, {}, true, false},
        {"-e cp437", {}, {"-e", "cp437"}, true, true},
        {"--encoding=utf8 in the C locale", {"LC_ALL=C"}, {"--encoding=utf8"}, true, false},
        {"-e cp437 with NO_COLOR", {"NO_COLOR=x"}, {"-e", "CP437"}, false, true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        pty_options o;
        o.rows = 26;
        o.args = c.env;
        o.args.push_back(watcher.string());
        o.args.insert(o.args.end(), {"-C", board().string()});
        o.args.insert(o.args.end(), c.args.begin(), c.args.end());
        run_ = std::make_unique<pty_run>("/usr/bin/env", dir.path(), o);
        ASSERT_TRUE(run().wait_painted());
        write_at(data() / "LASTON.DAT", 0, laston_bytes({{51877, "Brand New", "Here", "9600"}}));
        ASSERT_EQ(draw_expected(board()), nullptr);
        // What arrived, read as the terminal program reads it: code page 437 bytes as their glyphs.
        auto shown = [&] {
            if (!c.cp437) return run().raw;
            std::string u;
            for (unsigned char b : run().raw) {
                char g[4];
                u.append(g, b < 0x80 ? (g[0] = char(b), 1) : cp437_utf8(b, g));
            }
            return u;
        };
        bool same = false;
        for (int i = 0; i < 100 && !same; ++i) {
            run().read_for(20);
            vt term(26, 80);
            term.feed(shown());
            same = true;
            for (int y = 1; y <= 25 && same; ++y)
                for (int x = 1; x <= 80 && same; ++x) {
                    const vt_cell cell = term.cell(x, y);
                    const console::cell& m = expected_screen().cells[y - 1][x - 1];
                    same = c.colours ? shows(cell, m) : cell.ch == glyph(m.ch) && cell.bg == -1 && cell.fg == -1;
                }
        }
        EXPECT_TRUE(same) << "the screen after a repaint";
        // No colour sequence but the terminal's own colours; no UTF-8 in code page 437, nor a switch
        // of character sets.
        const std::regex colour("\x1b\\[([0-9;]*)m");
        for (auto m = std::sregex_iterator(run().raw.begin(), run().raw.end(), colour);
             m != std::sregex_iterator() && !c.colours; ++m)
            ASSERT_EQ((*m)[1].str(), "0");
        if (c.cp437) {
            EXPECT_NE(run().raw.find('\xDA'), std::string::npos) << "no frame corner in code page 437";
            EXPECT_EQ(run().raw.find("\xE2\x94"), std::string::npos) << "UTF-8 box drawing";
            EXPECT_EQ(run().raw.find("\x1b("), std::string::npos);
        } else {
            EXPECT_NE(run().raw.find("\xE2\x94\x8C"), std::string::npos) << "no UTF-8 frame corner";
        }
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0);
        expect_terminal_restored(run());
        write_at(data() / "LASTON.DAT", 0, laston_bytes({{51876, "Ada Pointer", "Sysop's Console", "Local"}}));
    }
}

// -e takes the encodings it knows; the export has no -e.
TEST(WatchCommandLine, AnUnknownEncodingIsAUsageError) {
    const command_result r = run_command({watcher.string(), "-e", "latin1"}, "/");
    EXPECT_EQ(exit_code(r.status), 2);
    EXPECT_EQ(r.err, "statscreen-watch: unknown encoding 'latin1': locale, utf8 or cp437 (see --help)\n");
    const command_result e = run_command({STATSCREEN_EXPORT_BIN, "-e", "cp437", "ans"}, "/");
    EXPECT_EQ(exit_code(e.status), 2);
    EXPECT_EQ(e.err, "statscreen-export: unknown option '-e' (see --help)\n");
}

// A failure is seen however few rows the terminal has: over the screen's top row, in yellow on
// red, saying what the status line says; the board whole again, the top row is the screen's.
TEST_F(WatchChoices, AFailureIsSeenOnATerminalOfAnySize) {
    struct row {
        int rows;
        std::vector<std::string> args;
        int first_row;    // of the screen, on the terminal's first
        int status_row;   // 0: no status line
    };
    const row cases[] = {{30, {}, 1, 26}, {25, {}, 1, 0}, {24, {}, 1, 0}, {12, {}, 1, 0},
                         {25, {"--rows", "24"}, 2, 25}, {24, {"--rows", "24"}, 2, 0}};
    for (const row& c : cases) {
        const std::string what = std::to_string(c.rows) + " rows" + (c.args.empty() ? "" : ", --rows 24");
        start_with(c.args, c.rows);
        fs::rename(data() / "HISTORY.DAT", board() / "HISTORY.OLD");
        // The board was whole and is lost: when, right behind the message, then where the file
        // was looked for, as far as the row reaches.
        const std::string head = "Could not open HISTORY.DAT - lost 00:00:00";
        const std::string where = cat(": no file RG/DATA/HISTORY.DAT under ", board(),
                                      " or its parents (the data path C:\\RG\\DATA\\)");
        const std::string row1_re = "Could not open HISTORY\\.DAT - lost " + clock_re +
                                    escaped((where + std::string(80, ' ')).substr(0, 80 - head.size()));
        EXPECT_TRUE(row_is(1, std::regex(row1_re))) << what;
        const std::string row1 = utf8(run().screen.text(1, 1, 80));
        EXPECT_EQ(failure_row_differs(row1), "") << what;
        if (c.status_row > 0) {
            EXPECT_EQ(utf8(run().screen.text(1, c.status_row, 80)), row1) << what;
        }
        // Below the top row, the screen as far as it was drawn.
        ASSERT_NE(draw_expected(board()), nullptr);
        EXPECT_TRUE(rows_show(2, std::min(c.rows, 26 - c.first_row), c.first_row + 1)) << what;

        fs::rename(board() / "HISTORY.OLD", data() / "HISTORY.DAT");
        ASSERT_EQ(draw_expected(board()), nullptr);
        EXPECT_TRUE(rows_show(1, std::min(c.rows, 26 - c.first_row), c.first_row)) << what << ": whole again";
        if (c.status_row > 0) {
            EXPECT_TRUE(row_is(c.status_row, updated_line)) << what;
        }
        run().send("q");
        EXPECT_EQ(exit_code(run().wait_exit()), 0) << what;
    }
}

}  // namespace
