// statscreen-export: its command line, its files, and each format read back by a reader nobody
// here wrote: libvterm for terminals, ansilove for ANSI bulletins, a headless browser for pages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "export/ans.h"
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
        {{}, 2, nullptr, "statscreen-export: no format given: ans, html, utf8 or json (see --help)\n"},
        {{"pdf"}, 2, nullptr, "statscreen-export: unknown format 'pdf': ans, html, utf8 or json (see --help)\n"},
        {{"-q", "ans"}, 2, nullptr, "statscreen-export: unknown option '-q' (see --help)\n"},
        {{"--colour", "ans"}, 2, nullptr, "statscreen-export: unknown option '--colour' (see --help)\n"},
        {{"ans", "-C"}, 2, nullptr, "statscreen-export: -C needs a directory (see --help)\n"},
        {{"ans", "a", "b"}, 2, nullptr, "statscreen-export: one OUTPUT at most, not also 'b' (see --help)\n"},
        {{"--", "-C"}, 2, nullptr, "statscreen-export: unknown format '-C': ans, html, utf8 or json (see --help)\n"},
        // The sysop's choices.
        {{"-x", "ans"}, 2, nullptr, "statscreen-export: no format given: ans, html, utf8 or json (see --help)\n"},
        {{"ans", "-x"}, 2, nullptr, "statscreen-export: -x needs a name (see --help)\n"},
        {{"ans", "--hide"}, 2, nullptr, "statscreen-export: --hide needs a name (see --help)\n"},
        {{"ans", "-x", std::string(130, 'n')}, 2, nullptr,
         "statscreen-export: '" + std::string(130, 'n') + "' is longer than a caller's name can be (see --help)\n"},
        {{"ans", "-t"}, 2, nullptr, "statscreen-export: -t needs a text (see --help)\n"},
        {{"--rows", "30", "ans"}, 2, nullptr, "statscreen-export: --rows takes 24 or 25, not '30' (see --help)\n"},
        {{"ans", "--rows"}, 2, nullptr, "statscreen-export: --rows needs a number of rows, 24 or 25 (see --help)\n"},
        {{"--rows=24", "html"}, 2, nullptr, "statscreen-export: --rows 24 is for ans and utf8, not html (see --help)\n"},
        {{"--rows=24", "json"}, 2, nullptr, "statscreen-export: --rows 24 is for ans and utf8, not json (see --help)\n"},
        {{"--rows=25", "-C", sample.string(), "html"}, 0, "<!DOCTYPE html>", ""},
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
        const char* name;
        int existing_mode;  // -1: no file yet
        mode_t umask_value;
        int mode_after;
    };
    const row cases[] = {{"kept.ans", 0600, 022, 0600}, {"shared.ans", 0664, 077, 0664},
                         {"new.ans", -1, 022, 0644},    {"private.ans", -1, 027, 0640}};
    for (const row& c : cases) {
        const fs::path out = dir.path() / "www" / c.name;
        if (c.existing_mode >= 0) {
            std::ofstream(out) << "old bulletin";
            chmod(out.c_str(), mode_t(c.existing_mode));
        }
        const mode_t old_umask = umask(c.umask_value);
        const command_result r = export_run({"ans", out.string()}, board());
        umask(old_umask);
        EXPECT_EQ(exit_code(r.status), 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "");
        // The same bulletin as on standard output but for its SAUCE date, which is today's.
        EXPECT_EQ(read_file(out), expected) << c.name;
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.mode_after) << c.name;
    }
    // Nothing but the outputs: no temporary file left behind.
    EXPECT_EQ(names_in(dir.path() / "www"),
              (std::vector<std::string>{"kept.ans", "new.ans", "private.ans", "shared.ans"}));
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

TEST_F(ExportFiles, AnOutputThatCantBeWrittenIsSaidSo) {
    const command_result r = export_run({"ans", "/nonexistent-dir/out.ans"}, board());
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err, "statscreen-export: cannot write /nonexistent-dir/out.ans: No such file or "
                     "directory\n");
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

}  // namespace
