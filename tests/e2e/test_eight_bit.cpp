// The programs on terminals whose locale's codeset is not UTF-8, end to end: on pseudo-terminals,
// read through libvterm in its 8-bit mode, where the bytes 0x80-0x9F are controls.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iconv.h>

#include "testing/e2e_support.h"
#include "testing/eight_bit_support.h"
#include "testing/command.h"

namespace {

const fs::path watcher = STATSCREEN_WATCH_BIN;

// A command line that runs cmd with only the locale variables given (VAR=value ...).
std::string in_locale(const std::string& env, const std::string& cmd) {
    return cat("env -u LC_ALL -u LC_CTYPE -u LANG -u LC_MESSAGES ", env, " ", cmd);
}

// The callers' texts of the board's first caller: code 190, whose UTF-8 form ends in the byte
// that an 8-bit terminal takes as ESC [, then the rest of a sequence that would confine all
// later output to rows 5 to 10; letters and signs that Latin-1 has, and two it lacks, of which
// the line-drawing set has the first.
const std::string hostile_name = "\xBE" "5;10r";
const std::string latin_city = "Caf\x82 \xAB \x9C";  // é ½ £
const std::string greek_baud = "\xE3\xE0";           // π α

class EightBit : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(sample, board(), fs::copy_options::recursive);
        add_first_caller();
    }
    fs::path board() const { return dir.path() / "board"; }

    void add_first_caller() {
        const fs::path laston = board() / "rg/data/LASTON.DAT";
        const std::string old = read_file(laston);
        std::vector<uint8_t> bytes = laston_bytes({{51877, hostile_name, latin_city, greek_baud}});
        bytes.insert(bytes.end(), old.begin(), old.end());
        write_file(laston, bytes);
    }

    // Every cell of the screen as a terminal in codeset shows it (glyph_at, 1-based), its
    // colours as term shows them.
    void expect_shown_in(const char* codeset, const std::function<char32_t(int, int)>& glyph_at,
                         const vt& term) {
        draw_expected(board());
        const std::array<char32_t, 256> shown = eight_bit_glyphs(codeset);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                const console::cell& m = at(x, y);
                ASSERT_EQ(utf8(std::u32string(1, as_drawn(glyph_at(x, y)))),
                          utf8(std::u32string(1, shown[m.ch])))
                    << "cell (" << x << ", " << y << "), code " << int(m.ch);
                vt_cell c = term.cell(x, y);
                c.ch = glyph(m.ch);
                ASSERT_TRUE(shows(c, m)) << "colours of cell (" << x << ", " << y << ")";
            }
    }

    scratch_dir dir;
};

// The codeset of LC_ALL, else LC_CTYPE, else LANG, decides (one set but empty counts as not
// set); without any, or with a locale that isn't there, it is the C locale's ASCII. A locale is
// looked for where LOCPATH says, then where the system keeps them, by its name as given or with
// its codeset as the C library writes it; a modifier it lacks is dropped.
TEST_F(EightBit, TheLocaleDecidesBetweenUtf8AndEightBit) {
    const fs::path locales = dir.path() / "locales", empty = dir.path() / "no-locales";
    fs::create_directories(locales);
    fs::create_directories(empty);
    const command_result made = run_command(
        {"/usr/bin/localedef", "-i", "en_US", "-f", "UTF-8", (locales / "en_US.UTF-8").string()}, dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << "localedef (package locales): " << made.err;
    fs::copy(locales / "en_US.UTF-8", locales / "en_GB.utf8");  // in the C library's spelling
    struct row {
        std::string env;
        bool utf8;
    };
    const std::string here = cat("LOCPATH='", locales, "' "), nowhere = cat("LOCPATH='", empty, "' ");
    const row cases[] = {
        {"LC_ALL=C", false},
        {"LC_ALL=POSIX", false},
        {"", false},
        {"LANG=C.UTF-8", true},
        {"LC_ALL=C.UTF-8 LANG=C", true},
        {"LANG=C.UTF-8 LC_CTYPE=C", false},
        {"LANG=C LC_CTYPE=C.UTF-8", true},
        {"LC_ALL=xx_NOWHERE.UTF-8", false},
        {"LANG=C.utf8", true},
        {"LANG=C.UTF8", true},
        {"LANG=c.utf-8", false},  // the language's case counts
        {"LC_ALL=C.UTF-8@euro", true},
        {"LC_ALL= LC_CTYPE=C.UTF-8 LANG=C", true},
        {"LC_ALL= LC_CTYPE= LANG=C.UTF-8", true},
        {here + "LC_ALL=en_US.UTF-8", true},
        {here + "LC_ALL=en_GB.UTF-8", true},
        {here + "LC_ALL=en_US.utf8", false},  // as given or as the library spells it: neither is there
        {here + "LC_ALL=en_US.UTF-8@euro", true},
        {nowhere + "LC_ALL=C.UTF-8", true},  // where LOCPATH says, then where the system keeps them
        {nowhere + "LC_ALL=en_US.UTF-8", false},
    };
    for (const row& c : cases) {
        pty_run run = pty_run::shell(in_locale(c.env, cat("'", program, "'")), board());
        ASSERT_TRUE(run.wait_painted()) << c.env;
        EXPECT_EQ(run.raw.find("\xe2\x94\x8c") != std::string::npos, c.utf8) << c.env << ": ┌ in UTF-8";
        EXPECT_EQ(run.raw.find("\x1b(0l") != std::string::npos, !c.utf8) << c.env << ": ┌ as a line";
        if (!c.utf8) {
            EXPECT_FALSE(has_byte_above_127(run.raw)) << c.env;
        }
        run.send(" ");
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << c.env;
        expect_terminal_restored(run);
    }
}

// In the C locale the screen arrives in ASCII and the line-drawing set; the caller's name is
// text, so after the run the shell's output scrolls the whole terminal as before.
TEST_F(EightBit, InTheCLocaleNothingACallerTypedActsOnTheTerminal) {
    pty_run run = pty_run::shell(
        cat(in_locale("LC_ALL=C", cat("'", program, "'")), "; echo '[status '$?']'; seq 1 30"),
        board());
    ASSERT_TRUE(run.wait_painted());
    vt8 term(25, 80);
    term.feed(run.raw);
    expect_shown_in("ANSI_X3.4-1968", [&](int x, int y) { return term.glyph(x, y); }, run.screen);
    EXPECT_EQ(utf8(term.text(35, 20, 40)), "┘5;10r");
    EXPECT_EQ(utf8(term.text(50, 20, 57)), "Caf? ? £");
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_FALSE(has_byte_above_127(run.raw));
    expect_terminal_restored(run);
    EXPECT_NE(run.raw.find("[status 0]"), std::string::npos);
    // The shell's lines scrolled the whole height: 30 on row 24, up to 7 on row 1.
    vt8 after(25, 80);
    after.feed(run.raw);
    for (int y = 1; y <= 24; ++y) {
        const std::string n = std::to_string(6 + y);
        EXPECT_EQ(utf8(after.text(1, y, 2)), n.size() == 1 ? n + " " : n) << "row " << y;
    }
}

// A Latin-1 locale: its own letters and signs in its own bytes, the frames and the signs it
// lacks from the line-drawing set, `?` for the rest, and never a byte 0x80-0x9F.
TEST_F(EightBit, ALatinOneLocaleGetsItsOwnLettersAndNoControlByte) {
    const fs::path locales = dir.path() / "locales";
    fs::create_directories(locales);
    const command_result made =
        run_command({"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1", (locales / "en_US.ISO-8859-1").string()}, dir.path());
    ASSERT_EQ(exit_code(made.status), 0) << "localedef (package locales): " << made.err;
    pty_run run = pty_run::shell(
        in_locale(cat("LOCPATH='", locales, "' LC_ALL=en_US.ISO-8859-1"), cat("'", program, "'")),
        board());
    ASSERT_TRUE(run.wait_painted());
    EXPECT_EQ(c1_bytes(run.raw), "");
    EXPECT_NE(run.raw.find("Caf\xE9 \xBD \xA3"), std::string::npos) << "é ½ £ in Latin-1";
    // A Latin-1 terminal reads each byte as its Latin-1 character.
    std::string as_utf8;
    for (char ch : run.raw) {
        const auto b = uint8_t(ch);
        if (b < 0x80) {
            as_utf8 += ch;
        } else {
            as_utf8 += char(0xC0 | (b >> 6));
            as_utf8 += char(0x80 | (b & 0x3F));
        }
    }
    vt term(25, 80);
    term.feed(as_utf8);
    expect_shown_in("ISO-8859-1", [&](int x, int y) { return term.cell(x, y).ch; }, term);
    EXPECT_EQ(utf8(term.text(50, 20, 57)), "Café ½ £");
    EXPECT_EQ(utf8(term.text(68, 20, 69)), "π?");
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
}

// The watch shares the backend: its paint and its repaints are 8-bit too.
TEST_F(EightBit, TheWatchRepaintsInTheSameCharacterSet) {
    fs::copy(sample / "rg/data/LASTON.DAT", board() / "rg/data/LASTON.DAT",
             fs::copy_options::overwrite_existing);
    pty_options o;
    o.rows = 26;
    o.args = {"-c", in_locale("LC_ALL=C", cat("'", watcher, "' -C '", board(), "'"))};
    pty_run run("/bin/sh", dir.path(), o);
    ASSERT_TRUE(run.wait_painted());
    add_first_caller();
    ASSERT_TRUE(run.wait_painted(2));
    run.read_for(100);
    vt8 term(26, 80);
    term.feed(run.raw);
    expect_shown_in("ANSI_X3.4-1968", [&](int x, int y) { return term.glyph(x, y); }, run.screen);
    EXPECT_EQ(utf8(term.text(1, 26, 8)), "Updated ");
    run.send("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    EXPECT_FALSE(has_byte_above_127(run.raw));
    expect_terminal_restored(run);
}

}  // namespace
