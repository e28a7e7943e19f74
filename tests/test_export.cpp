// statscreen-export: its command line, its files, and each format read back by a reader nobody
// here wrote: libvterm for terminals, ansilove for ANSI bulletins, a headless browser for pages.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "export/ans.h"
#include "export/html.h"
#include "testing/command.h"
#include "testing/dos_ansi.h"

namespace {

const fs::path exporter = STATSCREEN_EXPORT_BIN;
const fs::path artifacts = ARTIFACT_DIR;  // pictures for anyone to look at, kept out of the tree

command_result export_run(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {exporter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir);
}


std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

// --- The command line --------------------------------------------------------------------------

TEST(Export, TheCommandLineFollowsTheUsualConventions) {
    struct row {
        std::vector<std::string> args;
        int status;
        const char* out_starts;  // nullptr: nothing on standard output
        std::string err;         // the one line on standard error, or empty for none
    };
    const row cases[] = {
        {{"--help"}, 0, "Usage: statscreen-export [OPTION...] FORMAT [OUTPUT]\n", ""},
        {{"-h"}, 0, "Usage: statscreen-export", ""},
        {{"--version"}, 0, "statscreen-export 1.1\n", ""},
        {{"-V", "ans"}, 0, "statscreen-export 1.1\n", ""},
        {{}, 2, nullptr, "statscreen-export: no format given: ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"pdf"}, 2, nullptr, "statscreen-export: unknown format 'pdf': ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"-q", "ans"}, 2, nullptr, "statscreen-export: unknown option '-q' (see --help)\n"},
        {{"--colour", "ans"}, 2, nullptr, "statscreen-export: unknown option '--colour' (see --help)\n"},
        {{"ans", "-C"}, 2, nullptr, "statscreen-export: -C needs a directory (see --help)\n"},
        {{"ans", "a", "b"}, 2, nullptr, "statscreen-export: one OUTPUT at most, not also 'b' (see --help)\n"},
        {{"--", "-C"}, 2, nullptr, "statscreen-export: unknown format '-C': ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        // The sysop's choices.
        {{"-x", "ans"}, 2, nullptr, "statscreen-export: no format given: ans, asc, html, utf8, json, prom, csv or svg (see --help)\n"},
        {{"ans", "-x"}, 2, nullptr, "statscreen-export: -x needs a name (see --help)\n"},
        {{"ans", "--hide"}, 2, nullptr, "statscreen-export: --hide needs a name (see --help)\n"},
        {{"ans", "-x", std::string(130, 'n')}, 2, nullptr,
         "statscreen-export: '" + std::string(130, 'n') + "' is longer than a caller's name can be (see --help)\n"},
        {{"ans", "-t"}, 2, nullptr, "statscreen-export: -t needs a text (see --help)\n"},
        {{"--rows", "30", "ans"}, 2, nullptr, "statscreen-export: --rows takes 24 or 25, not '30' (see --help)\n"},
        {{"ans", "--rows"}, 2, nullptr, "statscreen-export: --rows needs a number of rows, 24 or 25 (see --help)\n"},
        {{"--rows=24", "html"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not html (see --help)\n"},
        {{"--rows=24", "json"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not json (see --help)\n"},
        {{"--rows=24", "csv"}, 2, nullptr, "statscreen-export: --rows 24 is for ans, asc and utf8, not csv (see --help)\n"},
        {{"--rows=24", "-C", sample.string(), "asc"}, 0, "", ""},
        // The history's days, and a page's period.
        {{"--days=7", "-C", sample.string(), "csv"}, 0, "iso_date,record_date,calls,", ""},
        {{"--days", "1000000000", "-C", sample.string(), "svg"}, 0, "<?xml", ""},
        {{"--days=30", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--days", "0", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '0' (see --help)\n"},
        {{"--days=1000000001", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '1000000001' (see --help)\n"},
        {{"--days=99999999999999999999999", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '99999999999999999999999' (see --help)\n"},
        {{"--days=-3", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '-3' (see --help)\n"},
        {{"--days=7d", "csv"}, 2, nullptr,
         "statscreen-export: --days takes a number of days from 1 to 1000000000, not '7d' (see --help)\n"},
        {{"csv", "--days"}, 2, nullptr, "statscreen-export: --days needs a number of days (see --help)\n"},
        {{"--days=7", "ans"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not ans (see --help)\n"},
        {{"--days=7", "prom"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not prom (see --help)\n"},
        {{"--days=7", "json"}, 2, nullptr, "statscreen-export: --days is for csv, svg and html, not json (see --help)\n"},
        {{"--refresh=60", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--refresh=86400", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--refresh=86401", "html"}, 2, nullptr,
         "statscreen-export: --refresh takes a number of seconds from 1 to 86400, not '86401' (see --help)\n"},
        {{"--refresh=", "html"}, 2, nullptr,
         "statscreen-export: --refresh takes a number of seconds from 1 to 86400, not '' (see --help)\n"},
        {{"html", "--refresh"}, 2, nullptr, "statscreen-export: --refresh needs a number of seconds (see --help)\n"},
        {{"--refresh=60", "svg"}, 2, nullptr, "statscreen-export: --refresh is for html, not svg (see --help)\n"},
        {{"--rows=25", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
        {{"--rows=24", "--rows", "25", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},  // the last counts
        {{"-f", "ans"}, 2, nullptr,
         "statscreen-export: --follow writes a file: give an OUTPUT other than standard output (see --help)\n"},
        {{"--follow", "ans", "-"}, 2, nullptr,
         "statscreen-export: --follow writes a file: give an OUTPUT other than standard output (see --help)\n"},
        {{"--check", "ans"}, 2, nullptr, "statscreen-export: --check takes no FORMAT or OUTPUT, not 'ans' (see --help)\n"},
        {{"-C", sample.string(), "--check"}, 0, "RENEGADE.DAT: ", ""},
        {{"-C", sample.string(), "-x", "Somebody", "--hide-sysop", "-t", "Stats", "--title-board", "json"}, 0,
         "{\n  \"format\": \"statscreen-1\",", ""},
        {{"-C", sample.string(), "utf8"}, 0, "\x1b[", ""},
        {{"utf8", "-C", sample.string()}, 0, "\x1b[", ""},
        {{"--directory=" + sample.string(), "utf8", "-"}, 0, "\x1b[", ""},
        {{"-C", "/nonexistent-board", "ans"}, 1, nullptr,
         "statscreen-export: cannot use the board in /nonexistent-board: No such file or directory\n"},
    };
    for (const row& c : cases) {
        const command_result r = export_run(c.args, "/");
        std::string what = "(none)";
        for (std::size_t i = 0; i < c.args.size(); ++i) what = i == 0 ? c.args[0] : what + " " + c.args[i];
        EXPECT_EQ(exit_code(r.status), c.status) << what;
        if (c.out_starts) {
            EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << what << ": " << r.out;
        } else {
            EXPECT_EQ(r.out, "") << what;
        }
        EXPECT_EQ(r.err, c.err) << what;
    }
}

// --- Files ---------------------------------------------------------------------------------------

class ExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(sample, dir.path() / "board", fs::copy_options::recursive);
        fs::create_directories(dir.path() / "www");
    }
    fs::path board() const { return dir.path() / "board"; }
    std::vector<std::string> names_in(const fs::path& d) const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(d)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    scratch_dir dir;
};

TEST_F(ExportFiles, AFailureLeavesTheOldOutputInPlace) {
    fs::remove(board() / "rg/data/HISTORY.DAT");
    const fs::path out = dir.path() / "www/stats.html";
    std::ofstream(out) << "yesterday's page";
    const auto before = fs::last_write_time(out);
    const command_result r = export_run({"-C", board().string(), "html", out.string()}, "/");
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err, cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                         board(), " or its parents (the data path C:\\RG\\DATA\\)\n"));
    EXPECT_EQ(read_file(out), "yesterday's page");
    EXPECT_EQ(fs::last_write_time(out), before);
    EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.html"});
}

TEST_F(ExportFiles, TheOutputIsReplacedWholeAndKeepsItsPermissions) {
    const std::string expected = export_run({"ans"}, board()).out;
    ASSERT_FALSE(expected.empty());
    struct row {
        std::string name;
        int existing_mode;  // -1: no file yet
        mode_t umask_value;
        int mode_after;
    };
    // The longest names a directory takes: the temporary name beside them is a short one.
    const std::string long_name = std::string(NAME_MAX - 4, 'x') + ".ans";
    const row cases[] = {{"kept.ans", 0600, 022, 0600},    {"shared.ans", 0664, 077, 0664},
                         {"new.ans", -1, 022, 0644},       {"private.ans", -1, 027, 0640},
                         {long_name, 0640, 022, 0640},     {long_name.substr(1), -1, 022, 0644},
                         {long_name.substr(10), -1, 022, 0644}};
    std::vector<std::string> names;
    for (const row& c : cases) {
        const fs::path out = dir.path() / "www" / c.name;
        names.push_back(c.name);
        if (c.existing_mode >= 0) {
            std::ofstream(out) << "old bulletin";
            chmod(out.c_str(), mode_t(c.existing_mode));
        }
        const mode_t old_umask = umask(c.umask_value);
        const command_result r = export_run({"ans", out.string()}, board());
        umask(old_umask);
        EXPECT_EQ(exit_code(r.status), 0) << c.name.size() << " bytes: " << r.err;
        EXPECT_EQ(r.out, "");
        // The same bulletin as on standard output but for its SAUCE date, which is today's.
        EXPECT_EQ(read_file(out), expected) << c.name;
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.mode_after) << c.name;
    }
    // Nothing but the outputs: no temporary file left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path() / "www"), names);
}

TEST_F(ExportFiles, ARelativeOutputIsTakenFromWhereTheCommandStarts) {
    const command_result r = export_run({"-C", board().string(), "utf8", "banner.txt"},
                                        dir.path() / "www");
    EXPECT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "www/banner.txt"));
    EXPECT_FALSE(fs::exists(board() / "banner.txt"));
}

TEST_F(ExportFiles, TheBoardsOwnFilesAreNeverWritten) {
    fs::create_symlink(board() / "rg/data/LASTON.DAT", dir.path() / "www/link.ans");
    fs::create_hard_link(board() / "rg/data/HISTORY.DAT", dir.path() / "www/hard.ans");
    struct row {
        std::string output;
        const char* own;
    };
    const row cases[] = {
        {"RENEGADE.DAT", "RENEGADE.DAT"},
        {"rg/data/HISTORY.DAT", "rg/data/HISTORY.DAT"},
        {(board() / "rg/data/LASTON.DAT").string(), "rg/data/LASTON.DAT"},
        {(dir.path() / "www/link.ans").string(), "rg/data/LASTON.DAT"},
        {(dir.path() / "www/hard.ans").string(), "rg/data/HISTORY.DAT"},
    };
    const std::string config = read_file(board() / "RENEGADE.DAT");
    const std::string history = read_file(board() / "rg/data/HISTORY.DAT");
    const std::string callers = read_file(board() / "rg/data/LASTON.DAT");
    for (const row& c : cases) {
        const command_result r = export_run({"ans", c.output}, board());
        EXPECT_EQ(exit_code(r.status), 2) << c.output;
        EXPECT_EQ(r.err, "statscreen-export: " + c.output + " is the board's own " + c.own +
                             ": the board is never written\n");
    }
    EXPECT_EQ(read_file(board() / "RENEGADE.DAT"), config);
    EXPECT_EQ(read_file(board() / "rg/data/HISTORY.DAT"), history);
    EXPECT_EQ(read_file(board() / "rg/data/LASTON.DAT"), callers);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "www/link.ans"));
}

// Which files the board's lookup opens now, as the driver finds them.
struct board_lookup {
    bool complete;
    file_identity id[board_file_count];
};
board_lookup look_up_board(const fs::path& board) {
    const fs::path here = fs::current_path();
    fs::current_path(board);
    console::reset();
    const board_run& run = draw_statscreen();
    board_lookup b{run.failure == nullptr, {}};
    for (int i = 0; i < board_file_count; ++i) b.id[i] = run.files[i].id;
    fs::current_path(here);
    return b;
}

// A file at OUTPUT that the board's lookup would open as one of its own (an exact name comes
// before a case variant, variants come in byte order, the current directory before its
// ancestors), or that would keep the lookup from its file, is refused as the board's own files
// are. Each answer is checked against the lookup itself: a refused file, made by hand, changes
// what the board reads; an accepted one, written, doesn't.
TEST(ExportLookup, AnOutputTheBoardWouldReadAsItsOwnIsRefused) {
    enum class layout {
        sample,    // RENEGADE.DAT, rg/data/HISTORY.DAT and LASTON.DAT
        lower,     // renegade.dat, rg/data/history.dat and laston.dat
        ancestor,  // the same in top/board/ and top/rg/data/, which C:\RG\DATA\ leads to
        glued,     // a data path without its closing separator, C:\RG\DATA\ñ in code page 437:
                   // rg/data/ñHISTORY.DAT and ñLASTON.DAT, their ñ written in UTF-8
    };
    struct row {
        layout board;
        const char* output;  // from the board's directory, where the command runs
        const char* dirs;    // made first, from there, or nullptr
        const char* own;     // the file named in the refusal, or nullptr: written
        bool hides;
    };
    const row cases[] = {
        {layout::lower, "RENEGADE.DAT", nullptr, "renegade.dat", false},
        {layout::lower, "Renegade.Dat", nullptr, "renegade.dat", false},
        {layout::lower, "renegade.dat", nullptr, "renegade.dat", false},
        {layout::lower, "rg/data/HISTORY.DAT", nullptr, "rg/data/history.dat", false},
        {layout::lower, "rg/data/Laston.dat", nullptr, "rg/data/laston.dat", false},
        {layout::lower, "rg/data/LASTON.DAT.old", nullptr, nullptr, false},
        // A name that is no directory is passed by, exact or not: the lookup goes on to the
        // other cases.
        {layout::lower, "RG", nullptr, nullptr, false},
        {layout::lower, "rg/DATA", nullptr, nullptr, false},
        {layout::lower, "Rg", nullptr, nullptr, false},
        {layout::lower, "rg/Data", nullptr, nullptr, false},
        {layout::lower, "stats.ans", nullptr, nullptr, false},
        {layout::ancestor, "RG/DATA/HISTORY.DAT", "RG/DATA", "../rg/data/history.dat", false},
        {layout::ancestor, "rg/data/laston.dat", "rg/data", "../rg/data/laston.dat", false},
        {layout::ancestor, "../rg/data/History.dat", nullptr, "../rg/data/history.dat", false},
        {layout::ancestor, "../rg/data/stats.ans", nullptr, nullptr, false},
        {layout::ancestor, "../RG", nullptr, nullptr, false},
        {layout::ancestor, "RENEGADE.DAT.new", nullptr, nullptr, false},
        {layout::sample, "renegade.dat", nullptr, nullptr, false},
        {layout::sample, "rg/data/history.dat", nullptr, nullptr, false},
        {layout::sample, "RG", nullptr, nullptr, false},
        // Above the board's directory: the board's own files are nearer.
        {layout::sample, "../RG/DATA/HISTORY.DAT", "../RG/DATA", nullptr, false},
        // Ñ in code page 437, a byte above ñ's: a case of the name first in byte order.
        {layout::glued, "rg/data/\xa5HISTORY.DAT", nullptr, "rg/data/\xc3\xb1HISTORY.DAT", false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        scratch_dir dir;
        fs::path board = dir.path() / "board";
        if (c.board == layout::ancestor) board = dir.path() / "top/board";
        fs::create_directories(board.parent_path());
        fs::copy(sample, board, fs::copy_options::recursive);
        if (c.board == layout::lower || c.board == layout::ancestor) {
            fs::rename(board / "RENEGADE.DAT", board / "renegade.dat");
            fs::rename(board / "rg/data/HISTORY.DAT", board / "rg/data/history.dat");
            fs::rename(board / "rg/data/LASTON.DAT", board / "rg/data/laston.dat");
        }
        if (c.board == layout::ancestor) fs::rename(board / "rg", board / "../rg");
        if (c.board == layout::glued) {
            renegade_data r;
            std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
            set_text(r.datapath, "C:\\RG\\DATA\\\xa4");
            std::vector<uint8_t> config;
            append_bytes(config, r);
            write_file(board / "RENEGADE.DAT", config);
            for (const char* f : {"HISTORY.DAT", "LASTON.DAT"})
                fs::rename(board / "rg/data" / f, board / "rg/data" / (std::string("\xc3\xb1") + f));
        }
        if (c.dirs) fs::create_directories(board / c.dirs);
        const board_lookup before = look_up_board(board);
        ASSERT_TRUE(before.complete);
        const fs::path out = board / c.output;
        const bool existed = fs::exists(out);

        const command_result r = export_run({"ans", c.output}, board);
        EXPECT_EQ(exit_code(r.status), c.own ? 2 : 0);
        EXPECT_EQ(r.err, c.own ? cat("statscreen-export: ", c.output, c.hides ? " would hide" : " is",
                                     " the board's own ", c.own, ": the board is never written\n")
                               : "");
        if (existed) {
            EXPECT_TRUE(c.own) << "an existing file was accepted";
            continue;  // the board's own file, as it is: refused by what it is
        }
        if (c.own) {
            EXPECT_FALSE(fs::exists(out));
            std::ofstream(out) << "made by hand";
        }
        const board_lookup after = look_up_board(board);
        bool changed = !after.complete;
        for (int i = 0; i < board_file_count; ++i)
            changed = changed || !(after.id[i] == before.id[i]);
        EXPECT_EQ(changed, c.own != nullptr) << "the lookup disagrees";
    }
}

TEST_F(ExportFiles, AnOutputThatCantBeWrittenIsSaidSo) {
    fs::create_directories(dir.path() / "www/folder");
    std::ofstream(dir.path() / "www/kept.ans") << "old bulletin";
    struct row {
        std::string output;
        const char* error;
    };
    const std::string www = (dir.path() / "www").string();
    const row cases[] = {
        {"/nonexistent-dir/out.ans", "No such file or directory"},
        {www + "/" + std::string(NAME_MAX + 1, 'x'), "File name too long"},
        {www + "/folder", "Is a directory"},
        {www + "/folder/", "Is a directory"},
        {www + "/kept.ans/", "Is a directory"},
        {www + "/kept.ans/new.ans", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const row& c : cases) {
        const command_result r = export_run({"ans", c.output}, board());
        EXPECT_EQ(exit_code(r.status), 1) << c.output;
        EXPECT_EQ(r.err, "statscreen-export: cannot write " + c.output + ": " + c.error + "\n");
    }
    EXPECT_EQ(read_file(dir.path() / "www/kept.ans"), "old bulletin");
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"folder", "kept.ans"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "www/folder"));
}

TEST_F(ExportFiles, ALinkedOutputKeepsItsLinkAndItsTargetIsReplaced) {
    const std::string expected = export_run({"utf8"}, board()).out;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "releases/2");
    struct link {
        const char* at;  // under the scratch directory
        std::string text;
    };
    const link links[] = {
        {"www/abs.html", (d / "tree/abs.html").string()},
        {"www/rel.html", "../tree/rel.html"},  // from the link's directory, not the command's
        {"www/chain.html", "hop"},
        {"www/hop", "../tree/hop"},
        {"tree/hop", (d / "tree/end.html").string()},
        {"www/new.html", "../tree/new.html"},  // dangling
        {"www/current", "../releases/2"},      // a directory, and a link in it
        {"releases/2/page.html", "../shared.html"},
        {"www/loop1", "loop2"},
        {"www/loop2", "loop1"},
        {"www/dir.html", "../tree"},
    };
    for (const link& l : links) fs::create_symlink(l.text, d / l.at);
    struct row {
        const char* output;  // from the scratch directory, where the command runs
        const char* target;  // the file written, or nullptr
        int old_mode;        // of the file there before, or -1 for none
        int mode_after;
        const char* error;   // or nullptr
    };
    const row cases[] = {
        {"www/abs.html", "tree/abs.html", 0640, 0640, nullptr},
        {"www/rel.html", "tree/rel.html", 0600, 0600, nullptr},
        {"www/chain.html", "tree/end.html", 0664, 0664, nullptr},
        {"www/new.html", "tree/new.html", -1, 0644, nullptr},
        {"www/current/page.html", "releases/shared.html", 0644, 0644, nullptr},
        {"www/loop1", nullptr, -1, 0, "Too many levels of symbolic links"},
        {"www/dir.html", nullptr, -1, 0, "Is a directory"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.old_mode >= 0) {
            std::ofstream(d / c.target) << "old page";
            chmod((d / c.target).c_str(), mode_t(c.old_mode));
        }
        const mode_t old_umask = umask(022);
        const command_result r = export_run({"-C", board().string(), "utf8", c.output}, d);
        umask(old_umask);
        EXPECT_EQ(exit_code(r.status), c.error ? 1 : 0);
        EXPECT_EQ(r.err, c.error ? cat("statscreen-export: cannot write ", c.output, ": ", c.error, "\n")
                                 : "");
        if (!c.target) continue;
        EXPECT_EQ(read_file(d / c.target), expected);
        struct stat st;
        ASSERT_EQ(lstat((d / c.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(int(st.st_mode & 07777), c.mode_after);
    }
    for (const link& l : links) {
        EXPECT_TRUE(fs::is_symlink(d / l.at)) << l.at;
        EXPECT_EQ(fs::read_symlink(d / l.at).string(), l.text) << l.at;
    }
    // No temporary file left anywhere, and nothing made where a link only passes.
    EXPECT_EQ(names_in(d / "www"),
              (std::vector<std::string>{"abs.html", "chain.html", "current", "dir.html", "hop",
                                        "loop1", "loop2", "new.html", "rel.html"}));
    EXPECT_EQ(names_in(d / "tree"),
              (std::vector<std::string>{"abs.html", "end.html", "hop", "new.html", "rel.html"}));
    EXPECT_EQ(names_in(d / "releases"), (std::vector<std::string>{"2", "shared.html"}));
}

// A link planted in a shared sticky directory such as /tmp by another user can't aim a careless
// root at a file elsewhere; the user's own links there are followed.
TEST_F(ExportFiles, ALinkAnotherUserPlantedInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
    const fs::path d = dir.path();
    fs::create_directories(d / "shared");
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    std::ofstream(d / "victim") << "not ours";
    fs::create_symlink(d / "victim", d / "shared/planted.html");
    ASSERT_EQ(lchown((d / "shared/planted.html").c_str(), 4242, 4242), 0);
    fs::create_symlink(d / "mine.html", d / "shared/mine.html");
    const command_result planted = export_run({"utf8", (d / "shared/planted.html").string()}, board());
    EXPECT_EQ(exit_code(planted.status), 1);
    EXPECT_EQ(planted.err, cat("statscreen-export: cannot write ", d / "shared/planted.html",
                               ": Permission denied\n"));
    EXPECT_EQ(read_file(d / "victim"), "not ours");
    EXPECT_TRUE(fs::is_symlink(d / "shared/planted.html"));
    const command_result mine = export_run({"utf8", (d / "shared/mine.html").string()}, board());
    EXPECT_EQ(exit_code(mine.status), 0) << mine.err;
    EXPECT_EQ(lines(read_file(d / "mine.html")), 25u);
    EXPECT_EQ(names_in(d / "shared"), (std::vector<std::string>{"mine.html", "planted.html"}));
}

// Runs the export as another user: uid, whose group is gid, and also in the groups listed
// ("" for none), by setpriv.
command_result export_as(uid_t uid, gid_t gid, const std::string& groups,
                         const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid),
                                     groups.empty() ? "--clear-groups" : "--groups=" + groups, "--",
                                     exporter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir);
}

TEST_F(ExportFiles, AReplacedFileKeepsItsOwnerAndGroupWhereAllowed) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to run the export as other users";
    const fs::path www = dir.path() / "www";
    // The other users reach the board and may make files in www, as in a web root they share.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(www.c_str(), 0777), 0);
    constexpr uid_t root = 0, user = 4242;
    constexpr gid_t www_data = 4343, users = 4242, other = 4444;
    struct row {
        const char* name;
        uid_t runner;
        const char* groups;  // the runner's other groups
        uid_t old_uid;
        gid_t old_gid;
        uid_t uid_after;
        gid_t gid_after;
    };
    const row cases[] = {
        {"root.html", root, "", user, www_data, user, www_data},             // root keeps both
        {"page.html", user, "4343", root, www_data, user, www_data},         // the group kept
        {"own.html", user, "4343", user, www_data, user, www_data},
        {"foreign.html", user, "", root, www_data, user, users},             // not theirs to give
        {"other-group.html", user, "4343", root, other, user, users},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = www / c.name;
        std::ofstream(out) << "old page";
        ASSERT_EQ(chown(out.c_str(), c.old_uid, c.old_gid), 0);
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        const command_result r =
            export_as(c.runner, c.runner == root ? root : users, c.groups,
                      {"-C", board().string(), "utf8", out.string()}, "/");
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        EXPECT_EQ(lines(read_file(out)), 25u);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid_after);
        EXPECT_EQ(st.st_gid, c.gid_after);
        EXPECT_EQ(int(st.st_mode & 07777), 0640);
    }
    // A user who may not make files beside the target keeps it as it was, link and all.
    fs::create_directories(dir.path() / "locked");
    std::ofstream(dir.path() / "locked/page.html") << "old page";
    fs::create_symlink("../locked/page.html", www / "locked.html");
    const command_result r = export_as(user, users, "",
                                       {"-C", board().string(), "utf8", (www / "locked.html").string()}, "/");
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err,
              cat("statscreen-export: cannot write ", www / "locked.html", ": Permission denied\n"));
    EXPECT_EQ(read_file(dir.path() / "locked/page.html"), "old page");
    EXPECT_EQ(names_in(dir.path() / "locked"), std::vector<std::string>{"page.html"});
}

// What stands at an OUTPUT, by its type and (for a device) its number.
struct file_kind {
    mode_t type;
    dev_t rdev;
    bool operator==(const file_kind&) const = default;
};
file_kind kind_of(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return {0, 0};
    return {st.st_mode & S_IFMT, S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0};
}

// A socket of the given type bound at path, listening when it is a stream.
int bound_socket(const fs::path& path, int type) {
    const int s = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && listen(s, 1) != 0))
        return -1;
    return s;
}

// All that a descriptor has ready (a FIFO or socket the export wrote to and left), without waiting.
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, std::size_t(r));
                continue;
            }
        }
        return got;
    }
}

TEST_F(ExportFiles, WhatIsNoRegularFileIsWrittenWhereItStands) {
    const std::string expected = export_run({"utf8"}, board()).out;
    ASSERT_EQ(lines(expected), 25u);
    const fs::path at = dir.path() / "www";
    // Device nodes of the test's own, in its scratch directory; without them, the rest.
    const bool devices = mknod((at / "probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string no_devices = devices ? "" : std::strerror(errno);
    fs::remove(at / "probe");
    // The bytes a reader gets: the FIFO is opened for reading and the sockets are bound before
    // the export runs, and each holds the whole export until it is read.
    enum class reader { none, fifo, stream, datagram, standard_output, refusing, shut };
    struct row {
        const char* output;  // under www/
        std::function<void(const fs::path&)> make;
        bool device;
        reader gets;
        int status;
        const char* error_before;  // the message is these two around the output's name
        const char* error_after;   // (nullptr: no message)
    };
    const auto device = [](mode_t type, int major, int minor) {
        return [=](const fs::path& p) {
            ASSERT_EQ(mknod(p.c_str(), type | 0666, makedev(major, minor)), 0);
        };
    };
    const auto link_to = [](const char* target) {
        return [=](const fs::path& p) { fs::create_symlink(target, p); };
    };
    const row cases[] = {
        {"null", device(S_IFCHR, 1, 3), true, reader::none, 0, nullptr, nullptr},
        {"full", device(S_IFCHR, 1, 7), true, reader::none, 1, "cannot write ",
         ": No space left on device"},
        // A number no driver has: were it ever written, nothing would happen to a disk.
        {"disk", device(S_IFBLK, 240, 0), true, reader::none, 2, "",
         " is a block device: a disk is never written"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false,
         reader::fifo, 0, nullptr, nullptr},
        {"stream.sock", nullptr, false, reader::stream, 0, nullptr, nullptr},
        {"datagram.sock", nullptr, false, reader::datagram, 0, nullptr, nullptr},
        {"refusing.sock", nullptr, false, reader::refusing, 1, "cannot write ",
         ": Connection refused"},
        {"shut.sock", nullptr, false, reader::shut, 1, "cannot write ", ": Broken pipe"},
        {"stdout", link_to("/proc/self/fd/1"), false, reader::standard_output, 0, nullptr, nullptr},
        // "fd" is the link
        {"fd/1", link_to("/proc/self/fd"), false, reader::standard_output, 0, nullptr, nullptr},
        {"stdout-link", link_to("stdout"), false, reader::standard_output, 0, nullptr, nullptr},
    };
    std::vector<std::string> names;
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.device && !devices) continue;
        const fs::path out = at / c.output;
        const fs::path made = at / fs::path(c.output).begin()->string();
        names.push_back(made.filename().string());
        int reading = -1;
        if (c.make) c.make(made);
        if (c.gets == reader::fifo) reading = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.gets == reader::stream) reading = bound_socket(out, SOCK_STREAM);
        if (c.gets == reader::datagram || c.gets == reader::shut)
            reading = bound_socket(out, SOCK_DGRAM);
        if (c.gets == reader::refusing) reading = bound_socket(out, SOCK_SEQPACKET);  // never listens
        if (c.gets == reader::shut) shutdown(reading, SHUT_RD);  // nothing more may arrive
        ASSERT_TRUE(c.gets == reader::none || c.gets == reader::standard_output || reading >= 0);
        const file_kind before = kind_of(made);

        const command_result r = export_run({"-C", board().string(), "utf8", out.string()}, "/");
        EXPECT_EQ(exit_code(r.status), c.status);
        EXPECT_EQ(r.err, c.error_after
                             ? cat("statscreen-export: ", c.error_before, out, c.error_after, "\n")
                             : "");
        EXPECT_EQ(r.out, c.gets == reader::standard_output ? expected : "");
        if (c.gets == reader::stream) {
            // The export has ended: its connection waits, or there is none.
            const int conn = accept4(reading, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            ASSERT_GE(conn, 0) << "no connection";
            EXPECT_EQ(drain(conn), expected);
            close(conn);
        } else if (reading >= 0) {
            EXPECT_EQ(drain(reading), c.status == 0 ? expected : "");
        }
        if (reading >= 0) close(reading);
        EXPECT_TRUE(kind_of(made) == before) << "what stood there was replaced";
    }
    // Nothing made beside them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(at), names);
    if (!devices) GTEST_SKIP() << "devices untested: mknod is not permitted here: " << no_devices;
}

// A FIFO's reader that goes away while the export waits to write is reported, not died of.
TEST_F(ExportFiles, AReaderThatGoesAwayIsSaidSo) {
    const fs::path fifo = dir.path() / "www/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A reader, so that the export's open doesn't wait, and a full FIFO, so that its write does.
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    char block[4096] = {};
    while (write(held, block, sizeof block) > 0) {
    }
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string board_dir = board().string(), target = fifo.string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        execl(exporter.c_str(), exporter.c_str(), "-C", board_dir.c_str(), "ans", target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    // Until the export waits in write(2) (system call 1), or has ended.
    const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
    for (;;) {
        const std::string now = read_file(syscall_file);
        if (now.rfind("1 ", 0) == 0 || now.empty()) break;
        usleep(1000);
    }
    close(held);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) message.append(buf, std::size_t(n));
    close(err[0]);
    EXPECT_EQ(exit_code(status), 1) << "wait status " << status;
    EXPECT_EQ(message, "statscreen-export: cannot write " + target + ": Broken pipe\n");
    EXPECT_EQ(kind_of(fifo).type, mode_t(S_IFIFO));
}

// The program's own descriptors (standard output by "-" or by /dev/stdout) take the export as
// they are: a file it was started with is added to, never replaced; a board file is refused.
TEST_F(ExportFiles, TheProgramsOwnDescriptorsAreWrittenAsTheyAre) {
    const std::string expected = export_run({"utf8"}, board()).out;
    fs::create_symlink("/proc/self/fd/1", dir.path() / "www/stdout");
    const std::string config = read_file(board() / "RENEGADE.DAT");
    struct row {
        std::string output;
        fs::path redirect;  // standard output, opened to add to
        int status;
        std::string err;
    };
    const fs::path log = dir.path() / "www/log";
    const std::string link = (dir.path() / "www/stdout").string();
    const row cases[] = {
        {"-", log, 0, ""},
        {link, log, 0, ""},
        {"-", board() / "RENEGADE.DAT", 2,
         "statscreen-export: standard output is the board's own RENEGADE.DAT: the board is never "
         "written\n"},
        {link, board() / "rg/data/LASTON.DAT", 2,
         "statscreen-export: " + link +
             " is the board's own rg/data/LASTON.DAT: the board is never written\n"},
    };
    std::string log_content = "earlier lines\n";
    std::ofstream(log) << log_content;
    for (const row& c : cases) {
        const std::string before = read_file(c.redirect);
        const command_result r = run_command(
            {"/bin/sh", "-c", "exec \"$0\" -C \"$1\" utf8 \"$2\" >>\"$3\"", exporter.string(),
             board().string(), c.output, c.redirect.string()},
            "/");
        EXPECT_EQ(exit_code(r.status), c.status) << c.output;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(c.redirect), c.status == 0 ? before + expected : before) << c.output;
    }
    EXPECT_EQ(read_file(board() / "RENEGADE.DAT"), config);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "www/stdout"));
}

// A disk that fills up while the new output is written (a small file system of the test's own,
// mounted in a private namespace): the old output stays, the temporary file goes, and the
// export says why.
TEST_F(ExportFiles, AFullDiskLeavesTheOldOutputAndNoTemporaryFile) {
    if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare is missing";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    const std::string out = (small / "stats.html").string();
    const command_result r = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs -o size=8k none \"$1\" || exit 99; echo yesterday >\"$2\"; "
         "\"$3\" -C \"$4\" html \"$2\"; echo \"[status $?]\"; ls -A \"$1\"; cat \"$2\"",
         "sh", small.string(), out, exporter.string(), board().string()},
        "/");
    if (exit_code(r.status) == 99) GTEST_SKIP() << "no mount in a private namespace here: " << r.err;
    EXPECT_EQ(r.out, "[status 1]\nstats.html\nyesterday\n");
    EXPECT_EQ(r.err, "statscreen-export: cannot write " + out + ": No space left on device\n");
}

// A standard output that takes nothing (a full disk; here the device that is always full, made in
// the test's own directory): the export says so and ends with status 1, in every format, by "-"
// as by a link to its descriptor.
TEST_F(ExportFiles, AStandardOutputThatTakesNothingIsSaidSo) {
    const fs::path full = dir.path() / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    fs::create_symlink("/proc/self/fd/1", dir.path() / "www/stdout");
    const std::string link = (dir.path() / "www/stdout").string();
    struct row {
        const char* format;
        std::string output;  // empty: none given
        std::string named;   // as the message names it
    };
    const row cases[] = {{"ans", "", "to standard output"}, {"html", "-", "to standard output"},
                         {"utf8", "", "to standard output"}, {"json", link, link}};
    for (const row& c : cases) {
        const command_result r = run_command(
            {"/bin/sh", "-c", "exec \"$0\" -C \"$1\" \"$2\" $3 >\"$4\"", exporter.string(),
             board().string(), c.format, c.output, full.string()},
            "/");
        EXPECT_EQ(exit_code(r.status), 1) << c.format;
        EXPECT_EQ(r.err, "statscreen-export: cannot write " + c.named + ": No space left on device\n")
            << c.format;
    }
}

// --- ans ---------------------------------------------------------------------------------------

// The board the tests export: the sample, or one whose first caller is hostile.
fs::path hostile_board(const scratch_dir& dir) {
    board_files b = small_board();
    std::string every;  // the codes that fill cells: all but NUL and the console's 7, 8, 10, 13
    for (int c = 1; c < 32; ++c)
        if (c != 7 && c != 8 && c != 10 && c != 13) every += char(c);
    every += '\x7f';
    b.laston = laston_bytes({{1, "\x1b[2J\x1b]0;x\x1a\x1b" "c" + every.substr(0, 12), every.substr(12),
                              "\x1b[H"},
                             {2, "</pre><script>alert(1)</script>", "<img src=x onerror=alert(2)>",
                              "&amp;"}});
    renegade_data r;
    std::memcpy(&r, b.config.data(), sizeof r);
    set_text(r.bbsname, "<b>Evil</b> & \"Co\"");
    b.config.clear();
    append_bytes(b.config, r);
    write_board(dir.path(), b);
    return dir.path();
}

// Bytes of a bulletin up to its end-of-file byte, code page 437 translated into UTF-8 outside
// the escape sequences, for libvterm.
std::string bulletin_for_vterm(const std::string& ans) {
    std::string out;
    bool in_sequence = false;
    for (char ch : ans.substr(0, ans.find('\x1a'))) {
        const auto b = uint8_t(ch);
        if (b == 0x1B) in_sequence = true;
        if (in_sequence || b == '\r' || b == '\n') {
            out += ch;
            if (in_sequence && b >= 0x40 && b != '[') in_sequence = false;
        } else {
            out += utf8(std::u32string(1, glyph(b)));
        }
    }
    return out;
}

void expect_bulletin_shows_model(const std::string& ans, const char* name) {
    // A terminal that defers the wrap: libvterm, reading the colours as DOS does (bold: bright).
    vt term(25, 80);
    term.feed(bulletin_for_vterm(ans));
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;  // never written: it would scroll
            console::cell m = at(x, y);
            m.ch = uint8_t(ans_byte(m.ch));
            vt_cell c = term.cell(x, y);
            if (c.fg < 0) c.fg = 7;  // a DOS viewer's default colours: light grey on black
            if (c.bold) c.fg |= 8;
            c.bold = false;
            if (c.bg < 0) c.bg = 0;  // the cleared screen of a DOS viewer is black
            ASSERT_TRUE(shows(c, m)) << name << ": cell (" << x << ", " << y << ") U+" << std::hex
                                     << unsigned(c.ch) << std::dec << " fg " << c.fg << " bg "
                                     << c.bg << ", expected code " << int(m.ch) << " attr "
                                     << int(m.attr);
        }
    // And a reader of our own that can also wrap at once, as ANSI.SYS does: both, never scrolled.
    for (bool at_once : {true, false}) {
        dos_ansi reader(at_once);
        reader.feed(ans);
        EXPECT_EQ(reader.scrolls(), 0) << name << (at_once ? ": wrapping at once" : ": deferred");
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                if (x == 80 && y == 25) continue;
                const console::cell& m = at(x, y);
                const console::cell& c = reader.cell(x, y);
                const bool blank = m.ch == ' ' || m.ch == 255;
                ASSERT_EQ(c.ch, uint8_t(ans_byte(m.ch))) << name << " " << x << "," << y;
                ASSERT_EQ(c.attr & 0x70, m.attr & 0x70) << name << " " << x << "," << y;
                if (!blank) {
                    ASSERT_EQ(c.attr, m.attr) << name << " " << x << "," << y;
                }
            }
    }
}

TEST(ExportAns, TheBulletinShowsTheScreenOnTerminalsThatWrapEitherWay) {
    const command_result r = export_run({"ans"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    expect_bulletin_shows_model(r.out, "sample");
    EXPECT_EQ(r.out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u);
    const std::string data = r.out.substr(0, r.out.find('\x1a'));
    EXPECT_EQ(data.substr(data.size() - 4), "\x1b[0m");
    EXPECT_EQ(data.find("\x1b[9"), std::string::npos);  // no 90-97: DOS-era terminals lack them
}

// Every attribute there is, the bright and the blinking ones among them, in runs of three cells
// and cell by cell, reaches a caller's terminal as its colours.
TEST(ExportAns, EveryAttributeArrivesAsItsColours) {
    console::reset();
    for (int i = 0; i < 25 * 80; ++i)
        console::con.cells[i / 80][i % 80] = {uint8_t('A' + i % 26), uint8_t(i < 768 ? i / 3 : i % 256)};
    std::vector<char> out(ans_buffer_size);
    const std::size_t n = encode_ans(console::con, "20261223", "StatScreen", out.data(), 1);
    expect_bulletin_shows_model(std::string(out.data(), n), "every attribute");
}

// Every code in colours that change from cell to cell, and every code last on its row: only a
// space and code 255 may be sent as a blank (their background alone) or left off a row's end.
TEST(ExportAns, EveryCodeArrivesAsItsGlyph) {
    console::reset();
    for (int i = 0; i < 25 * 80; ++i)
        console::con.cells[i / 80][i % 80] = {uint8_t(i % 256), uint8_t(0x10 + i % 7 + (i & 8))};
    for (int r = 0; r < 25; ++r) console::con.cells[r][79].ch = uint8_t(250 + r % 6);
    std::vector<char> out(ans_buffer_size);
    const std::size_t n = encode_ans(console::con, "20261223", "StatScreen", out.data(), 1);
    expect_bulletin_shows_model(std::string(out.data(), n), "every code");
}

TEST(ExportAns, ACallersControlBytesArriveAsQuestionMarks) {
    scratch_dir dir;
    const fs::path board = hostile_board(dir);
    const command_result r = export_run({"ans"}, board);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(board);
    expect_bulletin_shows_model(r.out, "hostile");
    // The only control bytes: the escape sequences' own, row ends, and the one end of file.
    const std::string data = r.out.substr(0, r.out.find('\x1a'));
    EXPECT_EQ(r.out.size() - data.size(), 1 + sauce_size);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = uint8_t(data[i]);
        if (b == 0x1B) {
            ASSERT_EQ(data[i + 1], '[') << i;
            for (i += 2; data[i] != 'm' && data[i] != 'J' && data[i] != 'H'; ++i)
                ASSERT_TRUE(std::isdigit(uint8_t(data[i])) || data[i] == ';') << i;
            continue;
        }
        if (b == '\r') {
            ASSERT_EQ(data[++i], '\n') << i;
            continue;
        }
        ASSERT_FALSE(b < 32 || b == 127) << "control byte " << int(b) << " at " << i;
    }
    EXPECT_NE(data.find("?[2J?]0;x??c"), std::string::npos);
}

TEST(ExportAns, TheSauceRecordDescribesTheBulletin) {
    const command_result r = export_run({"ans"}, sample);
    ASSERT_GE(r.out.size(), sauce_size + 1);
    const std::string sauce = r.out.substr(r.out.size() - sauce_size);
    const std::size_t data = r.out.size() - sauce_size - 1;
    EXPECT_EQ(r.out[data], '\x1a');
    auto u16 = [&](std::size_t at) { return uint8_t(sauce[at]) | uint8_t(sauce[at + 1]) << 8; };
    EXPECT_EQ(sauce.substr(0, 5), "SAUCE");
    EXPECT_EQ(sauce.substr(5, 2), "00");
    EXPECT_EQ(sauce.substr(7, 35), "StatScreen" + std::string(25, ' '));
    EXPECT_EQ(sauce.substr(42, 20), std::string(20, ' '));  // author
    EXPECT_EQ(sauce.substr(62, 20), std::string(20, ' '));  // group
    char today[16];
    const std::time_t t = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&t));
    EXPECT_EQ(sauce.substr(82, 8), today);
    const uint32_t size = uint8_t(sauce[90]) | uint8_t(sauce[91]) << 8 | uint8_t(sauce[92]) << 16 |
                          uint32_t(uint8_t(sauce[93])) << 24;
    EXPECT_EQ(size, data);
    EXPECT_EQ(sauce[94], 1);  // character
    EXPECT_EQ(sauce[95], 1);  // ANSi
    EXPECT_EQ(u16(96), 80);
    EXPECT_EQ(u16(98), 25);
    EXPECT_EQ(u16(100), 0);
    EXPECT_EQ(u16(102), 0);
    EXPECT_EQ(sauce[104], 0);   // no comments
    EXPECT_EQ(sauce[105], 12);  // blink, 9-pixel letters, legacy aspect ratio
    EXPECT_EQ(sauce.substr(106, 22), std::string("IBM VGA") + std::string(15, '\0'));
}

// ansilove, a reader built for this format, renders the bulletin as 80 x 25 cells, and exactly
// as it renders a naive encoding of the same cells (a cursor move and all colours at each cell).
TEST(ExportAns, AnsiloveRendersItAsTheSameCellsDrawnOneByOne) {
    scratch_dir dir;
    const command_result r = export_run({"ans"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    std::string naive = "\x1b[0m\x1b[2J";
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;
            const console::cell& c = at(x, y);
            static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            char seq[48];
            std::snprintf(seq, sizeof seq, "\x1b[%d;%dH\x1b[0;%s%s3%d;4%dm", y, x,
                          c.attr & 8 ? "1;" : "", c.attr & 0x80 ? "5;" : "", ansi[c.attr & 7],
                          ansi[(c.attr >> 4) & 7]);
            naive += seq;
            naive += ans_byte(c.ch);
        }
    naive += "\x1b[0m";
    naive += r.out.substr(r.out.find('\x1a'));  // the same SAUCE record (its size aside)
    std::ofstream(dir.path() / "ours.ans", std::ios::binary) << r.out;
    std::ofstream(dir.path() / "naive.ans", std::ios::binary) << naive;
    for (const char* options : {"", "-S "}) {
        const std::string o = options;
        for (const char* n : {"ours", "naive"}) {
            const std::string cmd = "ansilove -q " + o + "-o '" + (dir.path() / n).string() +
                                    ".png' '" + (dir.path() / n).string() + ".ans' >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        const std::string ours = read_file(dir.path() / "ours.png");
        const std::string theirs = read_file(dir.path() / "naive.png");
        ASSERT_GT(ours.size(), 24u);
        // PNG: width and height, big-endian, at bytes 16 and 20.
        auto be32 = [&](std::size_t at) {
            return uint32_t(uint8_t(ours[at])) << 24 | uint8_t(ours[at + 1]) << 16 |
                   uint8_t(ours[at + 2]) << 8 | uint8_t(ours[at + 3]);
        };
        if (o.empty()) {
            EXPECT_EQ(be32(16), 80u * 8);   // 8-pixel letters by default
            EXPECT_EQ(be32(20), 25u * 16);
        } else {
            EXPECT_EQ(be32(16), 80u * 9);   // the SAUCE record's 9-pixel letters
            EXPECT_EQ(be32(20), 25u * 16 * 135 / 100);  // and its legacy, stretched aspect
        }
        EXPECT_TRUE(ours == theirs) << "ansilove " << o << "draws our bulletin differently";
        fs::copy_file(dir.path() / "ours.png",
                      artifacts / (o.empty() ? "bulletin.png" : "bulletin-sauce.png"),
                      fs::copy_options::overwrite_existing);
    }
}

// --- utf8 --------------------------------------------------------------------------------------

TEST(ExportUtf8, ColourTextShowsTheScreenWithoutMovingTheCursor) {
    const command_result r = export_run({"utf8"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    EXPECT_EQ(lines(r.out), 25u);
    // Only colour sequences: no cursor movement, no clearing.
    for (std::size_t at = r.out.find('\x1b'); at != std::string::npos; at = r.out.find('\x1b', at + 1)) {
        const std::size_t end = r.out.find_first_not_of("0123456789;", at + 2);
        ASSERT_EQ(r.out[at + 1], '[');
        ASSERT_EQ(r.out[end], 'm') << "a sequence other than colours at " << at;
    }
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "\x1b[0m\n");
    vt term(26, 80);
    std::string crlf;
    for (char c : r.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    term.feed(crlf);
    draw_expected(sample);
    expect_terminal_shows_model(term);
    EXPECT_TRUE(term.pen_is_default());
}

// NO_COLOR set and not empty: the same glyphs in the same places, and not one escape sequence;
// set but empty, it is as if unset.
TEST(ExportUtf8, NoColorLeavesTheGlyphsAndTheirPlacesOnly) {
    const command_result coloured = export_run({"utf8"}, sample);
    ASSERT_EQ(exit_code(coloured.status), 0);
    // The coloured text without its colour sequences: what the plain text must be.
    const std::string stripped = std::regex_replace(coloured.out, std::regex("\x1b\\[[0-9;]*m"), "");
    struct row {
        const char* value;
        bool colours;
    };
    for (const row& c : {row{"1", false}, row{"yes", false}, row{"", true}}) {
        const command_result r =
            run_command({"/usr/bin/env", cat("NO_COLOR=", c.value), exporter.string(), "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << c.value;
        if (c.colours) {
            EXPECT_EQ(r.out, coloured.out) << "NO_COLOR set but empty";
            continue;
        }
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.value;
        EXPECT_EQ(r.out, stripped) << c.value;
        vt term(26, 80);
        term.feed(std::regex_replace(r.out, std::regex("\n"), "\r\n"));
        draw_expected(sample);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                const vt_cell cell = term.cell(x, y);
                ASSERT_EQ(cell.ch, glyph(expected_screen().cells[y - 1][x - 1].ch)) << x << ", " << y;
                ASSERT_TRUE(cell.fg == -1 && cell.bg == -1) << "a colour at " << x << ", " << y;
            }
    }
}

// --- html --------------------------------------------------------------------------------------

std::string browser() {
    for (const char* b : {"chromium-headless-shell", "chromium"})
        if (std::system(("command -v " + std::string(b) + " >/dev/null 2>&1").c_str()) == 0) return b;
    return "";
}

// Loads a page in a headless browser; answers the DOM it built, and takes a screenshot.
std::string load_in_browser(const fs::path& page, const fs::path& screenshot, const scratch_dir& dir) {
    const std::string b = browser();
    if (b.empty()) return "";
    std::string flags = " --headless --disable-gpu --disable-quic --no-first-run "
                        "--disable-background-networking --disable-component-update "
                        "--disable-sync --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";  // a browser won't start as root without it
    const std::string url = "file://" + page.string();
    const fs::path dom = dir.path() / "dom.html";
    std::system((b + flags + " --dump-dom '" + url + "' >'" + dom.string() + "' 2>/dev/null").c_str());
    std::system((b + flags + " --window-size=780,520 --screenshot='" + screenshot.string() + "' '" +
                 url + "' >/dev/null 2>&1").c_str());
    return read_file(dom);
}

// The text of the page's <pre>, its markup dropped and its entities read.
std::u32string pre_text(const std::string& dom) {
    const std::size_t from = dom.find("<pre>"), to = dom.find("</pre>", from);
    if (from == std::string::npos || to == std::string::npos) return U"";
    std::string text;
    for (std::size_t i = from + 5; i < to; ++i) {
        if (dom[i] == '<') {
            i = dom.find('>', i);
            continue;
        }
        if (dom[i] == '&') {
            const std::size_t semi = dom.find(';', i);
            const std::string e = dom.substr(i, semi - i + 1);
            text += e == "&amp;" ? "&" : e == "&lt;" ? "<" : e == "&gt;" ? ">" : e == "&quot;" ? "\""
                  : e == "&#39;" ? "'" : e == "&nbsp;" ? "\xc2\xa0" : "?";
            i = semi;
            continue;
        }
        text += dom[i];
    }
    std::u32string u;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = uint8_t(text[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = c << 6 | (uint8_t(text[i + std::size_t(k)]) & 0x3F);
        u += c;
        i += std::size_t(len);
    }
    return u;
}

void expect_page_rows(const std::u32string& text, const char* name) {
    std::u32string expected;
    for (int y = 1; y <= 25; ++y) {
        if (y > 1) expected += U'\n';
        for (int x = 1; x <= 80; ++x) expected += glyph(at(x, y).ch);
    }
    EXPECT_TRUE(text == expected) << name << ": the page's rows differ:\n" << utf8(text);
}

TEST(ExportHtml, ABrowserShowsTheTwentyFiveRows) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    scratch_dir dir;
    const fs::path page = dir.path() / "stats.html";
    const command_result r = export_run({"html", page.string()}, sample);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    const std::string html = read_file(page);
    EXPECT_NE(html.find("<title>The Rusty Modem BBS statistics</title>"), std::string::npos);
    EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);  // no outside resources
    EXPECT_NE(html.find(".f9{color:#5555FF}"), std::string::npos);
    EXPECT_NE(html.find(".b1{background:#0000AA}"), std::string::npos);
    const std::string dom = load_in_browser(page, artifacts / "page.png", dir);
    draw_expected(sample);
    expect_page_rows(pre_text(dom), "sample");
}

TEST(ExportHtml, ACallersMarkupStaysText) {
    ASSERT_NE(browser(), "");
    scratch_dir dir;
    const fs::path board = hostile_board(dir);
    const fs::path page = dir.path() / "hostile.html";
    const command_result r = export_run({"html", page.string()}, board);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    const std::string dom = load_in_browser(page, artifacts / "page-hostile.png", dir);
    ASSERT_NE(dom.find("<pre>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    EXPECT_NE(dom.find("<title>&lt;b&gt;Evil&lt;/b&gt; &amp; \"Co\" statistics</title>"),
              std::string::npos);
    draw_expected(board);
    expect_page_rows(pre_text(dom), "hostile");
}

// The classic VGA text colours, in DOS colour order, written out here apart from the program's
// own table: what a reader of the page must see for each DOS colour.
constexpr const char* vga_text_colours[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Each cell of the page's <pre> is checked against the screen: its glyph, and the classes of the
// span it stands in, which must be defined in the page's style as its attribute's colours (the
// foreground's, the background's, and the blinking class exactly where the attribute blinks).
// Answers why not, or empty.
std::string page_colours_differ(const std::string& page, const console::screen& s) {
    const std::size_t style_at = page.find("<style>"), style_end = page.find("</style>");
    if (style_at == std::string::npos || style_end == std::string::npos) return "no style";
    const std::string style = page.substr(style_at, style_end - style_at);
    std::map<std::string, std::string> defined;  // class -> colour ("" for the blinking one)
    const std::regex rule("\\.([fb][0-9]+)\\{(?:color|background):(#[0-9A-F]{6})\\}");
    for (auto m = std::sregex_iterator(style.begin(), style.end(), rule); m != std::sregex_iterator(); ++m)
        defined[(*m)[1]] = (*m)[2];
    if (std::regex_search(style, std::regex("\\.k\\{animation:k "))) defined["k"] = "";
    const std::size_t pre = page.find("<pre>"), pre_end = page.find("</pre>");
    if (pre == std::string::npos || pre_end == std::string::npos) return "no <pre>";
    const std::string body = page.substr(pre + 5, pre_end - pre - 5);
    const std::regex span("<span class=\"([^\"]*)\">([^<]*)</span>|(\n)");
    int x = 0, y = 0;
    std::size_t end = 0;
    for (auto m = std::sregex_iterator(body.begin(), body.end(), span); m != std::sregex_iterator(); ++m) {
        if (std::size_t(m->position()) != end) return "text outside a span at row " + std::to_string(y + 1);
        end = std::size_t(m->position() + m->length());
        if ((*m)[3].matched) {
            if (x != 80) return "row " + std::to_string(y + 1) + " ends at column " + std::to_string(x);
            x = 0;
            ++y;
            continue;
        }
        // The span's classes, each one defined.
        std::string fg, bg;
        bool blinks = false;
        std::istringstream classes((*m)[1].str());
        for (std::string c; classes >> c;) {
            if (!defined.count(c)) return "class " + c + " is used but not defined in the style";
            if (c == "k") blinks = true;
            else (c[0] == 'f' ? fg : bg) = defined[c];
        }
        // Its cells: one glyph each, an entity for what markup would take.
        const std::string text = std::regex_replace(
            std::regex_replace(std::regex_replace(std::regex_replace(std::regex_replace(
                (*m)[2].str(), std::regex("&lt;"), "<"), std::regex("&gt;"), ">"),
                std::regex("&quot;"), "\""), std::regex("&#39;"), "'"), std::regex("&amp;"), "&");
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        for (int at = 0, n = int(text.size()); at < n; ++x) {
            const utf8_char u = utf8_decode(b + at, n - at);
            at += u.length;
            if (y >= 25 || x >= 80) return "more cells than the screen has";
            const console::cell& cell = s.cells[y][x];
            const std::string where = "cell (" + std::to_string(x + 1) + ", " + std::to_string(y + 1) + ") ";
            if (u.code != glyph(cell.ch)) return where + "shows U+" + std::to_string(unsigned(u.code));
            if (fg != vga_text_colours[cell.attr & 15])
                return where + "in foreground " + fg + ", attribute " + std::to_string(cell.attr);
            if (bg != vga_text_colours[(cell.attr >> 4) & 7])
                return where + "on background " + bg + ", attribute " + std::to_string(cell.attr);
            if (blinks != ((cell.attr & 0x80) != 0))
                return where + (blinks ? "blinks" : "doesn't blink") + ", attribute " + std::to_string(cell.attr);
        }
    }
    if (end != body.size() || x != 80 || y != 24) return "the page ends at row " + std::to_string(y + 1);
    return "";
}

TEST(ExportPage, EachCellShowsItsAttributesColoursAsTheStyleDefinesThem) {
    // The sample board's page, as the export writes it.
    const command_result r = export_run({"html"}, sample);
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    draw_expected(sample);
    EXPECT_EQ(page_colours_differ(r.out, expected_screen()), "") << "the sample board";
    // Every attribute there is in runs of three cells, then again cell by cell, on a screen of
    // every code.
    console::screen every{};
    for (int i = 0; i < 25 * 80; ++i)
        every.cells[i / 80][i % 80] = {uint8_t(i * 7), uint8_t(i < 768 ? i / 3 : i % 256)};
    std::vector<char> page(html_buffer_size);
    static const history_chart no_days{};
    const std::size_t n = encode_html(every, "", no_days, 0, page.data());
    EXPECT_EQ(page_colours_differ(std::string(page.data(), n), every), "") << "every attribute";
}

// --- The sysop's choices ------------------------------------------------------------------

// UTF-8 as characters, for comparing with what a terminal shows.
std::u32string from_utf8(const std::string& text) {
    std::u32string u;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = uint8_t(text[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = c << 6 | (uint8_t(text[i + std::size_t(k)]) & 0x3F);
        u += c;
        i += std::size_t(len);
    }
    return u;
}

// What a terminal of the given rows shows of colour text for cat.
std::unique_ptr<vt> shown_by_cat(const std::string& text, int rows) {
    auto term = std::make_unique<vt>(rows, 80);
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    term->feed(crlf);
    return term;
}

// A configuration record of the sample's, changed.
void change_config(const fs::path& board, const std::function<void(renegade_data&)>& change) {
    renegade_data r;
    std::ifstream(board / "RENEGADE.DAT", std::ios::binary).read(reinterpret_cast<char*>(&r), sizeof r);
    change(r);
    std::vector<uint8_t> bytes;
    append_bytes(bytes, r);
    write_file(board / "RENEGADE.DAT", bytes);
}

// A board whose callers put the limits of leaving callers out to the test: 198 entries of one
// name in its forms (cases, colour codes), then two others, then one past the 200 records read;
// and names in the code page's accented capitals.
fs::path callers_board(const fs::path& dir) {
    board_files b = small_board();
    std::vector<caller_entry> c;
    const char* forms[] = {"Hidden Name", "HIDDEN NAME", "hidden name", "^3Hidden ^5Name", "hIDDEN nAME"};
    for (int i = 0; i < 198; ++i) c.push_back({1000 - i, forms[i % 5], "Nowhere", "2400"});
    c.push_back({802, "Seen First", "Here", "9600"});
    c.push_back({801, "Seen Second", "There", "14400"});
    c.push_back({800, "Never Read", "Far", "300"});
    b.laston = laston_bytes(c);
    write_board(dir, b);
    return dir;
}

fs::path accents_board(const fs::path& dir) {
    board_files b = small_board();
    // ÄNGSTRÖM, Ångström, ÉCLAIR, Σigma in code page 437.
    b.laston = laston_bytes({{5, "\x8eNGSTR\x99M", "Uppsala", "2400"}, {4, "\x8fngstr\x94m", "Lund", "2400"},
                             {3, "\x90" "CLAIR", "Paris", "9600"}, {2, "\xe4igma", "Athens", "1200"},
                             {1, "Plain", "Here", "300"}});
    renegade_data r;
    std::memcpy(&r, b.config.data(), sizeof r);
    set_text(r.bbsname, "^3Rusty\nBoard\x07!");  // a colour code and two console controls
    set_text(r.sysopname, "plain");
    b.config.clear();
    append_bytes(b.config, r);
    write_board(dir, b);
    return dir;
}

// Row 1 as a terminal shows it: text from its first column, blanks elsewhere.
std::u32string title_row(const std::u32string& text, int column) {
    std::u32string row(80, U' ');
    row.replace(std::size_t(column - 1), text.size(), text);
    return row;
}

TEST(ExportChoices, WhoIsShownAndWhatHeadsTheScreen) {
    scratch_dir many, accents;
    callers_board(many.path());
    accents_board(accents.path());
    const std::u32string own = title_row(glyphs("StatScreen 1.1 - (C) 2026 the StatScreen authors. All rights reserved"), 6);
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::u32string title;              // row 1
        std::vector<std::u32string> names;  // columns 35 to 49 of rows 20 to 24, as far as given
    };
    const std::vector<std::u32string> sample_callers = {U"Ada Pointer", U"Zed Beeblecode", U"Marguerite Vand",
                                                        U"NeonRider", U"Dot Matrix"};
    const row cases[] = {
        {"statscreen's own", sample, {}, own, sample_callers},
        {"the sysop left out", sample, {"--hide-sysop"}, own,
         {U"Zed Beeblecode", U"Marguerite Vand", U"NeonRider", U"Dot Matrix", U"Captain Carrier"}},
        {"names in other cases", sample, {"-x", "ZED BEEBLECODE", "--hide", "neonrider"}, own,
         {U"Ada Pointer", U"Marguerite Vand", U"Dot Matrix", U"Captain Carrier", U"Phreak Nasty"}},
        {"a name given with its colour codes", sample, {"-x", "^3Neon^5Rider", "-x", "Nobody"}, own,
         {U"Ada Pointer", U"Zed Beeblecode", U"Marguerite Vand", U"Dot Matrix", U"Captain Carrier"}},
        {"a name given without a part of it", sample, {"-x", "Ada"}, own, sample_callers},
        {"the board's name", sample, {"--title-board"}, title_row(U"The Rusty Modem BBS", 31), sample_callers},
        {"a title of the sysop's", sample, {"-t", "Caf\xc3\xa9 \xc3\x9cmlaut \xe2\x9c\x93"},
         title_row(U"Café Ümlaut ?", 34), sample_callers},
        {"the last title given", sample, {"--title-board", "--title", "Last"}, title_row(U"Last", 39), sample_callers},
        {"a title of 80", sample, {"-t", std::string(80, 'x')}, std::u32string(80, U'x'), sample_callers},
        {"a title cut to 80", sample, {"-t", std::string(79, 'y') + "z+"}, std::u32string(79, U'y') + U"z",
         sample_callers},
        {"control characters in a title", sample, {"-t", "a\tb\x1b[2Jc\xe2\x80\xa2" "d"},
         title_row(U"a?b?[2Jc?d", 36), sample_callers},
        {"an empty title", sample, {"-t", ""}, std::u32string(80, U' '), sample_callers},
        {"198 left out, two shown, the 201st never read", many.path(), {"-x", "hidden name"},
         title_row(glyphs("StatScreen 1.1 - (C) 2026 the StatScreen authors. All rights reserved"), 6),
         {U"Seen First", U"Seen Second", U"", U"", U""}},
        {"the code page's capitals", accents.path(), {"-x", "\xc3\xa4ngstr\xc3\xb6m", "-x", "\xc3\xa9" "clair", "-x", "\xcf\x83IGMA"},
         own, {U"Ångström", U"Plain", U"", U"", U""}},
        {"a sysop of another case, and a board's name with controls", accents.path(), {"--hide-sysop", "--title-board"},
         title_row(U"Rusty?Board?!", 34), {U"ÄNGSTRÖM", U"Ångström", U"ÉCLAIR", U"Σigma", U""}},
    };
    for (const row& c : cases) {
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("utf8");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        const auto term = shown_by_cat(r.out, 26);
        EXPECT_TRUE(term->text(1, 1, 80) == c.title) << c.what << ": row 1 is " << utf8(term->text(1, 1, 80));
        for (std::size_t k = 0; k < 5; ++k) {
            std::u32string want = k < c.names.size() ? c.names[k] : U"";
            want.resize(15, U' ');
            EXPECT_TRUE(term->text(35, 20 + int(k), 49) == want)
                << c.what << ": row " << 20 + k << " shows " << utf8(term->text(27, 20 + int(k), 77));
        }
        // Everything else is statscreen's screen, whose rows below the title hold only the
        // callers that are shown.
        for (int y = 2; y <= 25; ++y) {
            if (y >= 20 && y <= 24) continue;
            draw_expected(c.board);
            for (int x = 1; x <= 80; ++x)
                ASSERT_TRUE(shows(term->cell(x, y), expected_screen().cells[y - 1][x - 1]))
                    << c.what << ": cell (" << x << ", " << y << ")";
        }
    }
}

// A title typed in UTF-8 reads the same whatever the locale says, the C locale included, where
// bytes above 127 would mean nothing.
TEST(ExportChoices, ATitleIsReadInTheLocale) {
    for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
        const command_result r = run_command(
            {"/usr/bin/env", cat("LC_ALL=", locale), exporter.string(), "-t", "Caf\xc3\xa9 \xce\xa3", "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << locale << ": " << r.err;
        EXPECT_TRUE(shown_by_cat(r.out, 26)->text(1, 1, 80) == title_row(U"Café Σ", 38)) << locale;
    }
    // UTF-8 at the edges of its lengths: each character one code ('?' where the code page lacks
    // it), and each byte of what is no character one '?' (a surrogate, an overlong form, one past
    // U+10FFFF, a lead byte C1).
    struct edge {
        const char* title;
        std::u32string shown;
    };
    for (const edge& c : {edge{"\xc2\xa3\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", U"£?????"},
                          edge{"\xed\xa0\x80\xe0\x80\x80\xf4\x90\x80\x80\xc1\x81", U"????????????"}}) {
        const command_result r =
            run_command({"/usr/bin/env", "LC_ALL=C.UTF-8", exporter.string(), "-t", c.title, "utf8"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::u32string row1 = shown_by_cat(r.out, 26)->text(1, 1, 80);
        EXPECT_TRUE(row1 == title_row(c.shown, (80 - int(c.shown.size())) / 2 + 1)) << utf8(row1);
    }
    // A Latin-1 locale (made in the test's own directory): its bytes are its letters, and UTF-8
    // there is two of its signs, which the code page lacks.
    scratch_dir dir;
    const command_result made = run_command(
        {"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1", (dir.path() / "en_US.ISO-8859-1").string()},
        dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << "localedef (package locales): " << made.err;
    // And a multibyte one, EUC-JP: a letter the code page lacks is one '?', and so is a byte that
    // is no character there.
    const command_result made_jp = run_command(
        {"/usr/bin/localedef", "-i", "ja_JP", "-f", "EUC-JP", (dir.path() / "ja_JP.EUC-JP").string()},
        dir.path());
    ASSERT_EQ(exit_code(made_jp.status), 0) << "localedef: " << made_jp.err;
    struct row {
        const char* locale;
        const char* title;
        std::u32string shown;
    };
    for (const row& c : {row{"en_US.ISO-8859-1", "Caf\xe9 \xb1", U"Café ±"},
                         row{"en_US.ISO-8859-1", "Caf\xc3\xa9", U"Caf??"},
                         row{"ja_JP.EUC-JP", "\xa4\xa2" "A\x80" "B", U"?A?B"}}) {
        const command_result r = run_command({"/usr/bin/env", cat("LOCPATH=", dir.path()),
                                              cat("LC_ALL=", c.locale), exporter.string(), "-t",
                                              c.title, "utf8"},
                                             sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::u32string row1 = shown_by_cat(r.out, 26)->text(1, 1, 80);
        EXPECT_TRUE(row1 == title_row(c.shown, (80 - int(c.shown.size())) / 2 + 1)) << utf8(row1);
    }
}

// With --rows 24 the screen loses its title row: a 24-line terminal shows it all, unscrolled.
TEST(ExportRows, TwentyFourRowsLeaveTheTitleRowOut) {
    draw_expected(sample);
    const console::screen want = expected_screen();
    for (const char* f : {"ans", "utf8"}) {
        const command_result r = export_run({"--rows", "24", f}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << f << ": " << r.err;
        std::unique_ptr<vt> term;
        if (std::strcmp(f, "utf8") == 0) {
            EXPECT_EQ(lines(r.out), 24u);
            term = shown_by_cat(r.out, 25);
        } else {
            term = std::make_unique<vt>(24, 80);
            term->feed(bulletin_for_vterm(r.out));
            const std::string sauce = r.out.substr(r.out.size() - sauce_size);
            EXPECT_EQ(uint8_t(sauce[98]) | uint8_t(sauce[99]) << 8, 24) << "SAUCE lines";
        }
        for (int y = 1; y <= 24; ++y)
            for (int x = 1; x <= 80; ++x) {
                if (x == 80 && y == 24) continue;
                console::cell m = want.cells[y][x - 1];
                vt_cell c = term->cell(x, y);
                if (std::strcmp(f, "ans") == 0) {
                    m.ch = uint8_t(ans_byte(m.ch));
                    if (c.fg < 0) c.fg = 7;
                    if (c.bold) c.fg |= 8;
                    c.bold = false;
                    if (c.bg < 0) c.bg = 0;
                }
                ASSERT_TRUE(shows(c, m)) << f << ": cell (" << x << ", " << y << ") fg " << c.fg << " bg " << c.bg << " bold " << c.bold << " attr " << int(m.attr) << ": "
                                         << utf8(term->text(1, y, 80));
            }
    }
}

// --- json ------------------------------------------------------------------------------------

// The document as python3's json module reads it: one line a value, "path<TAB>s:text",
// "path<TAB>n:number" or "path<TAB>null", and "path#<TAB>n" for the length of each list.
std::map<std::string, std::string> read_json(const std::string& document, const scratch_dir& dir) {
    const fs::path in = dir.path() / "doc.json";
    std::ofstream(in, std::ios::binary) << document;
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "def walk(p, v):\n"
        "    if isinstance(v, dict):\n"
        "        for k, x in v.items(): walk(p + '.' + k if p else k, x)\n"
        "    elif isinstance(v, list):\n"
        "        print(p + '#\\t' + str(len(v)))\n"
        "        for i, x in enumerate(v): walk(p + '.' + str(i), x)\n"
        "    elif isinstance(v, str): print(p + '\\ts:' + v)\n"
        "    elif v is None: print(p + '\\tnull')\n"
        "    elif isinstance(v, bool): print(p + '\\tbool')\n"
        "    else: print(p + '\\tn:' + str(v))\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "walk('', d)\n";
    const command_result r = run_command({"/usr/bin/env", "python3", "-c", script, in.string()}, dir.path());
    EXPECT_EQ(exit_code(r.status), 0) << "python3 could not read the document: " << r.err << document;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        values[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return values;
}

// What the expected screen shows from (x, y): a figure, up to the first cell that is no digit.
std::string figure_at(int x, int y) {
    std::string s;
    for (; x <= 80; ++x) {
        const uint8_t ch = expected_screen().cells[y - 1][x - 1].ch;
        if (!(std::isdigit(ch) || (ch == '-' && s.empty()))) break;
        s += char(ch);
    }
    return s;
}

std::u32string screen_text(int x1, int y, int x2) {
    std::u32string s;
    for (int x = x1; x <= x2; ++x) s += glyph(expected_screen().cells[y - 1][x - 1].ch);
    return s;
}

std::u32string trimmed(std::u32string s) {
    while (!s.empty() && s.back() == U' ') s.pop_back();
    return s;
}

TEST(ExportJson, TheFiguresAreTheScreens) {
    scratch_dir small, shorter, hostile, odd;
    write_board(small.path(), small_board());
    board_files b = small_board();
    b.history = history_bytes({{"12/01/26", 4, 1}, {"12/02/26", 5, 2}, {"12/03/26", 6, 3}});
    write_board(shorter.path(), b);
    hostile_board(hostile);
    b = small_board();
    {
        renegade_data r;
        std::memcpy(&r, b.config.data(), sizeof r);
        day today;
        today.calls = 40000;   // shown as a signed 16-bit figure: -25536
        today.uk = -70000;
        today.downloads = 65535;
        r.todayhist = make_hist(today);
        r.numusers = 0;        // one less: -1
        b.config.clear();
        append_bytes(b.config, r);
        b.laston.clear();      // no callers at all
    }
    write_board(odd.path(), b);

    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
    };
    const row cases[] = {
        {"the sample", sample, {}},
        {"the sample, callers left out", sample, {"--hide-sysop", "-x", "dot matrix"}},
        {"a small board", small.path(), {}},
        {"three days of history", shorter.path(), {}},
        {"a caller's controls and markup", hostile.path(), {}},
        {"figures that wrap, no callers", odd.path(), {}},
    };
    const int figure_x[] = {16, 23, 29, 37, 45, 50, 58, 63, 70};
    const char* names[] = {"calls", "new_users", "email", "posts", "uploads", "upload_kb", "downloads",
                           "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("json");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        std::map<std::string, std::string> v = read_json(r.out, dir);
        EXPECT_EQ(v["format"], "s:statscreen-1") << c.what;
        EXPECT_TRUE(std::regex_match(v["made"], std::regex("s:20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                                           "[0-6][0-9][+-][01][0-9]:[0-5][0-9]")))
            << c.what << ": " << v["made"];

        // Drawn with the same choices, and headed with the board's name: the screen to compare.
        std::vector<std::string> hidden;
        bool sysop = false;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "-x") hidden.push_back(c.args[++i]);
            if (c.args[i] == "--hide-sysop") sysop = true;
        }
        std::vector<const char*> hidden_names;
        for (const std::string& h : hidden) hidden_names.push_back(h.c_str());
        screen_choices choices;
        choices.hidden = {hidden_names, sysop};
        choices.title = heading::board_name;
        ASSERT_EQ(draw_expected(c.board, choices), nullptr);
        const std::string what = c.what;
        const std::u32string heading = trimmed(screen_text(1, 1, 80));
        EXPECT_TRUE(from_utf8(v["board"].substr(2)) == heading.substr(std::min(heading.size(), heading.find_first_not_of(U' '))))
            << what << ": " << v["board"];

        auto expect_figures = [&](const std::string& path, int y) {
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(v[path + "." + names[i]], "n:" + figure_at(figure_x[i], y)) << what << ": " << path;
        };
        expect_figures("today", 5);
        int days = 0;
        while (days < 7 && expected_screen().cells[6 + days - 1][16 - 1].ch != ' ') ++days;
        EXPECT_EQ(v["days#"], std::to_string(days)) << what;
        for (int d = 0; d < days; ++d) {
            const std::string path = "days." + std::to_string(d);
            expect_figures(path, 6 + d);
            const std::u32string date = trimmed(screen_text(4, 6 + d, 11));
            if (date.empty())
                EXPECT_EQ(v[path + ".date"], "null") << what << ": " << path;
            else
                EXPECT_TRUE(from_utf8(v[path + ".date"].substr(2)) == date) << what << ": " << path;
        }
        expect_figures("week_total", 14);
        expect_figures("week_average", 15);
        EXPECT_EQ(v["totals.users"], "n:" + figure_at(19, 20)) << what;
        EXPECT_EQ(v["totals.days_online"], "n:" + figure_at(19, 22)) << what;
        EXPECT_EQ(v["totals.calls"], "n:" + figure_at(19, 24)) << what;

        // Each caller's row drawn again from the document's fields, in the panel's order.
        int callers = 0;
        while (callers < 5 && expected_screen().cells[20 + callers - 1][28 - 1].ch != ' ') ++callers;
        EXPECT_EQ(v["callers#"], std::to_string(callers)) << what;
        for (int k = 0; k < callers; ++k) {
            const std::string path = "callers." + std::to_string(k);
            std::u32string line(80, U' ');
            auto place = [&](int x, const std::u32string& text) {
                for (std::size_t i = 0; i < text.size() && x - 1 + int(i) < 80; ++i) line[std::size_t(x - 1) + i] = text[i];
            };
            const std::string number = v[path + ".number"];
            ASSERT_EQ(number.rfind("n:", 0), 0u) << what << ": " << path;
            place(28, from_utf8(number.substr(2)));
            place(35, from_utf8(v[path + ".name"].substr(2)));
            place(50, from_utf8(v[path + ".from"].substr(2)));
            place(68, from_utf8(v[path + ".baud"].substr(2)));
            EXPECT_TRUE(line.substr(27, 50) == screen_text(28, 20 + k, 77))
                << what << ": " << path << " " << utf8(line.substr(27, 50)) << " against "
                << utf8(screen_text(28, 20 + k, 77));
        }
    }
}

TEST(ExportJson, TheTimeMadeHasItsOffset) {
    for (const auto& [tz, offset] : std::vector<std::pair<std::string, std::string>>{
             {"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}, {"NST3:30", "-03:30"}}) {
        const command_result r = run_command({"/usr/bin/env", "TZ=" + tz, exporter.string(), "json"}, sample);
        ASSERT_EQ(exit_code(r.status), 0) << r.err;
        const std::size_t at = r.out.find("\"made\": \"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(r.out.substr(at + 9 + 19, 7), offset + "\"") << tz;
    }
}

// --- Messages that say where they looked ------------------------------------------------------

TEST(ExportMessages, AFailureSaysWhereTheFileWasLookedFor) {
    struct row {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* failure;    // after "statscreen-export: "; @ stands for the board's directory
        const char* check;      // what --check prints
    };
    auto datapath = [](const char* p) {
        return [p](const fs::path& b) { change_config(b, [p](renegade_data& r) { set_text(r.datapath, p); }); };
    };
    const row cases[] = {
        {"a missing history", [](const fs::path& b) { fs::remove(b / "rg/data/HISTORY.DAT"); },
         "could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA\\)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: no file RG/DATA/HISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA\\)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT\n"},
        {"no closing backslash", datapath("C:\\RG\\DATA"),
         "could not open HISTORY.DAT: no file RG/DATAHISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA "
         "has no closing backslash)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: no file RG/DATAHISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA has no closing "
         "backslash)\n"
         "LASTON.DAT: no file RG/DATALASTON.DAT under @ or its parents (the data path C:\\RG\\DATA has no closing "
         "backslash)\n"},
        {"no data directory", [](const fs::path& b) { fs::rename(b / "rg", b / "rg-away"); },
         "could not open HISTORY.DAT: no directory RG/DATA under @ or its parents (the data path C:\\RG\\DATA\\)",
         nullptr},
        {"a relative data path", datapath("DATA\\"),
         "could not open HISTORY.DAT: no directory DATA in @ (the data path DATA\\)", nullptr},
        {"an empty data path", datapath(""),
         "could not open HISTORY.DAT: no file HISTORY.DAT in @ (the data path is empty)", nullptr},
        {"a directory in a file's place",
         [](const fs::path& b) {
             fs::remove(b / "rg/data/LASTON.DAT");
             fs::create_directory(b / "rg/data/LASTON.DAT");
         },
         "could not open LASTON.DAT: @/rg/data/LASTON.DAT: Is a directory (the data path C:\\RG\\DATA\\)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: @/rg/data/HISTORY.DAT\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT: Is a directory (the data path C:\\RG\\DATA\\)\n"},
        {"no configuration", [](const fs::path& b) { fs::remove(b / "RENEGADE.DAT"); },
         "could not open RENEGADE.DAT: no file RENEGADE.DAT in @",
         "RENEGADE.DAT: no file RENEGADE.DAT in @\n"
         "HISTORY.DAT: not looked for: RENEGADE.DAT holds the data path\n"
         "LASTON.DAT: not looked for: RENEGADE.DAT holds the data path\n"},
        {"a data file that is a link to itself",
         [](const fs::path& b) {
             fs::remove(b / "rg/data/LASTON.DAT");
             fs::create_symlink("LASTON.DAT", b / "rg/data/LASTON.DAT");
         },
         "could not open LASTON.DAT: @/rg/data/LASTON.DAT: Too many levels of symbolic links (the data path "
         "C:\\RG\\DATA\\)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: @/rg/data/HISTORY.DAT\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT: Too many levels of symbolic links (the data path C:\\RG\\DATA\\)\n"},
        {"a configuration that is a link to itself",
         [](const fs::path& b) {
             fs::remove(b / "RENEGADE.DAT");
             fs::create_symlink("RENEGADE.DAT", b / "RENEGADE.DAT");
         },
         "could not open RENEGADE.DAT: @/RENEGADE.DAT: Too many levels of symbolic links",
         "RENEGADE.DAT: @/RENEGADE.DAT: Too many levels of symbolic links\n"
         "HISTORY.DAT: not looked for: RENEGADE.DAT holds the data path\n"
         "LASTON.DAT: not looked for: RENEGADE.DAT holds the data path\n"},
        {"a directory for a configuration",
         [](const fs::path& b) {
             fs::remove(b / "RENEGADE.DAT");
             fs::create_directory(b / "RENEGADE.DAT");
         },
         "could not open RENEGADE.DAT: @/RENEGADE.DAT: Is a directory", nullptr},
        {"a whole board", [](const fs::path&) {}, nullptr,
         "RENEGADE.DAT: @/RENEGADE.DAT\nHISTORY.DAT: @/rg/data/HISTORY.DAT\nLASTON.DAT: @/rg/data/LASTON.DAT\n"},
    };
    for (const row& c : cases) {
        scratch_dir dir;
        const fs::path board = dir.path() / "board";
        fs::copy(sample, board, fs::copy_options::recursive);
        c.make(board);
        auto with_board = [&](std::string s) {
            for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, board.string());
            return s;
        };
        const command_result r = export_run({"-C", board.string(), "ans", (dir.path() / "out.ans").string()}, "/");
        EXPECT_EQ(exit_code(r.status), c.failure ? 1 : 0) << c.what;
        EXPECT_EQ(r.err, c.failure ? with_board(cat("statscreen-export: ", c.failure, "\n")) : "") << c.what;
        if (!c.check) continue;
        for (const fs::path& program_path : {exporter, fs::path(STATSCREEN_WATCH_BIN)}) {
            const command_result check = run_command({program_path.string(), "--check", "-C", board.string()}, "/");
            EXPECT_EQ(exit_code(check.status), c.failure ? 1 : 0) << c.what;
            EXPECT_EQ(check.out, with_board(c.check)) << c.what << " " << program_path.filename();
            EXPECT_EQ(check.err, "") << c.what;
        }
    }
}

// --- Following the board -----------------------------------------------------------------------

// A program running apart, without a terminal, its standard error kept in a file.
class background {
public:
    // Started with the signals `ignored` ignored, as nohup leaves SIGHUP.
    background(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& err,
               std::initializer_list<int> ignored = {})
        : err_(err) {
        pid_ = fork();
        if (pid_ == 0) {
            for (int sig : ignored) ::signal(sig, SIG_IGN);
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(e, 2);
            setsid();
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~background() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int sig) const { kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // The wait status, or -1 when it hasn't ended within timeout_ms.
    int wait_exit(int timeout_ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status_ < 0) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
            else if (std::chrono::steady_clock::now() > end) break;
            else usleep(5000);
        }
        return status_;
    }
    std::string err() const { return read_file(err_); }

private:
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Whether what is asked comes true within timeout_ms.
bool eventually(const std::function<bool()>& what, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (what()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(10000);
    }
}

std::vector<std::string> follow_args(const fs::path& board, std::vector<std::string> rest) {
    std::vector<std::string> argv = {exporter.string(), "-C", board.string(), "-f"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

TEST_F(ExportFiles, FollowingRewritesTheOutputsWhenTheBoardChanges) {
    const fs::path ans = dir.path() / "www/stats.ans", page = dir.path() / "www/stats.html";
    background bulletin(follow_args(board(), {"--hide-sysop", "--title-board", "ans", ans.string()}), "/",
                        dir.path() / "bulletin.err");
    background web(follow_args(board(), {"html", page.string()}), "/", dir.path() / "web.err");
    // What a single export writes for the board as it is now (the page followed reloads itself
    // every 10 seconds).
    auto now_ans = [&] { return export_run({"-C", board().string(), "--hide-sysop", "--title-board", "ans"}, "/").out; };
    auto now_html = [&] { return export_run({"-C", board().string(), "--refresh", "10", "html"}, "/").out; };
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }));
    // Nothing changing, nothing is written: each waits with no timeout, and the output stays the
    // file it wrote.
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()) && waits_without_timeout(web.pid()); }));
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_ino;
    };
    const ino_t written = inode(ans);
    usleep(1000000);  // time for writes, were any due
    EXPECT_EQ(inode(ans), written) << "written again while nothing changed";
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()); })) << "busy while nothing changed";

    const fs::path history = board() / "rg/data/HISTORY.DAT";
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/22/26", 77, 7}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }))
        << "a day appended";
    // Written, each goes back to waiting with no timeout: the change is drawn once.
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()) && waits_without_timeout(web.pid()); }))
        << "busy after the change was written";
    const std::string last_good = read_file(ans);

    // A drawing that fails keeps the last good output, and is said once; another failure is
    // said once too; the board whole again is written again.
    fs::rename(history, board() / "HISTORY.OLD");
    const std::string gone = cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                 board(), " or its parents (the data path C:\\RG\\DATA\\); ", ans,
                                 " keeps the last screen written\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone; })) << bulletin.err();
    fs::remove(board() / "rg/data/LASTON.DAT");
    EXPECT_TRUE(eventually([&] { return count_of(bulletin.err(), "could not open LASTON") == 0 &&
                                        count_of(web.err(), "keeps the last screen") == 1; }));
    write_file(board() / "rg/data/LASTON.DAT", laston_bytes({{9, "Still Failing", "Here", "300"}}));
    usleep(600000);  // time for a drawing of this change, failing as the one before
    EXPECT_EQ(read_file(ans), last_good);
    fs::rename(board() / "HISTORY.OLD", history);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }))
        << "the board whole again";
    EXPECT_EQ(bulletin.err(), gone) << "said more than once";
    EXPECT_EQ(count_of(web.err(), "\n"), 1u) << web.err();

    // An output that can't be written (its directory gone) is said once too, and written again
    // once it can be.
    fs::rename(dir.path() / "www", dir.path() / "www-away");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/23/26", 5, 1}}).data()), 45);
    const std::string cant = cat("statscreen-export: cannot write ", ans, ": No such file or directory\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + cant; })) << bulletin.err();
    fs::rename(dir.path() / "www-away", dir.path() / "www");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/24/26", 6, 1}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans(); })) << "the output's directory back";
    EXPECT_EQ(bulletin.err(), gone + cant);

    bulletin.signal(SIGTERM);
    web.signal(SIGINT);
    EXPECT_EQ(exit_code(bulletin.wait_exit()), 0);
    EXPECT_EQ(exit_code(web.wait_exit()), 0);
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"stats.ans", "stats.html"}));
}

// The signals that end it end it with status 0, the output whole, even while it writes.
TEST_F(ExportFiles, FollowingEndsBySignalsWithStatusZero) {
    const fs::path history = board() / "rg/data/HISTORY.DAT";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path ans = dir.path() / "www/stats.ans";
        fs::remove(ans);
        background follower(follow_args(board(), {"ans", ans.string()}), "/", dir.path() / "err");
        ASSERT_TRUE(eventually([&] { return fs::exists(ans); })) << strsignal(sig);
        // A board that keeps changing: it is drawn at least every 2 seconds, so it writes.
        const auto before = fs::last_write_time(ans);
        for (int i = 0; i < 400 && fs::last_write_time(ans) == before; ++i) {
            std::ofstream(history, std::ios::binary | std::ios::app)
                << std::string(reinterpret_cast<const char*>(history_bytes({{"12/23/26", uint16_t(i)}}).data()), 45);
            usleep(20000);
        }
        EXPECT_NE(fs::last_write_time(ans), before) << strsignal(sig) << ": never written while changes kept coming";
        follower.signal(sig);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0) << strsignal(sig);
        EXPECT_EQ(read_file(ans).substr(read_file(ans).size() - sauce_size, 7), "SAUCE00") << strsignal(sig);
        EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << strsignal(sig);
        EXPECT_EQ(follower.err(), "") << strsignal(sig);
    }
    // A signal ignored at the start (nohup's SIGHUP) stays ignored: the export goes on following.
    const fs::path ans = dir.path() / "www/stats.ans";
    fs::remove(ans);
    background follower(follow_args(board(), {"ans", ans.string()}), "/", dir.path() / "err", {SIGHUP});
    ASSERT_TRUE(eventually([&] { return fs::exists(ans); }));
    follower.signal(SIGHUP);
    EXPECT_EQ(follower.wait_exit(500), -1) << "ended by an ignored SIGHUP";
    const std::string before = read_file(ans);
    std::ofstream(history, std::ios::binary | std::ios::app)
        << std::string(reinterpret_cast<const char*>(history_bytes({{"12/24/26", 7}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) != before; })) << "no longer following";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// --- The examples the package ships ----------------------------------------------------------

const fs::path examples = fs::path(SOURCE_DIR) / "debian/examples";

// A unit's setting: the text after "Key=" on its line.
std::string unit_setting(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// A command line as systemd reads ExecStart=, with the instance's directory for %f and the
// variables given: $NAME split at blanks, ${NAME} one word.
std::vector<std::string> exec_start(const std::string& line, const fs::path& board,
                                    const std::map<std::string, std::string>& env) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        for (std::size_t at; (at = w.find("%f")) != std::string::npos;) w.replace(at, 2, board.string());
        if (w.rfind("${", 0) == 0) {
            words.push_back(env.at(w.substr(2, w.size() - 3)));
        } else if (w[0] == '$') {
            std::istringstream split(env.at(w.substr(1)));
            for (std::string part; split >> part;) words.push_back(part);
        } else {
            words.push_back(w);
        }
    }
    return words;
}

// The variables of an Environment= line: NAME=value words, a quoted one whole.
std::map<std::string, std::string> environment(std::string line, const fs::path& board) {
    for (std::size_t at; (at = line.find("%f")) != std::string::npos;) line.replace(at, 2, board.string());
    std::map<std::string, std::string> env;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const bool quoted = line[i] == '"';
        const std::size_t from = i + quoted, to = line.find(quoted ? '"' : ' ', from);
        const std::string item = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
        env[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
        i = to == std::string::npos ? line.size() : to + 1;
    }
    return env;
}

TEST_F(ExportFiles, TheServicesKeepTheBoardsOutputsWritten) {
    struct row {
        const char* unit;
        const char* output_variable;
        const char* format;
    };
    const row cases[] = {{"statscreen-bulletin@.service", "BULLETIN", "ans"},
                         {"statscreen-page@.service", "PAGE", "html"}};
    fs::create_directories(board() / "text");
    for (const row& c : cases) {
        const std::string unit = read_file(examples / c.unit);
        ASSERT_FALSE(unit.empty()) << c.unit;
        // systemd itself finds nothing wrong with it, for an instance of this board.
        if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
            const std::string escaped = run_command({"/usr/bin/env", "systemd-escape", "--path", board().string()}, "/").out;
            std::string name = c.unit;
            name.replace(name.find('@') + 1, 0, escaped.substr(0, escaped.size() - 1));
            std::string local = unit;
            local.replace(local.find("/usr/bin/statscreen-export"), 26, exporter.string());
            std::ofstream(dir.path() / name) << local;
            const command_result v = run_command({"/usr/bin/env", "systemd-analyze", "verify", "--man=no",
                                                  (dir.path() / name).string()}, dir.path());
            EXPECT_EQ(exit_code(v.status), 0) << c.unit << ": " << v.err;
            EXPECT_EQ(v.err, "") << c.unit;
        }
        // What it runs: the export following the board, written where its variable says (the
        // page into the test's directory, as an environment file would say).
        std::map<std::string, std::string> env = environment(unit_setting(unit, "Environment"), board());
        if (std::string(c.output_variable) == "PAGE") env["PAGE"] = (dir.path() / "www/stats.html").string();
        std::vector<std::string> argv = exec_start(unit_setting(unit, "ExecStart"), board(), env);
        ASSERT_EQ(argv[0], "/usr/bin/statscreen-export") << c.unit;
        argv[0] = exporter.string();
        background service(argv, "/", dir.path() / "service.err");
        const fs::path output = env.at(c.output_variable);
        std::vector<std::string> once(argv.begin() + 1, argv.end() - 1);
        once.erase(std::find(once.begin(), once.end(), "-f"));
        if (std::string(c.format) == "html") {
            // The page followed reloads itself every 10 seconds.
            once.insert(once.end() - 1, "--refresh");
            once.insert(once.end() - 1, "10");
        }
        EXPECT_TRUE(eventually([&] { return read_file(output) == export_run(once, "/").out; }))
            << c.unit << " writes " << output;
        EXPECT_NE(read_file(output).find("The Rusty Modem BBS"), std::string::npos) << c.unit;
        service.signal(SIGTERM);  // how systemd stops it
        EXPECT_EQ(exit_code(service.wait_exit()), 0) << c.unit;
        EXPECT_EQ(service.err(), "") << c.unit;
    }
}

TEST_F(ExportFiles, TheCrontabLineWritesTheBulletin) {
    std::string line;
    std::istringstream in(read_file(examples / "statscreen.cron"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') line = l;
    ASSERT_FALSE(line.empty());
    // The command after the five fields of the time, run by a shell as cron does, on this board.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5; ++i) fields >> field;
    std::string command;
    std::getline(fields, command);
    for (std::size_t at; (at = command.find("/srv/bbs/renegade")) != std::string::npos;)
        command.replace(at, 17, board().string());
    fs::create_directories(board() / "text");
    const command_result r = run_command(
        {"/bin/sh", "-c", cat("PATH='", exporter.parent_path(), "':/usr/bin:/bin;", command)}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << command << ": " << r.err;
    const command_result once =
        export_run({"-C", board().string(), "--hide-sysop", "--title-board", "ans"}, "/");
    EXPECT_EQ(read_file(board() / "text/stats.ans"), once.out);
}

}  // namespace
