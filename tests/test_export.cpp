// statscreen-export: its command line, its files, and each format read back by a reader nobody
// here wrote: libvterm for terminals, ansilove for ANSI bulletins, a headless browser for pages.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <cstddef>

#include "cli/where.h"
#include "e2e_support.h"
#include "export/ans.h"
#include "export/history.h"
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


// A text as a regular expression that matches it alone.
std::string escaped_re(std::string_view text) {
    std::string re;
    for (char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c)) re += '\\';
        re += c;
    }
    return re;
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
                         board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                         " (the data path C:\\RG\\DATA\\)\n"));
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
        // Ñ in code page 437, a byte above ñ's: a case of the name first in byte order. (The
        // message shows the byte that is no UTF-8 as its glyph, Ñ.)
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
        std::string shown = c.output;
        if (const auto at = shown.find('\xa5'); at != std::string::npos) shown.replace(at, 1, "\xc3\x91");
        EXPECT_EQ(r.err, c.own ? cat("statscreen-export: ", shown, c.hides ? " would hide" : " is",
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

// An OUTPUT inside the board's folder whose folders don't exist as written is looked for among
// their case variants, as the board's own names are (the shipped units write %f/text/stats.ans,
// and a board's folder may be TEXT/); outside the board, a path is taken as written.
TEST_F(ExportFiles, AnOutputInsideTheBoardFindsItsFoldersInAnyCase) {
    struct row {
        std::vector<const char*> dirs;  // made first, from the scratch directory
        std::string output;             // @ for the board's folder, ^ for the scratch directory
        const char* from;               // where the command runs: "board" or "."
        const char* written;            // where the bulletin lands, from the scratch directory,
                                        // or nullptr: "No such file or directory"
    };
    const row cases[] = {
        {{"board/TEXT"}, "@/text/stats.ans", ".", "board/TEXT/stats.ans"},
        {{"board/TEXT"}, "text/stats.ans", "board", "board/TEXT/stats.ans"},
        {{"board/Rg/Text"}, "@/rg/text/stats.ans", ".", "board/Rg/Text/stats.ans"},
        {{"board/rg/Text"}, "@/rg/TEXT/stats.ans", ".", "board/rg/Text/stats.ans"},
        {{"board/text", "board/TEXT"}, "@/text/stats.ans", ".", "board/text/stats.ans"},  // as written first
        {{"board/TEXT"}, "board/./TEXT/../text/stats.ans", ".", "board/TEXT/stats.ans"},
        {{"board/TEXT"}, "@/nowhere/stats.ans", ".", nullptr},
        {{"WEB"}, "^/web/stats.ans", ".", nullptr},   // outside the board: as written
        {{"WEB"}, "@/../web/stats.ans", ".", nullptr},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        for (const char* d : {"board/TEXT", "board/text", "board/Rg", "board/rg/Text", "WEB"}) fs::remove_all(dir.path() / d);
        for (const char* d : c.dirs) fs::create_directories(dir.path() / d);
        std::string output = c.output;
        if (output[0] == '@') output.replace(0, 1, board().string());
        if (output[0] == '^') output.replace(0, 1, dir.path().string());
        const fs::path from = std::strcmp(c.from, "board") == 0 ? board() : dir.path();
        const command_result r = export_run({"-C", board().string(), "ans", output}, from);
        if (c.written == nullptr) {
            EXPECT_EQ(exit_code(r.status), 1);
            EXPECT_EQ(r.err, cat("statscreen-export: cannot write ", output, ": No such file or directory\n"));
            continue;
        }
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        ASSERT_TRUE(fs::exists(dir.path() / c.written));
        EXPECT_GT(fs::file_size(dir.path() / c.written), 2000u);  // a whole bulletin
    }
    // The board's own file, reached so, is refused as under its own name.
    const command_result own = export_run({"-C", board().string(), "ans", (board() / "RG/Data/HISTORY.DAT").string()}, "/");
    EXPECT_EQ(exit_code(own.status), 2);
    EXPECT_EQ(own.err, cat("statscreen-export: ", board(), "/RG/Data/HISTORY.DAT is the board's own rg/data/HISTORY.DAT: "
                           "the board is never written\n"));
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
        // Far over either limit: refused before anything is copied to where a name is kept.
        {www + "/" + std::string(1000, 'x'), "File name too long"},
        {www + "/" + std::string(PATH_MAX, 'd') + "/out.ans", "File name too long"},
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
// root at a file elsewhere: refused as a wrong command line; the user's own links there are
// followed.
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
    EXPECT_EQ(exit_code(planted.status), 2);
    EXPECT_EQ(planted.err, cat("statscreen-export: ", d / "shared/planted.html", " leads through the link ",
                               d / "shared/planted.html", ", which an account other than root owns or could "
                               "have put there: root follows no such link\n"));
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

// Any user, in a shared sticky directory, follows only their own links and the directory
// owner's: one a third account planted there is refused.
TEST_F(ExportFiles, AUserFollowsOnlyTheirOwnLinksInASharedDirectory) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to plant links as other users";
    constexpr uid_t user = 4242, other = 4343;
    const fs::path d = dir.path();
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    fs::create_directories(d / "shared");
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    fs::create_directories(d / "targets");
    ASSERT_EQ(chown((d / "targets").c_str(), user, user), 0);
    struct row {
        const char* link;
        uid_t owner;
        bool followed;
    };
    const row cases[] = {{"planted.html", other, false}, {"own.html", user, true}, {"owners.html", 0, true}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path link = d / "shared" / c.link, target = d / "targets" / c.link;
        std::ofstream(target) << "not yet";
        ASSERT_EQ(chown(target.c_str(), user, user), 0);
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        const command_result r = export_as(user, user, "", {"-C", board().string(), "utf8", link.string()}, "/");
        EXPECT_EQ(exit_code(r.status), c.followed ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, c.followed ? "" : cat("statscreen-export: cannot write ", link, ": Permission denied\n"));
        EXPECT_EQ(read_file(target) == "not yet", !c.followed);
        EXPECT_TRUE(fs::is_symlink(link));
    }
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
    // (Groups without names here: the message names them by their numbers.)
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
        // A group lost is said, with the ways out; one kept says nothing.
        const std::string was = std::to_string(c.old_gid);
        EXPECT_EQ(r.err, c.gid_after == c.old_gid ? std::string()
                                                  : cat("statscreen-export: ", out, " is in the group 4242 now, not ",
                                                        was, ": to keep ", was, ", run this as an account in that group, "
                                                        "or give the directory of ", out,
                                                        " that group and the set-group-ID bit (chmod g+s)\n"));
    }
    // In a set-group-ID directory of that group, the group is the directory's: kept.
    fs::create_directories(dir.path() / "setgid");
    ASSERT_EQ(chown((dir.path() / "setgid").c_str(), root, www_data), 0);
    ASSERT_EQ(chmod((dir.path() / "setgid").c_str(), 02777), 0);
    std::ofstream(dir.path() / "setgid/page.html") << "old page";
    ASSERT_EQ(chown((dir.path() / "setgid/page.html").c_str(), root, www_data), 0);
    const command_result kept = export_as(user, users, "",
                                          {"-C", board().string(), "utf8", (dir.path() / "setgid/page.html").string()}, "/");
    EXPECT_EQ(exit_code(kept.status), 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    struct stat st;
    ASSERT_EQ(stat((dir.path() / "setgid/page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, www_data);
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
        "    elif isinstance(v, bool): print(p + '\\tbool:' + str(v))\n"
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
        std::string check;      // what --check prints, or empty
    };
    auto datapath = [](const char* p) {
        return [p](const fs::path& b) { change_config(b, [p](renegade_data& r) { set_text(r.datapath, p); }); };
    };
    // What --check says of the board's folders after its files: the sample names only its data
    // directory.
    auto folders = [](const char* datapath_line) {
        return cat(datapath_line, "\n", "miscpath: empty\nmenupath: empty\nlogspath: empty\nmsgspath: empty\n",
                   "textpath: empty\ntemppath: empty\nprotpath: empty\narcspath: empty\n");
    };
    const std::string sample_data = folders("datapath C:\\RG\\DATA\\: @/rg/data (under the board's folder, in another case)");
    const row cases[] = {
        {"a missing history", [](const fs::path& b) { fs::remove(b / "rg/data/HISTORY.DAT"); },
         "could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under @ or its parents, nor DATA/HISTORY.DAT in @ "
         "(the data path C:\\RG\\DATA\\)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: no file RG/DATA/HISTORY.DAT under @ or its parents, nor DATA/HISTORY.DAT in @ (the data path "
         "C:\\RG\\DATA\\)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT (under the board's folder, in another case)\n" + sample_data},
        {"no closing backslash", datapath("C:\\RG\\DATA"),
         "could not open HISTORY.DAT: no file RG/DATAHISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA "
         "has no closing backslash)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: no file RG/DATAHISTORY.DAT under @ or its parents (the data path C:\\RG\\DATA has no closing "
         "backslash)\n"
         "LASTON.DAT: no file RG/DATALASTON.DAT under @ or its parents (the data path C:\\RG\\DATA has no closing "
         "backslash)\n" +
             folders("datapath C:\\RG\\DATA: @/rg/data (under the board's folder, in another case)")},
        {"no data directory", [](const fs::path& b) { fs::rename(b / "rg", b / "rg-away"); },
         "could not open HISTORY.DAT: no directory RG/DATA under @ or its parents, nor DATA in @ (the data path "
         "C:\\RG\\DATA\\)",
         ""},
        {"a relative data path", datapath("DATA\\"),
         "could not open HISTORY.DAT: no directory DATA in @ (the data path DATA\\)", ""},
        {"an empty data path", datapath(""),
         "could not open HISTORY.DAT: no file HISTORY.DAT in @ (the data path is empty)", ""},
        // Written tidily: the data path's parts that come back to where they were are left out.
        {"a data path that goes up and down again", datapath("C:\\RG\\..\\RG\\.\\DATA\\\\X\\"),
         "could not open HISTORY.DAT: no directory RG/DATA/X under @ or its parents, nor DATA/X or X in @ (the data "
         "path C:\\RG\\..\\RG\\.\\DATA\\\\X\\)",
         ""},
        {"a directory in a file's place",
         [](const fs::path& b) {
             fs::remove(b / "rg/data/LASTON.DAT");
             fs::create_directory(b / "rg/data/LASTON.DAT");
         },
         "could not open LASTON.DAT: @/rg/data/LASTON.DAT: Is a directory (the data path C:\\RG\\DATA\\)",
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: @/rg/data/HISTORY.DAT (under the board's folder, in another case)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT: Is a directory (the data path C:\\RG\\DATA\\)\n" + sample_data},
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
         "HISTORY.DAT: @/rg/data/HISTORY.DAT (under the board's folder, in another case)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT: Too many levels of symbolic links (the data path C:\\RG\\DATA\\)\n" +
             sample_data},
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
         "could not open RENEGADE.DAT: @/RENEGADE.DAT: Is a directory", ""},
        {"a whole board", [](const fs::path&) {}, nullptr,
         "RENEGADE.DAT: @/RENEGADE.DAT\nHISTORY.DAT: @/rg/data/HISTORY.DAT (under the board's folder, in another case)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT (under the board's folder, in another case)\n" + sample_data},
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
        if (c.check.empty()) continue;
        for (const fs::path& program_path : {exporter, fs::path(STATSCREEN_WATCH_BIN)}) {
            const command_result check = run_command({program_path.string(), "--check", "-C", board.string()}, "/");
            EXPECT_EQ(exit_code(check.status), c.failure ? 1 : 0) << c.what;
            EXPECT_EQ(check.out, with_board(c.check)) << c.what << " " << program_path.filename();
            EXPECT_EQ(check.err, "") << c.what;
        }
    }
}

// --check says for each file and each folder RENEGADE.DAT names which of the lookup's rules
// found it: under the board's folder, above it, from it (a relative path), or beside
// RENEGADE.DAT (the board's folder copied whole); and when a name was matched in another case.
TEST(ExportMessages, CheckSaysWhichRuleFoundEachFileAndFolder) {
    struct row {
        const char* what;
        const char* board;   // where RENEGADE.DAT is, from the scratch directory
        const char* config;  // its name there
        const char* datapath;
        const char* data;    // where the data files are, from the scratch directory
        std::vector<std::pair<const char*, const char*>> folders;  // the record's and where each is
        std::string check;   // @ for the board's folder, ^ for the scratch directory
    };
    const std::string empty_after_text = "temppath: empty\nprotpath: empty\narcspath: empty\n";
    const row cases[] = {
        {"the board's folder copied whole", "flat", "RENEGADE.DAT", "C:\\RG\\DATA\\", "flat/DATA",
         {{"C:\\RG\\MISC\\", nullptr}, {"C:\\RG\\TEXT\\", "flat/Text"}},
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: @/DATA/HISTORY.DAT (beside RENEGADE.DAT: the board's folder copied whole)\n"
         "LASTON.DAT: @/DATA/LASTON.DAT (beside RENEGADE.DAT: the board's folder copied whole)\n"
         "datapath C:\\RG\\DATA\\: @/DATA (beside RENEGADE.DAT: the board's folder copied whole)\n"
         "miscpath C:\\RG\\MISC\\: no directory RG/MISC under @ or its parents, nor MISC in @\n"
         "menupath: empty\nlogspath: empty\nmsgspath: empty\n"
         "textpath C:\\RG\\TEXT\\: @/Text (beside RENEGADE.DAT: the board's folder copied whole, in another case)\n" +
             empty_after_text},
        {"a board below its data", "top/board", "RENEGADE.DAT", "C:\\RG\\DATA\\", "top/RG/DATA",
         {{"C:\\RG\\MISC\\", "top/RG/MISC"}, {"C:\\RG\\TEXT\\", "top/board/RG/TEXT"}},
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: ^/top/RG/DATA/HISTORY.DAT (under ^/top, above the board's folder)\n"
         "LASTON.DAT: ^/top/RG/DATA/LASTON.DAT (under ^/top, above the board's folder)\n"
         "datapath C:\\RG\\DATA\\: ^/top/RG/DATA (under ^/top, above the board's folder)\n"
         "miscpath C:\\RG\\MISC\\: ^/top/RG/MISC (under ^/top, above the board's folder)\n"
         "menupath: empty\nlogspath: empty\nmsgspath: empty\n"
         "textpath C:\\RG\\TEXT\\: @/RG/TEXT (under the board's folder)\n" +
             empty_after_text},
        {"names in another case", "board", "renegade.dat", "C:\\RG\\DATA\\", "board/rg/data",
         {{"C:\\RG\\MISC\\", "board/RG/Misc"}, {"", nullptr}},
         "RENEGADE.DAT: @/renegade.dat (in another case)\n"
         "HISTORY.DAT: @/rg/data/HISTORY.DAT (under the board's folder, in another case)\n"
         "LASTON.DAT: @/rg/data/LASTON.DAT (under the board's folder, in another case)\n"
         "datapath C:\\RG\\DATA\\: @/rg/data (under the board's folder, in another case)\n"
         "miscpath C:\\RG\\MISC\\: @/RG/Misc (under the board's folder, in another case)\n"
         "menupath: empty\nlogspath: empty\nmsgspath: empty\ntextpath: empty\n" +
             empty_after_text},
        {"a relative data path", "board", "RENEGADE.DAT", "DATA\\", "board/DATA",
         {{"MISC\\", nullptr}, {"..\\TEXT\\", "TEXT"}},
         "RENEGADE.DAT: @/RENEGADE.DAT\n"
         "HISTORY.DAT: @/DATA/HISTORY.DAT (from the board's folder)\n"
         "LASTON.DAT: @/DATA/LASTON.DAT (from the board's folder)\n"
         "datapath DATA\\: @/DATA (from the board's folder)\n"
         "miscpath MISC\\: no directory MISC in @\n"
         "menupath: empty\nlogspath: empty\nmsgspath: empty\n"
         "textpath ..\\TEXT\\: ^/TEXT (from the board's folder)\n" +
             empty_after_text},
    };
    for (const row& c : cases) {
        scratch_dir dir;
        const fs::path root = fs::canonical(dir.path());
        const fs::path board = root / c.board;
        board_files b = small_board();
        renegade_data r;
        std::memcpy(&r, b.config.data(), sizeof r);
        set_text(r.datapath, c.datapath);
        set_text(r.miscpath, c.folders[0].first);
        set_text(r.textpath, c.folders[1].first);
        b.config.clear();
        append_bytes(b.config, r);
        write_file(board / c.config, b.config);
        write_file(root / c.data / "HISTORY.DAT", b.history);
        write_file(root / c.data / "LASTON.DAT", b.laston);
        for (const auto& [path, at] : c.folders)
            if (at) fs::create_directories(root / at);
        std::string want = c.check;
        for (std::size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, board.string());
        for (std::size_t at; (at = want.find('^')) != std::string::npos;) want.replace(at, 1, root.string());
        for (const fs::path& program_path : {exporter, fs::path(STATSCREEN_WATCH_BIN)}) {
            const command_result check = run_command({program_path.string(), "--check", "-C", board.string()}, "/");
            EXPECT_EQ(exit_code(check.status), 0) << c.what;
            EXPECT_EQ(check.out, want) << c.what << " " << program_path.filename();
        }
    }
}

// A board that is gone is said as the folder that was looked at, which its caller names (the
// watch stands elsewhere between looks, or in a folder that was moved away): not the current
// directory's name.
TEST(ExportMessages, ALostBoardIsSaidAsTheFolderLookedAt) {
    scratch_dir dir;
    dir.enter();
    static board_run run;
    run.failure = "Could not open RENEGADE.DAT";
    run.failed = board_file::config;
    std::memset(&run.status, 0, sizeof run.status);
    run.data_dir[0] = '\0';
    char text[message_size];
    failure_text(run, text, sizeof text, "/srv/bbs/board");
    EXPECT_STREQ(text, "could not open RENEGADE.DAT: no file RENEGADE.DAT in /srv/bbs/board");
    failure_text(run, text, sizeof text, "/srv/bbs/b\x1b[2Joard");  // shown as any name is
    EXPECT_STREQ(text, "could not open RENEGADE.DAT: no file RENEGADE.DAT in /srv/bbs/b?[2Joard");
    failure_text(run, text, sizeof text);  // without one: the current directory
    EXPECT_EQ(std::string(text), cat("could not open RENEGADE.DAT: no file RENEGADE.DAT in ", fs::current_path()));
}

// What a message holds, as a terminal would take it: the notes of every byte or character there
// that acts on a terminal, in the locale's terms (UTF-8: a broken sequence, a control or a C1
// character; an 8-bit set: a byte below 32, 127 or 0x80-0x9F; the C locale: also any byte above
// 127). Line ends are the lines' own.
std::string controls_in(std::string_view s, const char* locale) {
    std::string found;
    const bool utf8 = std::strcmp(locale, "C.UTF-8") == 0, ascii = std::strcmp(locale, "C") == 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (int at = 0, n = int(s.size()); at < n;) {
        char32_t u = p[at];
        int len = 1;
        if (utf8) {
            const utf8_char c = utf8_decode(p + at, n - at);
            if (c.state != utf8_char::valid) found += " broken UTF-8 at " + std::to_string(at);
            u = c.code;
            len = c.length;
        } else if (ascii && u > 0x7F) {
            found += " byte " + std::to_string(u) + " at " + std::to_string(at);
        }
        if ((u < 0x20 && u != '\n') || u == 0x7F || (u >= 0x80 && u < 0xA0))
            found += " control " + std::to_string(u) + " at " + std::to_string(at);
        at += len;
    }
    return found;
}

// A board whose RENEGADE.DAT holds controls in its data path and folders (a window title, a
// screen clear, the 8-bit ESC [), names with controls in the file system, and an OUTPUT and a
// -C DIR with controls given on the command line: no message and no --check line carries one to
// the terminal, in a UTF-8, an 8-bit or the C locale. The board's text shows as the screen shows
// it, code page 437 glyphs and '?' for its control codes.
TEST(ExportMessages, NoMessageCarriesAControlToTheTerminal) {
    scratch_dir dir;
    const command_result made = run_command(
        {"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1", (dir.path() / "en_US.ISO-8859-1").string()},
        dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << "localedef (package locales): " << made.err;
    const fs::path board = dir.path() / "b\x1b[2Jo\x9b" "1;1Hard";  // a name of its own with controls
    const std::string hostile[] = {
        "C:\\\x1b]0;owned\x07\\",  // sets the window title
        "C:\\\x1b[2J\\",           // clears the screen
        "C:\\\x9b" "2J\\",         // the same by the 8-bit ESC [ (code page 437's cent sign)
        "C:\\R\x0dG\x7f\\",        // a carriage return and a DEL
    };
    struct run {
        std::vector<std::string> args;
        bool on_stdout;
    };
    for (const std::string& datapath : hostile) {
        fs::remove_all(board);
        board_files b = small_board();
        renegade_data r;
        std::memcpy(&r, b.config.data(), sizeof r);
        set_text(r.datapath, datapath);
        set_text(r.textpath, datapath);
        b.config.clear();
        append_bytes(b.config, r);
        write_board(board, b);
        const run runs[] = {
            {{exporter.string(), "-C", board.string(), "ans", (dir.path() / "out.ans").string()}, false},
            {{exporter.string(), "-C", board.string(), "--check"}, true},
            {{STATSCREEN_WATCH_BIN, "-C", board.string(), "--check"}, true},
            {{exporter.string(), "-C", sample.string(), "ans", (dir.path() / "no\x1b]0;x\x07/\x9bo.ans").string()}, false},
            {{exporter.string(), "-C", (dir.path() / "gone\x1b[2J").string(), "ans"}, false},
            {{exporter.string(), "-C", sample.string(), "ans\x1b[31m"}, false},
        };
        for (const char* locale : {"C.UTF-8", "en_US.ISO-8859-1", "C"}) {
            for (const run& rn : runs) {
                std::vector<std::string> argv = {"/usr/bin/env", cat("LOCPATH=", dir.path()), cat("LC_ALL=", locale)};
                argv.insert(argv.end(), rn.args.begin(), rn.args.end());
                const command_result out = run_command(argv, dir.path());
                const std::string& text = rn.on_stdout ? out.out : out.err;
                EXPECT_NE(text, "") << locale << ": " << rn.args[1] << " " << rn.args[3];
                EXPECT_EQ(controls_in(text, locale), "") << locale << ":\n" << text;
                if (!rn.on_stdout) {
                    EXPECT_EQ(out.out, "");
                }
            }
        }
    }
    // As the screen shows them: the code page's glyphs, '?' for its controls.
    const command_result r = run_command({"/usr/bin/env", "LC_ALL=C.UTF-8", exporter.string(), "-C",
                                          board.string(), "--check"}, dir.path());
    EXPECT_NE(r.out.find("HISTORY.DAT: no directory R?G?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the data path C:\\R?G?\\)\n"), std::string::npos) << r.out;
    const command_result cent = run_command({"/usr/bin/env", "LC_ALL=C.UTF-8", exporter.string(), "-C",
                                             sample.string(), "ans", (dir.path() / "\x9b.ans").string()},
                                            dir.path());
    EXPECT_EQ(cent.err, "");  // written: the byte is a name like any other
    const command_result named = run_command({"/usr/bin/env", "LC_ALL=C.UTF-8", exporter.string(), "-C",
                                              board.string(), "ans"}, dir.path());
    EXPECT_NE(named.err.find("/b?[2Jo\xc2\xa2" "1;1Hard or its parents"), std::string::npos) << named.err;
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
    // said once too; the board whole again is written again, and said in one line.
    fs::rename(history, board() / "HISTORY.OLD");
    const std::string gone = cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                 board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                 " (the data path C:\\RG\\DATA\\); ", ans,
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
    const std::string whole = cat("statscreen-export: the board is whole again: ", ans, " written\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole; })) << bulletin.err();
    EXPECT_EQ(count_of(web.err(), "\n"), 2u) << web.err();
    EXPECT_EQ(count_of(web.err(), "whole again"), 1u) << web.err();

    // An output that can't be written (its directory gone) is said once too, and written again
    // once it can be.
    fs::rename(dir.path() / "www", dir.path() / "www-away");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/23/26", 5, 1}}).data()), 45);
    const std::string cant = cat("statscreen-export: cannot write ", ans, ": No such file or directory\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole + cant; })) << bulletin.err();
    fs::rename(dir.path() / "www-away", dir.path() / "www");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/24/26", 6, 1}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans(); })) << "the output's directory back";
    const std::string again = cat("statscreen-export: ", ans, " written again\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole + cant + again; })) << bulletin.err();

    bulletin.signal(SIGTERM);
    web.signal(SIGINT);
    EXPECT_EQ(exit_code(bulletin.wait_exit()), 0);
    EXPECT_EQ(exit_code(web.wait_exit()), 0);
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"stats.ans", "stats.html"}));
}

// An OUTPUT relative to where the follower started is the same file after it entered the board:
// a failing drawing says that file keeps the last screen, as for an absolute one.
TEST_F(ExportFiles, AFollowersRelativeOutputKeepsTheLastScreen) {
    fs::create_directories(dir.path() / "www");
    background follower(follow_args(board(), {"ans", "www/stats.ans"}), dir.path(), dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "www/stats.ans"); }));
    const std::string written = read_file(dir.path() / "www/stats.ans");
    fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
    EXPECT_TRUE(eventually([&] { return follower.err().find('\n') != std::string::npos; }));
    EXPECT_EQ(follower.err(), cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                  board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                  " (the data path C:\\RG\\DATA\\); www/stats.ans keeps the last screen written\n"));
    EXPECT_EQ(read_file(dir.path() / "www/stats.ans"), written);
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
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

// --- The follower's states ---------------------------------------------------------------------

// A day appended to the board's history: a change of the board.
void new_day(const fs::path& board, uint16_t calls) {
    std::ofstream(board / "rg/data/HISTORY.DAT", std::ios::binary | std::ios::app)
        << std::string(reinterpret_cast<const char*>(history_bytes({{"12/24/26", calls, 1}}).data()), 45);
}

// Whatever the follower is doing (waiting for a change, holding a FIFO without a reader, writing
// to a reader that stopped reading, drawing a board that keeps changing), each ending signal ends
// it within a second, with status 0, and leaves no temporary file.
TEST_F(ExportFiles, EveryEndingEndsTheFollowerWithinASecondInEveryState) {
    struct state {
        const char* what;
        bool fifo;
        bool stalled_reader;  // a reader that opened the FIFO and reads nothing
        bool busy_board;      // the board changing every 20 ms meanwhile
    };
    const state states[] = {
        {"waiting for a change", false, false, false},
        {"a FIFO without a reader", true, false, false},
        {"a FIFO whose reader stopped reading", true, true, false},
        {"a board that never stops changing", false, false, true},
    };
    for (const state& st : states) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string what = std::string(st.what) + ", " + strsignal(sig);
            const fs::path out = dir.path() / "www/stats.ans";
            fs::remove(out);
            if (st.fifo) {
                ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            }
            int reader = -1;
            if (st.stalled_reader) {
                // A reader that has read nothing of what fills the FIFO: the first write waits.
                reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                const int filler = open(out.c_str(), O_WRONLY | O_NONBLOCK);
                ASSERT_GE(filler, 0);
                const std::string block(4096, 'x');
                while (write(filler, block.data(), block.size()) > 0) {
                }
                close(filler);
            }
            // Standard error of its own: the test reads it to know the state reached.
            const fs::path err = dir.path() / ("err-" + std::to_string(sig) + "-" + std::to_string(&st - states));
            background follower(follow_args(board(), {"ans", out.string()}), "/", err);
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                for (uint16_t i = 0; st.busy_board && !stop; ++i) {
                    new_day(board(), i);
                    usleep(20000);
                }
            });
            // (A follower whose first write can't go on waits without a timeout, as an idle one.)
            const bool reached = eventually([&] {
                if (st.stalled_reader) return waits_without_timeout(follower.pid());
                if (st.fifo) return follower.err().find("has no reader") != std::string::npos;
                if (st.busy_board) return fs::exists(out) && fs::file_size(out) > 0;
                return fs::exists(out) && waits_without_timeout(follower.pid());
            });
            EXPECT_TRUE(reached) << what << ": " << follower.err();
            if (st.busy_board) usleep(300000);  // amid changes, drawings and writes
            const auto sent = std::chrono::steady_clock::now();
            follower.signal(sig);
            const int status = follower.wait_exit(5000);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - sent).count();
            stop = true;
            writer.join();
            EXPECT_EQ(exit_code(status), 0) << what;
            EXPECT_LT(took, 1000) << what << ": ended " << took << " ms after the signal";
            EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << what;
            EXPECT_EQ(follower.err().find("statscreen-export: cannot"), std::string::npos) << what << ": " << follower.err();
            if (reader >= 0) close(reader);
        }
    }
}

// A FIFO without a reader is not waited on: said once, tried again at the next change, written
// once a reader has come.
TEST_F(ExportFiles, AFifoWithoutAReaderIsSaidOnceAndWrittenOnceItHasOne) {
    const fs::path out = dir.path() / "www/stats.ans";
    ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    const std::string none = cat("statscreen-export: ", out, " has no reader: written at a change once it has one\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == none; })) << follower.err();
    new_day(board(), 3);
    usleep(500000);
    EXPECT_EQ(follower.err(), none) << "said again";
    const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    new_day(board(), 4);
    std::string got;
    const std::string want = export_run({"-C", board().string(), "ans"}, "/").out;
    EXPECT_TRUE(eventually([&] {
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
        return got.size() >= want.size();
    })) << got.size();
    EXPECT_EQ(got, want);
    EXPECT_EQ(follower.err(), none + cat("statscreen-export: ", out, " written again\n"));
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    close(reader);
}

// At its start, a follower whose OUTPUT can't be written ends with status 1, as a single export
// does, also where the board can't be drawn yet; a board that can't be drawn yet with an OUTPUT
// that can be written is followed, and says that nothing was written while nothing was.
TEST_F(ExportFiles, AFollowerThatCantWriteAtItsStartEndsWithStatus1) {
    const fs::path away = dir.path() / "nowhere/stats.ans", out = dir.path() / "www/stats.ans";
    const fs::path history = board() / "rg/data/HISTORY.DAT", kept = board() / "HISTORY.OLD";
    const std::string cant = cat("statscreen-export: cannot write ", away, ": No such file or directory\n");
    const std::string failing = cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                    board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                    " (the data path C:\\RG\\DATA\\)");
    struct row {
        const char* what;
        bool board_whole;
        std::string err;
    };
    const row cases[] = {
        {"the board whole", true, cant},
        {"the board not whole yet", false, failing + "; nothing written to " + away.string() + " yet\n" + cant},
    };
    for (const row& c : cases) {
        if (!c.board_whole) fs::rename(history, kept);
        background follower(follow_args(board(), {"ans", away.string()}), "/", dir.path() / "err");
        EXPECT_EQ(exit_code(follower.wait_exit()), 1) << c.what;
        EXPECT_EQ(follower.err(), c.err) << c.what;
        if (!c.board_whole) fs::rename(kept, history);
    }
    // An OUTPUT that can be written, of a board not whole yet: followed until it is.
    fs::rename(history, kept);
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    const std::string first = failing + "; nothing written to " + out.string() + " yet\n";
    EXPECT_TRUE(eventually([&] { return follower.err() == first; })) << follower.err();
    EXPECT_EQ(follower.wait_exit(300), -1) << "ended though it could write";
    fs::rename(kept, history);
    EXPECT_TRUE(eventually([&] { return read_file(out) == export_run({"-C", board().string(), "ans"}, "/").out; }));
    EXPECT_EQ(follower.err(), first + cat("statscreen-export: the board is whole again: ", out, " written\n"));
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A board whose directory was renamed away is said to be missing where it was looked for, not
// where the follower happened to stand.
TEST_F(ExportFiles, AMovedBoardIsSaidMissingWhereItWasLookedFor) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    fs::rename(board(), dir.path() / "moved");
    const std::string gone = cat("statscreen-export: could not open RENEGADE.DAT: no directory ", board(), "; ",
                                 out, " keeps the last screen written\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == gone; })) << follower.err();
    fs::rename(dir.path() / "moved", board());
    EXPECT_TRUE(eventually([&] { return count_of(follower.err(), "whole again") == 1; })) << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// As a service: the service manager is told READY=1 after the first write and each state after
// it on $NOTIFY_SOCKET (a path, or an abstract name after '@'), and where standard error is the
// journal ($JOURNAL_STREAM names it) each line carries its priority: 3 a failure, 5 the board
// whole again, 6 the output written again.
TEST_F(ExportFiles, TheServiceManagerAndTheJournalAreToldEachState) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "an abstract socket" : "a socket's path");
        const fs::path out = dir.path() / "www/stats.ans", err = dir.path() / "journal";
        const std::string name = abstract ? "@statscreen-test-" + std::to_string(getpid()) : (dir.path() / "notify").string();
        const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (abstract) addr.sun_path[0] = '\0';
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())), 0);
        const timeval wait{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        auto next_state = [&] {
            char buf[4096];
            const ssize_t n = recv(sock, buf, sizeof buf, 0);
            return n > 0 ? std::string(buf, std::size_t(n)) : std::string("(nothing)");
        };
        std::ofstream(err).close();
        struct stat st {};
        ASSERT_EQ(stat(err.c_str(), &st), 0);
        std::vector<std::string> argv = {"/usr/bin/env", "NOTIFY_SOCKET=" + name,
                                         "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
        for (const std::string& a : follow_args(board(), {"ans", out.string()})) argv.push_back(a);
        background follower(argv, "/", err);
        const std::string written_re = escaped_re(out.string()) + " written at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("READY=1\nSTATUS=" + written_re)));
        fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
        const std::string failure = cat("could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ", board(),
                                        " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                        " (the data path C:\\RG\\DATA\\)");
        EXPECT_EQ(next_state(), "STATUS=" + failure);
        fs::rename(board() / "HISTORY.OLD", board() / "rg/data/HISTORY.DAT");
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("STATUS=" + written_re)));
        fs::rename(dir.path() / "www", dir.path() / "www-away");
        new_day(board(), 5);
        const std::string cant = cat("cannot write ", out, ": No such file or directory");
        EXPECT_EQ(next_state(), "STATUS=" + cant);
        fs::rename(dir.path() / "www-away", dir.path() / "www");
        new_day(board(), 6);
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("STATUS=" + written_re)));
        EXPECT_EQ(follower.err(), cat("<3>statscreen-export: ", failure, "; ", out, " keeps the last screen written\n",
                                      "<5>statscreen-export: the board is whole again: ", out, " written\n",
                                      "<3>statscreen-export: ", cant, "\n",
                                      "<6>statscreen-export: ", out, " written again\n"));
        follower.signal(SIGTERM);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0);
        close(sock);
        fs::remove(dir.path() / "notify");
    }
    // Where standard error is not the journal's stream, the lines carry no priority.
    const fs::path out = dir.path() / "www/stats.ans";
    background follower({"/usr/bin/env", "JOURNAL_STREAM=1:1", exporter.string(), "-C", board().string(), "-f", "ans",
                         out.string()}, "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
    EXPECT_TRUE(eventually([&] { return follower.err().rfind("statscreen-export: could not open", 0) == 0; }))
        << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    // A single export's failure, said into the journal, carries no priority of its own: the
    // stream's default, never 0 (an emergency, which the journal shows on every terminal).
    fs::rename(board() / "HISTORY.OLD", board() / "rg/data/HISTORY.DAT");
    const fs::path journal = dir.path() / "journal";
    std::ofstream(journal).close();
    struct stat st {};
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    const std::string missing = (dir.path() / "nowhere/stats.ans").string();
    background once({"/usr/bin/env", "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                     exporter.string(), "-C", board().string(), "ans", missing}, "/", journal);
    EXPECT_EQ(exit_code(once.wait_exit()), 1);
    EXPECT_EQ(once.err(), cat("statscreen-export: cannot write ", missing, ": No such file or directory\n"));
    const fs::path no_board = dir.path() / "no-board";
    background wrong({"/usr/bin/env", "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                      exporter.string(), "-C", no_board.string(), "ans"}, "/", journal);
    EXPECT_EQ(exit_code(wrong.wait_exit()), 1);
    EXPECT_EQ(wrong.err(), cat("statscreen-export: cannot use the board in ", no_board, ": No such file or directory\n"));
}

// A single export ended by a signal while it writes (cron's timeout, a BBS event killed,
// Ctrl+C) removes its temporary file, leaves the old output as it was, and ends by that signal.
TEST_F(ExportFiles, AKilledExportRemovesItsTemporaryAndEndsByTheSignal) {
    const fs::path out = dir.path() / "www/stats.ans";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::ofstream(out) << "yesterday's bulletin";
        background exporting({"/usr/bin/env", cat("LD_PRELOAD=", SLOW_FSYNC_SHIM), "ASAN_OPTIONS=verify_asan_link_order=0",
                              exporter.string(), "-C", board().string(), "ans", out.string()},
                             "/", dir.path() / "err");
        EXPECT_TRUE(eventually([&] { return names_in(dir.path() / "www").size() == 2; })) << strsignal(sig);
        exporting.signal(sig);
        const int status = exporting.wait_exit();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": " << status;
        EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << strsignal(sig);
        EXPECT_EQ(read_file(out), "yesterday's bulletin") << strsignal(sig);
    }
}

// Running as the board's own account, a board file (or the data directory) unreadable for a
// moment, as a restore or an emulator writing with a narrow mode leaves it: the failure is said,
// and once it can be read again the change is written, whether or not anything else changed.
TEST_F(ExportFiles, AMomentUnreadableNeverLeavesTheFollowerStale) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to run the follower as the board's account";
    constexpr uid_t bbs = 4242;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) ASSERT_EQ(lchown(e.path().c_str(), bbs, bbs), 0);
    struct row {
        const char* what;
        fs::path path;
        mode_t mode;
        bool changed_after;  // the board changed once it could be read again
    };
    const row cases[] = {
        {"HISTORY.DAT", board() / "rg/data/HISTORY.DAT", 0644, true},
        {"HISTORY.DAT, nothing else changed", board() / "rg/data/HISTORY.DAT", 0644, false},
        {"RENEGADE.DAT", board() / "RENEGADE.DAT", 0644, true},
        {"the data directory", board() / "rg/data", 0755, true},
    };
    const fs::path out = dir.path() / "www/stats.ans";
    background follower({"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--",
                         exporter.string(), "-C", board().string(), "-f", "ans", out.string()},
                        "/", dir.path() / "err");
    auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
    ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << follower.err();
    uint16_t calls = 10;
    for (const row& c : cases) {
        const std::size_t said = follower.err().size();
        ASSERT_EQ(chmod(c.path.c_str(), 0), 0);
        EXPECT_TRUE(eventually([&] { return follower.err().find("could not open", said) != std::string::npos; }))
            << c.what << ": " << follower.err();
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (c.changed_after) new_day(board(), ++calls);
        EXPECT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << c.what << ": stale";
        EXPECT_TRUE(eventually([&] { return follower.err().find("whole again", said) != std::string::npos; }))
            << c.what << ": " << follower.err();
    }
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A change in a board that sits in a quiet folder (nothing else there to wake the follower) is
// written within the quiet time and a little more, never left waiting for another wake-up; and
// while nothing changes, nothing wakes the follower, whatever other programs do in /tmp.
TEST_F(ExportFiles, AChangeIsWrittenWithinTheQuietTimeAndNothingElseWakesTheFollower) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
    ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); }));
    ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
    const long long woken = wake_ups(follower.pid());
    for (int i = 0; i < 200; ++i) {
        for (const fs::path& d : {fs::path(dir.path()), fs::temp_directory_path()}) {
            const fs::path f = d / ("unrelated-" + std::to_string(getpid()) + "-" + std::to_string(i));
            std::ofstream(f) << "x";
            fs::remove(f);
        }
    }
    usleep(300000);
    EXPECT_EQ(wake_ups(follower.pid()), woken) << "woken by other files";
    new_day(board(), 42);
    EXPECT_TRUE(eventually([&] { return read_file(out) == now_ans(); }, 2000)) << "the change never written";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// Each write lets go of what it opened: a follower that runs for months holds as many
// descriptors after a hundred writes as after its first.
TEST_F(ExportFiles, AFollowerHoldsNoDescriptorOfWhatItWrote) {
    // Outside the board, and in its folder by another case from a directory inside it (found as
    // the board's own files are).
    fs::create_directories(board() / "rg/TEXT");
    struct row {
        fs::path from, given, written;
    };
    for (const row& c : {row{"/", dir.path() / "www/stats.ans", dir.path() / "www/stats.ans"},
                         row{board() / "rg", "Text/stats.ans", board() / "rg/TEXT/stats.ans"}}) {
        SCOPED_TRACE(c.given);
        const fs::path& out = c.written;
        background follower(follow_args(board(), {"ans", c.given.string()}), c.from, dir.path() / "err");
        auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
        const auto descriptors = [&] {
            std::size_t n = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(follower.pid()) + "/fd")) ++n;
            return n;
        };
        ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); }));
        ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
        const std::size_t held = descriptors();
        for (uint16_t calls = 1; calls <= 3; ++calls) {
            new_day(board(), calls);
            ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << calls;
            ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); })) << calls;
        }
        EXPECT_EQ(descriptors(), held);
        follower.signal(SIGTERM);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    }
}

// A record written in pieces, each less than the quiet time after the one before, for a second:
// nothing is written until the pieces have been quiet, so no half record is ever published.
// Where the writer itself was held up for 150 ms (a machine too busy), a write may have been
// due: that attempt judges nothing and is made again.
TEST_F(ExportFiles, ARecordWrittenInPiecesIsWrittenOnlyOnceItIsWhole) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto inode = [&] {
        struct stat st {};
        stat(out.c_str(), &st);
        return st.st_ino;
    };
    bool judged = false;
    for (int attempt = 0; attempt < 3 && !judged; ++attempt) {
        ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
        const ino_t before = inode();
        const std::vector<uint8_t> day = history_bytes({{"01/0" + std::to_string(attempt + 1) + "/27", 60}});
        const int fd = open((board() / "rg/data/HISTORY.DAT").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        long long longest_gap = 0, last = now();
        bool early = false;
        for (std::size_t at = 0; at < day.size() && now() - last < 150; ++at) {
            ASSERT_EQ(write(fd, day.data() + at, 1), 1);
            longest_gap = std::max(longest_gap, now() - last);
            last = now();
            early |= inode() != before;
            usleep(20000);
        }
        close(fd);
        if (longest_gap >= 150) continue;
        judged = true;
        EXPECT_FALSE(early) << "written while the pieces came";
        EXPECT_TRUE(eventually([&] { return read_file(out) == export_run({"-C", board().string(), "ans"}, "/").out; }))
            << "once the pieces were quiet";
    }
    EXPECT_TRUE(judged) << "the writer was held up in every attempt";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// --- The board's history: csv, svg, prom -------------------------------------------------------

// A script run by Debian's python3, whose packages (python3-jsonschema, python3-prometheus-client,
// python3-pil) the tests use; its standard output, or a failure with what it said.
std::string python(const std::string& script, const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const command_result r = run_command(argv, dir);
    EXPECT_EQ(exit_code(r.status), 0) << "python3: " << r.err;
    return r.out;
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A record's date in ISO 8601 by the manual's rule of the century (80 to 99: 1980 to 1999, 00
// to 79: 2000 to 2079), worked out here with the standard library's calendar; empty where the
// text is no MM/DD/YY of a real day.
std::string iso_of(const std::string& date) {
    if (date.size() != 8 || date[2] != '/' || date[5] != '/') return "";
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(uint8_t(date[std::size_t(i)]))) return "";
    const int m = std::stoi(date.substr(0, 2)), d = std::stoi(date.substr(3, 2)), yy = std::stoi(date.substr(6, 2));
    const std::chrono::year_month_day ymd{std::chrono::year(yy >= 80 ? 1900 + yy : 2000 + yy),
                                          std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
    if (!ymd.ok()) return "";
    char s[16];
    std::snprintf(s, sizeof s, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return s;
}

// Its Unix time at 00:00 UTC.
long long unix_time_of(const std::string& iso) {
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(iso.substr(0, 4))),
                                          std::chrono::month(unsigned(std::stoi(iso.substr(5, 2)))),
                                          std::chrono::day(unsigned(std::stoi(iso.substr(8, 2))))};
    return std::chrono::sys_seconds(std::chrono::sys_days(ymd)).time_since_epoch().count();
}

TEST(ExportHistory, DatesAreReadByOneRuleOfTheCentury) {
    struct row {
        const char* text;
        const char* iso;  // empty: not a date
    };
    const row cases[] = {
        {"12/21/26", "2026-12-21"}, {"01/01/80", "1980-01-01"}, {"12/31/79", "2079-12-31"},
        {"12/31/99", "1999-12-31"}, {"01/01/00", "2000-01-01"}, {"02/29/00", "2000-02-29"},
        {"02/29/96", "1996-02-29"}, {"02/29/01", ""}, {"02/28/01", "2001-02-28"},
        {"04/31/26", ""}, {"13/01/26", ""}, {"00/10/26", ""}, {"12/00/26", ""}, {"12/32/26", ""},
        {"1/2/26", ""}, {"12-21-26", ""}, {"12/21/2", ""}, {"", ""}, {"ab/cd/ef", ""},
        {" 2/21/26", ""}, {"12/21/26 ", ""}, {"12/2l/26", ""},
    };
    for (const row& c : cases) {
        EXPECT_EQ(iso_of(c.text), c.iso) << c.text << ": the test's own reading";
        calendar_date d{};
        const bool read = read_date(c.text, d);
        EXPECT_EQ(read, c.iso[0] != '\0') << c.text;
        if (!read) continue;
        char iso[16] = {};
        iso[put_iso_date(iso, d)] = '\0';
        EXPECT_STREQ(iso, c.iso) << c.text;
        EXPECT_EQ(days_since_epoch(d) * 86400, unix_time_of(c.iso)) << c.text;
    }
}

// A board like small_board() whose HISTORY.DAT is the days given, then `tail` bytes of a record
// left half written.
fs::path history_board(const fs::path& dir, const std::vector<day>& days, std::size_t tail = 0) {
    board_files b = small_board();
    b.history = history_bytes(days);
    b.history.insert(b.history.end(), tail, uint8_t(0x31));
    write_board(dir, b);
    return dir;
}

// The sample board's history as the test's own records.
std::vector<day> sample_days() {
    std::vector<day> days;
    const std::string h = read_file(sample / "rg/data/HISTORY.DAT");
    for (std::size_t at = 0; at + 45 <= h.size(); at += 45) {
        hist_data r;
        std::memcpy(&r, h.data() + at, 45);
        day d;
        d.date = std::string(reinterpret_cast<const char*>(r.date.ch), r.date.len);
        d.calls = r.calls, d.newusers = r.newusers, d.posts = r.posts, d.email = r.email;
        d.feedback = r.feedback, d.errors = r.errors, d.uploads = r.uploads, d.downloads = r.downloads;
        d.uk = r.uk, d.dk = r.dk;
        days.push_back(d);
    }
    return days;
}

// Days at the limits of their fields' types, and dates that are no dates: host text of every
// kind, a quote and a comma among it.
std::vector<day> hostile_days() {
    std::vector<day> days;
    auto add = [&](std::string date, uint16_t calls, int32_t uk) {
        day d;
        d.date = std::move(date);
        d.calls = calls;
        d.newusers = uint16_t(calls ^ 0x8000);
        d.email = 65535;
        d.feedback = 32767;
        d.posts = 32768;
        d.uploads = uint16_t(calls / 2);
        d.downloads = uint16_t(calls / 3);
        d.errors = 1;
        d.uk = uk;
        d.dk = -uk - 1;
        days.push_back(d);
    };
    add("12/01/26", 65535, INT32_MAX);
    add("1,2\"3\"4", 32768, INT32_MIN + 1);
    add("\x1b[2J\x1b]0", 32767, 0);
    add("<a>&amp;", 0, -1);
    add("\x85\x9b\xff\x01\x7f", 1, 1);
    add("", 2, 2);
    add("13/45/26", 3, 3);
    add("02/29/96", 40000, 70000);
    add("02/29/01", 4, 4);
    add("12/31/79", 5, 5);
    return days;
}

// The glyphs of code page 437 text in UTF-8, as the exports write host text.
std::string glyphs_of(const std::string& cp437) {
    std::u32string u;
    for (char c : cp437) u += glyph(uint8_t(c));
    return utf8(u);
}

// The row the table must hold for a record, worked out here from the record's values.
std::vector<std::string> csv_row_of(const day& d) {
    auto count = [](uint16_t v) { return std::to_string(int16_t(v)); };
    return {iso_of(d.date), glyphs_of(d.date), count(d.calls), count(d.newusers), count(d.email),
            count(d.feedback), count(d.posts), count(d.uploads), std::to_string(d.uk),
            count(d.downloads), std::to_string(d.dk), count(d.errors)};
}

// A table as Python's csv module reads it: each row's fields.
std::vector<std::vector<std::string>> read_csv(const std::string& table, const scratch_dir& dir) {
    const fs::path in = dir.path() / "table.csv";
    std::ofstream(in, std::ios::binary) << table;
    const char* script =
        "import csv, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f, strict=True):\n"
        "        print('\\x1f'.join(row))\n";
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines_of(python(script, {in.string()}, dir.path()))) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            fields.push_back(line.substr(from, at - from));
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

TEST(ExportCsv, PythonReadsBackTheRecordsWritten) {
    scratch_dir boards;
    std::vector<day> many;
    for (int i = 0; i < 1000; ++i) {
        day d;
        d.date = iso_of("01/01/26").empty() ? "" : "01/01/26";
        d.calls = uint16_t(i);
        d.uk = i * 1000;
        many.push_back(d);
    }
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::vector<day> days;  // the records the table holds
    };
    const std::vector<day> sampled = sample_days(), hostile = hostile_days();
    const row cases[] = {
        {"the sample", sample, {}, sampled},
        {"its newest two", sample, {"--days", "2"}, {sampled.end() - 2, sampled.end()}},
        {"more days than there are", sample, {"--days=100"}, sampled},
        {"unreadable dates, host text and figures at their limits",
         history_board(boards.path() / "hostile", hostile), {}, hostile},
        {"the newest three of them", boards.path() / "hostile", {"--days", "3"}, {hostile.end() - 3, hostile.end()}},
        {"an empty history", history_board(boards.path() / "empty", {}), {}, {}},
        {"a record left half written", history_board(boards.path() / "half", {sampled.begin(), sampled.begin() + 3}, 20),
         {}, {sampled.begin(), sampled.begin() + 3}},
        {"only half a record", history_board(boards.path() / "only-half", {}, 44), {}, {}},
        {"a thousand days, more than one block", history_board(boards.path() / "many", many), {}, many},
        {"their newest 257", boards.path() / "many", {"--days", "257"}, {many.end() - 257, many.end()}},
    };
    const std::vector<std::string> header = {"iso_date", "record_date", "calls", "new_users", "email", "feedback",
                                             "posts", "uploads", "upload_kb", "downloads", "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("csv");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        // RFC 4180: every line ends in CR LF, and no other line end stands anywhere.
        EXPECT_EQ(count_of(r.out, "\r\n"), c.days.size() + 1) << c.what;
        EXPECT_EQ(count_of(r.out, "\n"), c.days.size() + 1) << c.what;
        EXPECT_EQ(count_of(r.out, "\r"), c.days.size() + 1) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << c.what;
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\r' && b != '\n') << c.what << ": control byte " << int(b);
        const auto rows = read_csv(r.out, dir);
        ASSERT_EQ(rows.size(), c.days.size() + 1) << c.what;
        EXPECT_EQ(rows[0], header) << c.what;
        for (std::size_t i = 0; i < c.days.size(); ++i)
            EXPECT_EQ(rows[i + 1], csv_row_of(c.days[i])) << c.what << ": row " << i + 1;
    }
}

// Where the table goes in pieces, a file is still replaced whole at once: its old content stays
// until the last piece is written, and a full disk leaves it as it was, with no temporary file.
TEST(ExportCsv, ALargeTableStillReplacesItsFileWholeAtOnce) {
    scratch_dir dir;
    std::vector<day> days;
    for (int i = 0; i < 11000; ++i) days.push_back({"12/21/26", uint16_t(i % 500), uint16_t(i % 7)});
    const fs::path board = history_board(dir.path() / "board", days);
    const fs::path table = dir.path() / "out/history.csv";
    fs::create_directories(table.parent_path());
    std::ofstream(table) << "old";
    fs::permissions(table, fs::perms(0640));
    const command_result r = export_run({"-C", board.string(), "csv", table.string()}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_EQ(read_file(table), export_run({"-C", board.string(), "csv"}, "/").out);
    EXPECT_GT(fs::file_size(table), std::size_t(2 * 65536)) << "more than the pieces it is written in";
    EXPECT_EQ((fs::status(table).permissions() & fs::perms::all), fs::perms(0640));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(table.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"history.csv"});
    // A file system that fills up after some of the pieces were written: the old table stays
    // whole, and the pieces written go with the temporary file.
    if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare is missing";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    const command_result full = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs -o size=256k none \"$1\" || exit 99; echo old >\"$2\"; "
         "\"$3\" -C \"$4\" csv \"$2\"; echo \"[status $?]\"; ls -A \"$1\"; cat \"$2\"",
         "sh", small.string(), (small / "history.csv").string(), exporter.string(), board.string()},
        "/");
    if (exit_code(full.status) == 99) GTEST_SKIP() << "no mount in a private namespace here: " << full.err;
    EXPECT_EQ(full.out, "[status 1]\nhistory.csv\nold\n");
    EXPECT_EQ(full.err, cat("statscreen-export: cannot write ", small, "/history.csv: No space left on device\n"));
}

// A history of 3 GiB, all holes but its last records: with --days 365 the table and the chart
// read the screen's eight records and those 365, each once, and nothing else of the file.
TEST(ExportHistory, ThreeGibibytesWithDaysReadOnlyThoseRecords) {
    ASSERT_EQ(std::system("command -v strace >/dev/null 2>&1"), 0) << "strace (scripts/test-packages)";
    scratch_dir dir;
    const fs::path board = history_board(dir.path() / "board", {});
    const fs::path h = board / "bbs/data/HISTORY.DAT";
    std::vector<day> last;
    for (int i = 0; i < 400; ++i) {
        char date[9];
        std::snprintf(date, sizeof date, "%02d/%02d/26", 1 + i / 31 % 12, 1 + i % 28);
        last.push_back({date, uint16_t(i), uint16_t(i % 5)});
    }
    const std::vector<uint8_t> tail = history_bytes(last);
    const long long size = (3LL << 30) / 45 * 45;
    {
        const int fd = open(h.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - long(tail.size())), long(tail.size()));
        close(fd);
    }
    const long long records = size / 45;
    for (const char* format : {"csv", "svg"}) {
        const fs::path trace = dir.path() / "trace";
        // (The leak checker of a sanitizer build can't work under strace.)
        const command_result r = run_command(
            {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-e",
             "trace=openat,read,pread64,readv,preadv,lseek,close", "-o", trace.string(), exporter.string(), "-C",
             board.string(), "--days", "365", format},
            "/");
        ASSERT_EQ(exit_code(r.status), 0) << format << ": " << r.err;
        // Every byte read from HISTORY.DAT, and where from.
        long long bytes = 0, at = -1, first_row_at = -1;
        int fd = -1, opens = 0;
        for (const std::string& line : lines_of(read_file(trace))) {
            const std::size_t eq = line.rfind(" = ");
            if (eq == std::string::npos) continue;
            const long long result = std::atoll(line.c_str() + eq + 3);
            const int call_fd = std::atoi(line.c_str() + line.find('(') + 1);
            if (line.rfind("openat(", 0) == 0 && line.find("HISTORY.DAT") != std::string::npos && result >= 0) {
                fd = int(result);
                ++opens;
            } else if (fd >= 0 && call_fd == fd) {
                if (line.rfind("lseek(", 0) == 0) {
                    at = result;
                    if (line.find("SEEK_SET") != std::string::npos && first_row_at < 0 && opens == 2) first_row_at = result;
                } else if (line.rfind("read(", 0) == 0) {
                    bytes += result;
                    at += result;
                } else if (line.rfind("close(", 0) == 0) {
                    fd = -1;
                } else {
                    ADD_FAILURE() << format << ": HISTORY.DAT read otherwise: " << line;
                }
            }
        }
        EXPECT_EQ(opens, 2) << format << ": the screen's reading, then the history's";
        EXPECT_EQ(bytes, (8 + 365) * 45LL) << format;
        EXPECT_EQ(first_row_at, (records - 365) * 45) << format;
        EXPECT_EQ(at, size) << format << ": the last byte read is the file's last";
        if (std::strcmp(format, "csv") == 0) {
            const auto rows = lines_of(r.out);
            ASSERT_EQ(rows.size(), 366u);
            EXPECT_EQ(rows[1], cat(iso_of(last[35].date), ",", last[35].date, ",35,0,0,0,0,0,0,0,0,0\r"));
        }
    }
}

// A history whose every bar the chart's picture can be checked by: 20 days, some of each figure
// 0, the calls' scale 0 to 200, the uploads' and the downloads' 0 to 20.
std::vector<day> chart_days() {
    std::vector<day> days;
    for (int i = 0; i < 20; ++i) {
        day d;
        char date[9];
        std::snprintf(date, sizeof date, "12/%02d/26", i + 1);
        d.date = date;
        d.calls = uint16_t(i % 4 == 0 ? 0 : 10 * i);
        d.uploads = uint16_t(i % 3 == 0 ? 0 : i);
        d.downloads = uint16_t(i % 5 == 0 ? 0 : 20 - i);
        days.push_back(d);
    }
    return days;
}

// The chart as Python's XML parser reads it: "root", "title", each text element's "text" and
// each path's fill and count of shapes ("path FILL N").
std::vector<std::string> read_svg(const std::string& svg, const scratch_dir& dir) {
    const fs::path in = dir.path() / "chart.svg";
    std::ofstream(in, std::ios::binary) << svg;
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print('root', root.tag, root.get('width'), root.get('height'), root.get('viewBox'))\n"
        "for e in root.iter():\n"
        "    if e.tag == ns + 'title': print('title', e.text)\n"
        "    if e.tag == ns + 'text': print('text', e.text)\n"
        "    if e.tag == ns + 'path' and e.get('fill') not in (None, 'none'):\n"
        "        print('path', e.get('fill'), e.get('d').count('M'))\n"
        "    if e.tag == ns + 'polyline': print('line', len(e.get('points').split()))\n";
    return lines_of(python(script, {in.string()}, dir.path()));
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ExportSvg, EveryHistoryGivesAWellFormedChart) {
    scratch_dir boards;
    std::vector<day> year, long_one;
    for (int i = 0; i < 400; ++i) year.push_back({"06/15/25", uint16_t(1 + i % 50), 0, 0, 0, 0, 0, uint16_t(i % 9)});
    for (int i = 0; i < 11000; ++i) long_one.push_back({"06/15/95", uint16_t(1 + i % 50), 0, 0, 0, 0, 0, 3, 4});
    const fs::path hostile = history_board(boards.path() / "hostile", hostile_days());
    change_config(hostile, [](renegade_data& r) { set_text(r.bbsname, "<b>Evil</b> & \"Co\" \x1b[2J"); });
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::string title;           // the picture's title
        int calls_bars, upload_bars;  // the shapes of the calls' and the uploads' bars
        int line_points;             // the 7-day average's points
    };
    const row cases[] = {
        {"the sample", sample, {},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-11-28 to 2026-12-21", 24, 24, 18},
        {"its newest 7", sample, {"--days", "7"},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-12-15 to 2026-12-21", 7, 7, 1},
        {"its newest 6: no average yet", sample, {"--days=6"},
         "The Rusty Modem BBS: calls, uploads and downloads a day, 2026-12-16 to 2026-12-21", 6, 6, 0},
        {"a year of 400 days, the last 365 by default", history_board(boards.path() / "year", year), {},
         "calls, uploads and downloads a day, 2025-06-15 to 2025-06-15", 365, 324, 359},
        {"thirty years: a bar for each run of days", history_board(boards.path() / "long", long_one), {"--days", "11000"},
         "calls, uploads and downloads a day, 1995-06-15 to 1995-06-15", 720, 720, 720},
        {"hostile text, limits and dates that are none", hostile, {},
         "<b>Evil</b> & \"Co\" \u2190[2J: calls, uploads and downloads a day, 2026-12-01 to 2079-12-31", 9, 8, 4},
        {"an empty history", history_board(boards.path() / "empty", {}), {}, "calls, uploads and downloads a day", 0, 0, 0},
        {"a record left half written", history_board(boards.path() / "half", {}, 30), {},
         "calls, uploads and downloads a day", 0, 0, 0},
    };
    for (const row& c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("svg");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << c.what;
        const std::vector<std::string> svg = read_svg(r.out, dir);
        ASSERT_FALSE(svg.empty()) << c.what << ": not well-formed";
        EXPECT_EQ(svg[0], "root {http://www.w3.org/2000/svg}svg 800 476 0 0 800 476") << c.what;
        EXPECT_TRUE(has_line(svg, "title " + c.title)) << c.what << ": " << svg[1];
        EXPECT_EQ(has_line(svg, "text HISTORY.DAT holds no days"), c.calls_bars == 0 && c.upload_bars == 0) << c.what;
        // The bars: the calls' (white), the uploads' (light green), each day that has some.
        EXPECT_TRUE(has_line(svg, "path #FFFFFF " + std::to_string(c.calls_bars))) << c.what;
        EXPECT_TRUE(has_line(svg, "path #55FF55 " + std::to_string(c.upload_bars))) << c.what;
        if (c.line_points > 0) {
            EXPECT_TRUE(has_line(svg, "line " + std::to_string(c.line_points))) << c.what;
        }
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\n') << c.what << ": control byte " << int(b);
    }
}

// Each pixel column given of a picture, top to bottom, as a letter a pixel: w white, g light
// green, y yellow, f the frames' light blue, b the blue behind, . anything else (text's edges).
std::vector<std::string> pixel_columns(const fs::path& png, const std::vector<int>& xs, const scratch_dir& dir) {
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "names = {(255,255,255): 'w', (85,255,85): 'g', (255,255,85): 'y', (85,85,255): 'f', (0,0,170): 'b'}\n"
        "print(im.size[0], im.size[1])\n"
        "for x in sys.argv[2:]:\n"
        "    print(''.join(names.get(im.getpixel((int(x), y)), '.') for y in range(im.size[1])))\n";
    std::vector<std::string> args = {png.string()};
    for (int x : xs) args.push_back(std::to_string(x));
    return lines_of(python(script, args, dir.path()));
}

// The picture of chart_days() as rsvg-convert and as Chromium draw it: in every bar's middle
// column, the bar from the panel's 0 up to its value, in its colour, and nothing where the day
// has none; between bars, no bar; the 7-day average's line where its value is.
TEST(ExportSvg, BothRenderersDrawTheBarsWhereTheDaysAre) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null 2>&1"), 0) << "rsvg-convert (librsvg2-bin)";
    scratch_dir dir;
    const std::vector<day> days = chart_days();
    const fs::path board = history_board(dir.path() / "board", days);
    const fs::path svg = dir.path() / "chart.svg";
    ASSERT_EQ(exit_code(export_run({"-C", board.string(), "svg", svg.string()}, "/").status), 0);
    const fs::path by_rsvg = artifacts / "chart-rsvg.png", by_chromium = artifacts / "chart-chromium.png";
    ASSERT_EQ(exit_code(run_command({"/usr/bin/env", "rsvg-convert", "-o", by_rsvg.string(), svg.string()}, dir.path()).status), 0);
    std::string flags = " --headless --disable-gpu --no-first-run --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";
    std::system((browser() + flags + " --window-size=800,476 --screenshot='" + by_chromium.string() + "' 'file://" +
                 svg.string() + "' >/dev/null 2>&1").c_str());
    // The drawing's geometry: the plot from column 64, 720 wide, a bar each 36 columns; each
    // panel's rows and the top of its scale.
    struct panel {
        const char* what;
        int top, bottom, scale;
        char colour;
        std::function<int(const day&)> value;
    };
    const panel panels[] = {
        {"calls", 48, 248, 200, 'w', [](const day& d) { return int(d.calls); }},
        {"uploads", 278, 348, 20, 'g', [](const day& d) { return int(d.uploads); }},
        {"downloads", 378, 448, 20, 'w', [](const day& d) { return int(d.downloads); }},
    };
    std::vector<int> xs;
    for (int i = 0; i < 20; ++i) xs.push_back(64 + 36 * i + 18);  // the bar's middle, where its point of the line is
    for (int i = 0; i < 20; ++i) xs.push_back(64 + 36 * i + 35);  // the gap after it
    for (const fs::path& png : {by_rsvg, by_chromium}) {
        const std::string who = png.filename().string();
        const std::vector<std::string> columns = pixel_columns(png, xs, dir);
        ASSERT_EQ(columns.size(), 41u) << who;
        EXPECT_EQ(columns[0], "800 476") << who;
        for (const panel& p : panels)
            for (int i = 0; i < 20; ++i) {
                const std::string& middle = columns[std::size_t(1 + i)];
                const std::string& gap = columns[std::size_t(21 + i)];
                const int v = p.value(days[std::size_t(i)]);
                const double top = p.bottom - double(v) * (p.bottom - p.top) / p.scale;
                // The bar's colour fills its column from just below its top to the panel's 0, and
                // nothing of it stands above; a day of none has none.
                for (int y = p.top + 1; y < p.bottom; ++y) {
                    const double centre = y + 0.5;
                    if (std::abs(centre - top) < 1) continue;  // its edge, as each renderer rounds it
                    const bool bar = centre > top;
                    if (p.colour == 'w' && std::string(p.what) == "calls" && middle[std::size_t(y)] == 'y') continue;
                    ASSERT_EQ(middle[std::size_t(y)] == p.colour, bar)
                        << who << ": " << p.what << " of day " << i + 1 << " (" << v << ") at row " << y
                        << "; the column: " << middle.substr(std::size_t(p.top), std::size_t(p.bottom - p.top));
                    ASSERT_NE(gap[std::size_t(y)], p.colour) << who << ": a bar between days " << i + 1 << " and " << i + 2;
                }
            }
        // The 7-day average, from the seventh day on, where its value is (the line is 2 wide).
        int sum = 0;
        for (int i = 0; i < 20; ++i) {
            sum += days[std::size_t(i)].calls - (i >= 7 ? days[std::size_t(i - 7)].calls : 0);
            const std::string& middle = columns[std::size_t(1 + i)];
            const double y = 248 - sum / 7.0;
            bool found = false;
            for (int at = int(y) - 2; at <= int(y) + 2; ++at) found = found || middle[std::size_t(at)] == 'y';
            EXPECT_EQ(found, i >= 6) << who << ": the average of day " << i + 1 << " at row " << y;
        }
    }
}

// --- prom --------------------------------------------------------------------------------------

// The metrics as the Prometheus client's parser reads them: "family NAME TYPE HELP" and
// "sample NAME LABELS VALUE" lines, the labels as JSON.
std::vector<std::string> read_prom(const std::string& text, const scratch_dir& dir) {
    const fs::path in = dir.path() / "metrics.prom";
    std::ofstream(in, std::ios::binary) << text;
    const char* script =
        "import json, sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "sys.stdout.reconfigure(encoding='utf-8', newline='\\n')\n"
        "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
        "    print('family', f.name, f.type, f.documentation)\n"
        "    for s in f.samples:\n"
        "        v = int(s.value) if s.value == int(s.value) else s.value\n"
        "        print('sample', s.name, json.dumps(s.labels, ensure_ascii=False, sort_keys=True), v)\n";
    return lines_of(python(script, {in.string()}, dir.path()));
}

TEST(ExportProm, TheParserReadsEveryGaugeAsTheScreenShowsIt) {
    scratch_dir boards;
    const fs::path hostile = history_board(boards.path() / "hostile", hostile_days());
    change_config(hostile, [](renegade_data& r) { set_text(r.bbsname, "Back\\slash \"quoted\"\x1b[2J\n}"); });
    std::vector<day> undated = sample_days();
    undated.back().date = "12/32/26";
    struct row {
        const char* what;
        fs::path board;
        const char* label;  // the board label's value, as the parser reads it
    };
    const row cases[] = {
        {"the sample", sample, "The Rusty Modem BBS"},
        {"a name to escape, figures at their limits", hostile, "Back\\\\slash \\\"quoted\\\"\u2190[2J\u25d9}"},
        {"no history", history_board(boards.path() / "empty", {}), ""},
        {"a newest date that is none", history_board(boards.path() / "undated", undated), ""},
    };
    const char* names[] = {"calls", "new_users", "email", "posts", "uploads", "upload_kb", "downloads",
                           "download_kb", "errors"};
    for (const row& c : cases) {
        scratch_dir dir;
        const command_result r = export_run({"-C", c.board.string(), "prom"}, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        // The figures as the JSON document gives them, which the screen's own test holds to the
        // screen.
        std::map<std::string, std::string> json = read_json(export_run({"-C", c.board.string(), "json"}, "/").out, dir);
        std::map<std::string, std::string> want;  // gauge -> value, "" for none
        for (const char* n : names) {
            want[cat("statscreen_today_", n)] = json[cat("today.", n)].substr(2);
            want[cat("statscreen_week_", n)] = json[cat("week_total.", n)].substr(2);
            want[cat("statscreen_week_average_", n)] = json[cat("week_average.", n)].substr(2);
        }
        want["statscreen_users"] = json["totals.users"].substr(2);
        want["statscreen_days_online"] = json["totals.days_online"].substr(2);
        want["statscreen_total_calls"] = json["totals.calls"].substr(2);
        const std::string newest = json["days.0.iso_date"];
        want["statscreen_newest_day_timestamp_seconds"] =
            newest.rfind("s:", 0) == 0 ? std::to_string(unix_time_of(newest.substr(2))) : "";
        const std::string label = "{\"board\": \"" + (c.label[0] ? std::string(c.label) : glyphs_of("")) + "\"}";
        std::map<std::string, std::string> families, samples;
        for (const std::string& line : read_prom(r.out, dir)) {
            std::istringstream in(line);
            std::string kind, name;
            in >> kind >> name;
            std::string rest;
            std::getline(in, rest);
            if (kind == "family") {
                EXPECT_EQ(rest.rfind(" gauge ", 0), 0u) << c.what << ": " << line;
                EXPECT_GT(rest.size(), 20u) << c.what << ": a HELP of a few words: " << line;
                families[name] = rest;
            } else {
                const std::size_t value_at = rest.rfind(' ');
                EXPECT_EQ(rest.substr(1, value_at - 1), label) << c.what << ": " << name;
                samples[name] = rest.substr(value_at + 1);
            }
        }
        EXPECT_EQ(families.size(), want.size()) << c.what;
        for (const auto& [name, value] : want) {
            EXPECT_TRUE(families.count(name)) << c.what << ": no " << name;
            if (value.empty())
                EXPECT_FALSE(samples.count(name)) << c.what << ": " << name << " has a sample";
            else
                EXPECT_EQ(samples[name], value) << c.what << ": " << name;
        }
        // In the text, the label's escapes are the format's, and no byte is a control.
        for (unsigned char b : r.out) ASSERT_FALSE(b < 32 && b != '\n') << c.what << ": control byte " << int(b);
        if (c.board == hostile) {
            EXPECT_NE(r.out.find("{board=\"Back\\\\slash \\\"quoted\\\"\u2190[2J\u25d9}\"}"), std::string::npos) << r.out;
        }
    }
}

// --- JSON a bot can trust ------------------------------------------------------------------------

const fs::path schema = fs::path(SOURCE_DIR) / "docs/statscreen-1.schema.json";

// Each document checked against the schema: "valid", or why not.
std::vector<std::string> check_with_schema(const std::vector<std::string>& documents, const scratch_dir& dir) {
    std::vector<std::string> args = {schema.string()};
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const fs::path p = dir.path() / ("doc" + std::to_string(i) + ".json");
        std::ofstream(p, std::ios::binary) << documents[i];
        args.push_back(p.string());
    }
    const char* script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "check = jsonschema.Draft202012Validator(schema)\n"
        "for p in sys.argv[2:]:\n"
        "    errors = [e.message for e in check.iter_errors(json.load(open(p, encoding='utf-8')))]\n"
        "    print('; '.join(errors) if errors else 'valid')\n";
    return lines_of(python(script, args, dir.path()));
}

TEST(ExportJson, EveryDocumentMatchesTheInstalledSchema) {
    scratch_dir boards;
    const fs::path hostile = hostile_board(boards);
    const fs::path dates = history_board(boards.path() / "dates", hostile_days());
    change_config(dates, [](renegade_data& r) {
        day today;
        today.date = "\x1b[2J";
        today.calls = 40000;
        today.uk = INT32_MIN;
        r.todayhist = make_hist(today);
        r.numusers = -32768;
        r.totalcalls = INT32_MIN;
        set_text(r.sysopname, "\"Sys\\op\"\x07");
    });
    write_file(dates / "bbs/data/LASTON.DAT", {});
    std::vector<std::string> documents;
    for (const auto& [board, args] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
             {sample, {}}, {sample, {"--hide-sysop", "-x", "Zed Beeblecode"}}, {hostile, {}}, {dates, {}},
             {history_board(boards.path() / "empty", {}), {}}}) {
        std::vector<std::string> a = {"-C", board.string()};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back("json");
        const command_result r = export_run(a, "/");
        ASSERT_EQ(exit_code(r.status), 0) << board << ": " << r.err;
        documents.push_back(r.out);
    }
    scratch_dir dir;
    for (const std::string& verdict : check_with_schema(documents, dir)) EXPECT_EQ(verdict, "valid");
    // The schema is no formality: a document that breaks it, in each way a bot would trip on, is
    // refused.
    const std::string good = documents[0];
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string d = good;
        const std::size_t at = d.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? d : d.replace(at, from.size(), to);
    };
    const std::vector<std::string> broken = {
        changed("\"iso_date\": \"2026-12-21\"", "\"iso_date\": \"12/21/26\""),
        changed("\"wasnew\": false", "\"wasnew\": 0"),
        changed("\"sysop\": \"Ada Pointer\",", ""),
        changed("\"format\": \"statscreen-1\"", "\"format\": \"statscreen-2\""),
        changed("\"calls\": 31", "\"calls\": 40000"),
        changed("\"timeon\": \"21:12\"", "\"timeon\": \"\\u001b[2J\""),
        changed("\"made\": \"", "\"colour\": 1, \"made\": \""),
        changed("{\"date\": \"12/20/26\", ", "{"),
    };
    const std::vector<std::string> verdicts = check_with_schema(broken, dir);
    ASSERT_EQ(verdicts.size(), broken.size());
    for (std::size_t i = 0; i < broken.size(); ++i) EXPECT_NE(verdicts[i], "valid") << broken[i];
}

// Each day gives its record's own date, in ISO 8601 beside the text, apart from the date the
// screen shows beside its figures; each caller the time of the call and whether they were new.
TEST(ExportJson, EachDayCarriesItsOwnRecordsDate) {
    scratch_dir dir;
    std::vector<day> days = hostile_days();
    days.resize(9);  // the eight newest: 12/01/26 to 02/29/01
    const fs::path board = history_board(dir.path() / "board", days);
    write_file(board / "bbs/data/LASTON.DAT",
               laston_bytes({{7, "New One", "Here", "2400", "23:59", true}, {6, "Old One", "There", "9600", "\x1b[2J", false}}));
    change_config(board, [](renegade_data& r) {
        set_text(r.sysopname, "The \"Sysop\"");
        day today;
        today.date = "02/30/26";
        r.todayhist = make_hist(today);
    });
    const command_result r = export_run({"-C", board.string(), "json"}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    std::map<std::string, std::string> v = read_json(r.out, dir);
    EXPECT_EQ(v["sysop"], "s:The \"Sysop\"");
    EXPECT_EQ(v["today.record_date"], "s:02/30/26");
    EXPECT_EQ(v["today.iso_date"], "null");
    ASSERT_EQ(v["days#"], "7");
    for (int k = 0; k < 7; ++k) {
        const day& own = days[days.size() - 1 - std::size_t(k)];
        const day& older = days[days.size() - 2 - std::size_t(k)];
        const std::string p = "days." + std::to_string(k);
        EXPECT_EQ(v[p + ".record_date"], "s:" + glyphs_of(own.date)) << p;
        EXPECT_EQ(v[p + ".iso_date"], iso_of(own.date).empty() ? "null" : "s:" + iso_of(own.date)) << p;
        EXPECT_EQ(v[p + ".date"], "s:" + glyphs_of(older.date)) << p << ": the screen's date";
        EXPECT_EQ(v[p + ".calls"], "n:" + std::to_string(int16_t(own.calls))) << p;
    }
    EXPECT_EQ(v["callers.0.timeon"], "s:23:59");
    EXPECT_EQ(v["callers.0.wasnew"], "bool:True");
    EXPECT_EQ(v["callers.1.timeon"], "s:\u2190[2J");
    EXPECT_EQ(v["callers.1.wasnew"], "bool:False");
}

// --- asc, and the bulletins' SAUCE title ---------------------------------------------------------

// The ASCII bulletin has no escape sequence at all: only code page 437 codes from 32 up, CR LF
// between rows, the end-of-file byte and the record; a terminal that wraps either way shows the
// screen's every glyph in its place, never scrolled.
TEST(ExportAsc, TheBulletinIsTheScreensGlyphsWithoutAnEscapeSequence) {
    scratch_dir dir;
    const fs::path hostile = hostile_board(dir);
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        int rows;
    };
    const row cases[] = {
        {"the sample", sample, {}, 25},
        {"24 rows", sample, {"--rows", "24"}, 24},
        {"a caller's controls", hostile, {}, 25},
        {"a title of 80, filling its row", sample, {"-t", std::string(80, 'T')}, 25},
        {"the sysop's choices", sample, {"--hide-sysop", "-x", "zed beeblecode", "--title-board", "--rows=24"}, 24},
    };
    for (const row& c : cases) {
        std::vector<std::string> args = {"-C", c.board.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("asc");
        const command_result r = export_run(args, "/");
        ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
        ASSERT_GT(r.out.size(), sauce_size + 1) << c.what;
        const std::string data = r.out.substr(0, r.out.size() - sauce_size - 1);
        EXPECT_EQ(r.out[data.size()], '\x1a') << c.what;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto b = uint8_t(data[i]);
            if (b == '\r') {
                ASSERT_EQ(data[i + 1], '\n') << c.what << " at " << i;
                ++i;
                continue;
            }
            ASSERT_FALSE(b < 32 || b == 127) << c.what << ": control byte " << int(b) << " at " << i;
        }
        // No row ends in a blank: its trailing ones are left out.
        EXPECT_EQ(data.find(" \r\n"), std::string::npos) << c.what;
        EXPECT_EQ(data.find("\xff\r\n"), std::string::npos) << c.what;
        const std::string sauce = r.out.substr(r.out.size() - sauce_size);
        EXPECT_EQ(sauce.substr(0, 7), "SAUCE00") << c.what;
        EXPECT_EQ(sauce[94], 1) << c.what << ": character data";
        EXPECT_EQ(sauce[95], 0) << c.what << ": ASCII";
        EXPECT_EQ(uint8_t(sauce[96]) | uint8_t(sauce[97]) << 8, 80) << c.what;
        EXPECT_EQ(uint8_t(sauce[98]) | uint8_t(sauce[99]) << 8, c.rows) << c.what;
        // The screen drawn with the same choices, row by row as the bulletin's rows.
        std::vector<std::string> hidden;
        bool sysop = false;
        screen_choices choices;
        std::vector<const char*> names;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "-x") hidden.push_back(c.args[++i]);
            if (c.args[i] == "--hide-sysop") sysop = true;
            if (c.args[i] == "--title-board") choices.title = heading::board_name;
            if (c.args[i] == "-t") {
                choices.title = heading::text;
                choices.title_text = c.args[i + 1].c_str();
            }
        }
        for (const std::string& h : hidden) names.push_back(h.c_str());
        choices.hidden = {names, sysop};
        ASSERT_EQ(draw_expected(c.board, choices), nullptr);
        const int first = 25 - c.rows;  // the row of the screen that the bulletin's first is
        for (bool at_once : {true, false}) {
            dos_ansi reader(at_once);
            reader.feed(r.out);
            EXPECT_EQ(reader.scrolls(), 0) << c.what << (at_once ? ": wrapping at once" : ": deferred");
            for (int y = 1; y <= c.rows; ++y)
                for (int x = 1; x <= 80; ++x) {
                    if (x == 80 && y == c.rows) continue;  // never written: it would scroll
                    const uint8_t want = uint8_t(ans_byte(expected_screen().cells[first + y - 1][x - 1].ch));
                    const uint8_t shown = reader.cell(x, y).ch;
                    const bool blank = want == ' ' || want == 255;
                    ASSERT_TRUE(shown == want || (blank && (shown == ' ' || shown == 255)))
                        << c.what << (at_once ? ", at once" : ", deferred") << ": cell (" << x << ", " << y
                        << ") holds " << int(shown) << ", not " << int(want);
                    ASSERT_EQ(reader.cell(x, y).attr, 7) << c.what << ": a colour at " << x << ", " << y;
                }
        }
    }
}

// Every code in every column, rows that fill all 80 columns beside empty rows and rows that end
// in blanks of a colour: each glyph arrives in its place on a terminal that wraps either way,
// never scrolled, and the colours change nothing (a row's trailing blanks are left out whatever
// their colour).
TEST(ExportAsc, EveryCodeArrivesInItsPlaceWhateverItsColours) {
    console::screen s{};
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            const int i = r * 80 + c;
            uint8_t code = uint8_t(i % 256);
            if (r % 3 == 1) code = c % 2 ? ' ' : 255;   // a row of blanks only
            if (r % 3 == 2 && c >= 40) code = c % 2 ? ' ' : 255;  // ending in blanks
            s.cells[r][c] = {code, uint8_t(0x10 + (i % 7) * 0x10 + i % 16)};
        }
    std::vector<char> out(ans_buffer_size);
    for (const int first_row : {1, 2}) {
        const std::size_t n = encode_asc(s, "20261223", "Every code", out.data(), first_row);
        const std::string asc(out.data(), n);
        const std::string data = asc.substr(0, asc.find('\x1a'));
        // Colours are no part of it: the same cells in light grey on black give the same bytes.
        console::screen grey = s;
        for (auto& row : grey.cells)
            for (auto& cell : row) cell.attr = 7;
        std::vector<char> plain(ans_buffer_size);
        EXPECT_EQ(std::string(plain.data(), encode_asc(grey, "20261223", "Every code", plain.data(), first_row)), asc)
            << "the colours changed the ASCII bulletin";
        for (bool at_once : {true, false}) {
            dos_ansi reader(at_once);
            reader.feed(asc);
            EXPECT_EQ(reader.scrolls(), 0) << (at_once ? "wrapping at once" : "deferred");
            for (int y = 1; y <= 26 - first_row; ++y)
                for (int x = 1; x <= 80; ++x) {
                    if (x == 80 && y == 26 - first_row) continue;  // never written: it would scroll
                    const uint8_t want = uint8_t(ans_byte(s.cells[first_row - 2 + y][x - 1].ch));
                    const uint8_t shown = reader.cell(x, y).ch;
                    const bool blank = want == ' ' || want == 255;
                    ASSERT_TRUE(shown == want || (blank && (shown == ' ' || shown == 255)))
                        << (at_once ? "at once" : "deferred") << ", from row " << first_row << ": cell (" << x
                        << ", " << y << ") holds " << int(shown) << ", not " << int(want);
                }
        }
    }
}

// ansilove reads the ASCII bulletin by its SAUCE record as 80 columns of the screen's glyphs: its
// picture is that of the same glyphs placed one by one in the default colours.
TEST(ExportAsc, AnsiloveRendersTheScreensGlyphs) {
    scratch_dir dir;
    const command_result r = export_run({"asc"}, sample);
    ASSERT_EQ(exit_code(r.status), 0);
    draw_expected(sample);
    std::string naive = "\x1b[0m\x1b[2J";
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x == 80 && y == 25) continue;
            char seq[24];
            std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", y, x);
            naive += seq;
            naive += ans_byte(at(x, y).ch);
        }
    naive += r.out.substr(r.out.find('\x1a'));
    std::ofstream(dir.path() / "ours.asc", std::ios::binary) << r.out;
    std::ofstream(dir.path() / "naive.ans", std::ios::binary) << naive;
    for (const auto& [in, png] : {std::pair{"ours.asc", "ours.png"}, std::pair{"naive.ans", "naive.png"}}) {
        const std::string cmd = "ansilove -q -S -o '" + (dir.path() / png).string() + "' '" +
                                (dir.path() / in).string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string ours = read_file(dir.path() / "ours.png"), theirs = read_file(dir.path() / "naive.png");
    ASSERT_GT(ours.size(), 24u);
    auto be32 = [&](std::size_t at) {
        return uint32_t(uint8_t(ours[at])) << 24 | uint8_t(ours[at + 1]) << 16 | uint8_t(ours[at + 2]) << 8 |
               uint8_t(ours[at + 3]);
    };
    EXPECT_EQ(be32(16), 80u * 9);  // the record's 9-pixel letters, 80 columns
    EXPECT_EQ(be32(20), 25u * 16 * 135 / 100);
    EXPECT_TRUE(ours == theirs) << "ansilove draws the ASCII bulletin differently from its glyphs one by one";
    fs::copy_file(dir.path() / "ours.png", artifacts / "bulletin-ascii.png", fs::copy_options::overwrite_existing);
}

// A bulletin's SAUCE title is the screen's heading, as the screen shows it, cut to 35
// characters; the program's own heading is its name. With --rows 24 the heading, left off the
// screen, is still there.
TEST(ExportAns, TheSauceTitleIsTheScreensHeading) {
    scratch_dir dir;
    const fs::path board = dir.path() / "board";
    fs::copy(sample, board, fs::copy_options::recursive);
    change_config(board, [](renegade_data& r) {
        set_text(r.bbsname, "The \x1b[2JRusty\x07Modem BBS of the Forty-Character Names");
    });
    struct row {
        const char* what;
        fs::path board;
        std::vector<std::string> args;
        std::string title;  // 35 bytes
    };
    auto padded = [](std::string s) { return s + std::string(35 - s.size(), ' '); };
    const row cases[] = {
        {"the program's own", sample, {}, padded("StatScreen")},
        {"the board's name", sample, {"--title-board"}, padded("The Rusty Modem BBS")},
        {"without the title row", sample, {"--title-board", "--rows", "24"}, padded("The Rusty Modem BBS")},
        {"a text of the sysop's", sample, {"-t", "Caf\xc3\xa9 Rusty \xe2\x80\x94 this week"}, padded("Caf\x82 Rusty ? this week")},
        {"a text cut to 35", sample, {"-t", "0123456789012345678901234567890123456789"},
         "01234567890123456789012345678901234"},
        {"the last heading given", sample, {"-t", "Mine", "--title-board", "-t", "Last"}, padded("Last")},
        {"a name with controls, cut", board, {"--title-board", "--rows=24"}, "The ?[2JRusty?Modem BBS of the Fort"},
        {"an empty text", sample, {"-t", ""}, padded("")},
    };
    for (const row& c : cases)
        for (const char* format : {"ans", "asc"}) {
            std::vector<std::string> args = {"-C", c.board.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(format);
            const command_result r = export_run(args, "/");
            ASSERT_EQ(exit_code(r.status), 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.out.substr(r.out.size() - sauce_size + 7, 35), c.title) << c.what << " (" << format << ")";
        }
}

// --- The page's chart, its refreshing, its widths ------------------------------------------------

// A board whose history is 400 days, 01/01/25 on, each day's calls its number in the year less
// one (1 at least).
fs::path year_board(const fs::path& dir) {
    std::vector<day> days;
    const std::chrono::sys_days first = std::chrono::year(2025) / 1 / 1;
    for (int i = 0; i < 400; ++i) {
        const std::chrono::year_month_day ymd{first + std::chrono::days(i)};
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/%02d", unsigned(ymd.month()), unsigned(ymd.day()), int(ymd.year()) % 100);
        days.push_back({date, uint16_t(1 + i % 365), uint16_t(i % 3), 0, 0, 0, 0, uint16_t(i % 4), uint16_t(i % 5)});
    }
    return history_board(dir, days);
}

// The page's chart is the svg format's picture of the same days (90 by default), as an element
// of the page, after the screen.
TEST(ExportPage, TheChartOfTheLastNinetyDaysStandsBelowTheScreen) {
    scratch_dir dir;
    const fs::path board = year_board(dir.path() / "board");
    for (const auto& [args, days] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "90"}, {{"--days", "30"}, "30"}, {{"--days=400"}, "400"}}) {
        std::vector<std::string> page_args = {"-C", board.string()}, svg_args = page_args;
        page_args.insert(page_args.end(), args.begin(), args.end());
        page_args.push_back("html");
        svg_args.insert(svg_args.end(), {"--days", days, "svg"});
        const command_result page = export_run(page_args, "/"), svg = export_run(svg_args, "/");
        ASSERT_EQ(exit_code(page.status), 0) << page.err;
        ASSERT_EQ(exit_code(svg.status), 0) << svg.err;
        // The standalone picture's element, less what the page gives it: its namespace and size.
        std::string element = svg.out.substr(svg.out.find("<svg"));
        const std::string standalone = " xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"476\"";
        ASSERT_NE(element.find(standalone), std::string::npos);
        element.erase(element.find(standalone), standalone.size());
        const std::size_t pre_end = page.out.find("</pre>\n"), at = page.out.find("<svg");
        EXPECT_LT(pre_end, at) << days;
        EXPECT_EQ(page.out.substr(pre_end, at - pre_end), "</pre>\n<div class=\"chart\">\n") << days;
        EXPECT_EQ(page.out.substr(at, element.size()), element) << days;
        EXPECT_EQ(page.out.substr(at + element.size()), "</div>\n</body>\n</html>\n") << days;
        EXPECT_EQ(page.out.find("<script"), std::string::npos);
        EXPECT_EQ(page.out.find("http"), std::string::npos) << "no outside resource";
        scratch_dir check;
        EXPECT_TRUE(has_line(read_svg(svg.out, check), "path #FFFFFF " + days)) << days << " days, one bar each";
    }
}

// A page refreshes itself where it is kept written: while followed, every 10 seconds, or as often
// as --refresh says; otherwise never.
TEST_F(ExportFiles, ThePageRefreshesItselfWhereItIsKeptWritten) {
    const fs::path page = dir.path() / "www/stats.html";
    auto refresh_of = [](const std::string& html) -> std::string {
        const std::size_t head_end = html.find("</head>");
        const std::regex meta("<meta http-equiv=\"refresh\" content=\"([0-9]+)\">\n");
        std::smatch m;
        const std::string head = html.substr(0, head_end);
        if (!std::regex_search(head, m, meta)) return html.find("refresh") == std::string::npos ? "none" : "elsewhere";
        return m[1];
    };
    struct row {
        std::vector<std::string> args;
        bool follow;
        const char* refresh;
    };
    const row cases[] = {
        {{}, false, "none"},
        {{"--refresh", "600"}, false, "600"},
        {{}, true, "10"},
        {{"--refresh=60"}, true, "60"},
    };
    for (const row& c : cases) {
        fs::remove(page);
        std::vector<std::string> args = {"-C", board().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"html", page.string()});
        if (!c.follow) {
            ASSERT_EQ(exit_code(export_run(args, "/").status), 0);
        } else {
            args.insert(args.begin(), {exporter.string(), "-f"});
            background follower(args, "/", dir.path() / "err");
            ASSERT_TRUE(eventually([&] { return fs::exists(page); }));
            follower.signal(SIGTERM);
            EXPECT_EQ(exit_code(follower.wait_exit()), 0);
        }
        EXPECT_EQ(refresh_of(read_file(page)), c.refresh) << (c.follow ? "-f " : "") << (c.args.empty() ? "" : c.args[0]);
    }
}

// What a browser makes of a page at a width: its measures, taken by a script added to a copy of
// it (the page itself has none): the text's size, the widths the screen and the chart take and
// show, the page's own, and the size of the chart's letters as they show.
std::map<std::string, double> page_measures(const fs::path& page, int width, const fs::path& screenshot,
                                            const scratch_dir& dir) {
    const fs::path probe = dir.path() / "probe.html";
    std::string html = read_file(page);
    html.replace(html.find("</body>"), 7,
                 "<script>addEventListener('load', () => { const pre = document.querySelector('pre');"
                 " const chart = document.querySelector('.chart');"
                 " const label = document.querySelector('svg text').getBoundingClientRect();"
                 " const p = document.createElement('p'); p.id = 'probe';"
                 " p.textContent = ['font', parseFloat(getComputedStyle(pre).fontSize), 'pre_scroll', pre.scrollWidth,"
                 " 'pre_shown', pre.clientWidth, 'chart_scroll', chart.scrollWidth, 'chart_shown', chart.clientWidth,"
                 " 'page', document.documentElement.scrollWidth, 'window', innerWidth, 'label', label.height].join(' ');"
                 " document.body.appendChild(p); });</script></body>");
    std::ofstream(probe) << html;
    std::string flags = " --headless --disable-gpu --no-first-run --user-data-dir='" + (dir.path() / "profile").string() + "'";
    if (geteuid() == 0) flags += " --no-sandbox";
    const std::string size = " --window-size=" + std::to_string(width) + ",1200";
    const fs::path dom = dir.path() / "probe-dom.html";
    std::system((browser() + flags + size + " --dump-dom 'file://" + probe.string() + "' >'" + dom.string() +
                 "' 2>/dev/null").c_str());
    std::system((browser() + flags + size + " --screenshot='" + screenshot.string() + "' 'file://" + page.string() +
                 "' >/dev/null 2>&1").c_str());
    std::map<std::string, double> m;
    const std::string text = read_file(dom);
    const std::size_t at = text.find("<p id=\"probe\">");
    if (at == std::string::npos) return m;
    std::istringstream in(text.substr(at + 14, text.find('<', at + 14) - at - 14));
    for (std::string name; in >> name;) in >> m[name];
    return m;
}

// On a phone 390 pixels wide the screen's text keeps a legible 12 pixels, and the screen and the
// chart scroll sideways in their own boxes, the page no wider than the phone; on a desktop the
// text is 16 pixels and nothing scrolls.
TEST(ExportHtml, ThePageIsLegibleOnAPhoneAndOnADesktop) {
    ASSERT_NE(browser(), "") << "no headless browser: scripts/setup installs chromium-headless-shell";
    scratch_dir dir;
    const fs::path page = dir.path() / "stats.html";
    ASSERT_EQ(exit_code(export_run({"-C", year_board(dir.path() / "board").string(), "html", page.string()}, "/").status), 0);
    const std::map<std::string, double> phone = page_measures(page, 390, artifacts / "page-phone.png", dir);
    ASSERT_FALSE(phone.empty()) << "the browser ran no measure";
    EXPECT_EQ(phone.at("window"), 390);
    EXPECT_GE(phone.at("font"), 12) << "the text on a phone";
    EXPECT_EQ(phone.at("page"), 390) << "the page is wider than the phone";
    EXPECT_GT(phone.at("pre_scroll"), phone.at("pre_shown")) << "the screen scrolls sideways";
    EXPECT_GE(phone.at("pre_scroll"), 80 * 12 * 0.55) << "80 columns at 12 pixels";
    EXPECT_GT(phone.at("chart_scroll"), phone.at("chart_shown")) << "the chart scrolls sideways";
    EXPECT_GE(phone.at("label"), 11) << "the chart's letters on a phone";
    const std::map<std::string, double> desktop = page_measures(page, 1280, artifacts / "page-desktop.png", dir);
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.at("font"), 16);
    EXPECT_EQ(desktop.at("page"), desktop.at("window"));
    EXPECT_EQ(desktop.at("pre_scroll"), desktop.at("pre_shown")) << "nothing to scroll on a desktop";
    EXPECT_EQ(desktop.at("chart_scroll"), desktop.at("chart_shown"));
    EXPECT_GE(desktop.at("label"), 14);
}

// Followed, the history's table (written in pieces), its chart and the metrics are written again
// when a day is added, each whole, as a single export of the board as it is then.
TEST_F(ExportFiles, FollowingKeepsTheHistoryAndTheMetricsCurrent) {
    const fs::path history = board() / "rg/data/HISTORY.DAT";
    std::vector<day> days;
    for (int i = 0; i < 3000; ++i) days.push_back({"01/01/20", uint16_t(i % 70)});
    write_file(history, history_bytes(days));
    std::vector<std::unique_ptr<background>> followers;
    const char* formats[] = {"csv", "svg", "prom"};
    for (const char* f : formats)
        followers.push_back(std::make_unique<background>(
            follow_args(board(), {f, (dir.path() / "www" / cat("out.", f)).string()}), "/", dir.path() / cat(f, ".err")));
    auto current = [&] {
        for (const char* f : formats)
            if (read_file(dir.path() / "www" / cat("out.", f)) != export_run({"-C", board().string(), f}, "/").out)
                return false;
        return true;
    };
    EXPECT_TRUE(eventually(current));
    append_day(board(), make_hist({"12/22/26", 99, 9}));
    EXPECT_TRUE(eventually(current)) << "a day appended";
    EXPECT_NE(read_file(dir.path() / "www/out.csv").find("\r\n2026-12-22,12/22/26,99,9,"), std::string::npos);
    for (auto& f : followers) {
        f->signal(SIGTERM);
        EXPECT_EQ(exit_code(f->wait_exit()), 0);
        EXPECT_EQ(f->err(), "");
    }
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"out.csv", "out.prom", "out.svg"}));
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
