// The companions' messages and --check lines, run through both programs: where each file was
// looked for, which of the lookup's rules found it, and never a control byte to the terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cli/where.h"
#include "testing/e2e_support.h"
#include "testing/export_run.h"

namespace {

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

}  // namespace
