// The screen toolkit, cell by cell in the console model: what each operation writes, and the
// cursor and attribute it leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "screen/boxes.h"
#include "screen/my.h"
#include "testing/support.h"

using namespace console;

namespace {

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};


TEST_F(Toolkit, PuttxtWritesTextAsIsNeverAsAFormat) {
    puttxt(5, 3, 30, "50%d off %s");
    EXPECT_TRUE(cells_are(5, 3, "50%d off %s", 30));
    EXPECT_TRUE(cursor_is(16, 3, 30));
    puttxt(9, 9, 26, "");
    EXPECT_TRUE(cursor_is(9, 9, 26));
    EXPECT_TRUE(blank(1, 9, 80, 7));
    disp_str(31, "next");  // continues where the cursor stands, in its own colour
    EXPECT_TRUE(cells_are(9, 9, "next", 31));
    puttxt(1, 2, 15, "ab");
    disp_str(0x4E, "cd");
    EXPECT_TRUE(cells_are(1, 2, "ab", 15));
    EXPECT_TRUE(cells_are(3, 2, "cd", 0x4E));
    disp_str(16, "");
    EXPECT_TRUE(cursor_is(5, 2, 16));
}

TEST_F(Toolkit, PutnumWritesEveryFigureInFull) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"},           {-1, "-1"},         {32767, "32767"},
        {-32768, "-32768"}, {70000, "70000"},   {2147483647, "2147483647"},
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& [n, text] : cases) {
        reset();
        putnum(10, 4, 31, n);
        EXPECT_TRUE(cells_are(10, 4, text, 31)) << n;
        EXPECT_TRUE(cursor_is(10 + int(std::string(text).size()), 4, 31)) << n;
        EXPECT_TRUE(blank(10 + int(std::string(text).size()), 4, 80, 7));
    }
}

TEST_F(Toolkit, PositionsOutsideTheScreenWriteWhereTheCursorStands) {
    puttxt(3, 2, 7, "ab");
    puttxt(0, 5, 30, "cd");
    putnum(81, 1, 31, 9);
    h_line(5, 26, 2, 16, '-');
    EXPECT_TRUE(cells_are(3, 2, "ab", 7));
    EXPECT_TRUE(cells_are(5, 2, "cd", 30));
    EXPECT_TRUE(cells_are(7, 2, "9", 31));
    EXPECT_TRUE(cells_are(8, 2, "--", 16));
}

TEST_F(Toolkit, RunsOfOneCharacter) {
    h_line(3, 4, 75, 16, 196);
    EXPECT_TRUE(cells_are(3, 4, repeat(75, U'─'), 16));
    EXPECT_TRUE(cursor_is(78, 4, 16));
    EXPECT_TRUE(blank(78, 4, 80, 7));
    h_line(70, 6, 15, 31, 'x');  // past column 80 into the next row
    EXPECT_TRUE(cells_are(70, 6, repeat(11, 'x'), 31));
    EXPECT_TRUE(cells_are(1, 7, "xxxx", 31));
    gotoxy(40, 20);
    h_line(12, 9, 0, 26, 'y');
    EXPECT_TRUE(cursor_is(12, 9, 26));  // positioned and coloured, nothing written
    h_line(12, 10, -3, 25, 'y');
    EXPECT_TRUE(cursor_is(12, 10, 25));
    EXPECT_TRUE(blank(1, 9, 80, 7));
    EXPECT_TRUE(blank(1, 10, 80, 7));
}

TEST_F(Toolkit, VerticalRunsPositionEveryCell) {
    v_line(10, 3, 4, 30, 179);
    for (int y = 3; y <= 6; ++y) EXPECT_TRUE(cells_are(10, y, cp437_text(U"│"), 30)) << y;
    EXPECT_TRUE(cursor_is(11, 6, 30));
    reset();
    v_line(10, 24, 4, 31, 'v');  // rows below the screen: each lands behind the one before
    EXPECT_TRUE(cells_are(10, 24, "v", 31));
    EXPECT_TRUE(cells_are(10, 25, "vvv", 31));
    EXPECT_TRUE(cursor_is(13, 25, 31));
    reset();
    gotoxy(30, 8);
    v_line(5, 5, 0, 26, 'v');
    EXPECT_TRUE(cursor_is(30, 8, 26));  // unlike h_line: not moved
    v_line(5, 5, -2, 27, 'v');
    EXPECT_TRUE(cursor_is(30, 8, 27));
    EXPECT_TRUE(blank(1, 5, 80, 7));
}

TEST_F(Toolkit, PutCharTakesTheLowEightBits) {
    put_char(4, 4, 30, 321);
    put_char(5, 4, 31, 'A');
    EXPECT_TRUE(cells_are(4, 4, "A", 30));
    EXPECT_TRUE(cells_are(5, 4, "A", 31));
    EXPECT_TRUE(cursor_is(6, 4, 31));
    put_char(6, 4, 31, 0);
    EXPECT_EQ(at(6, 4).ch, 0);
    puttxt(1, 1, 7, "top");
    put_char(80, 25, 0x1F, '*');  // the bottom-right cell scrolls the screen
    EXPECT_TRUE(cells_are(80, 24, "*", 0x1F));
    EXPECT_TRUE(cells_are(4, 3, "A", 30));  // moved up with the rest
    EXPECT_TRUE(cells_are(5, 3, "A", 31));
    EXPECT_TRUE(blank(1, 1, 80, 7));
    EXPECT_TRUE(cursor_is(1, 25, 0x1F));
}

TEST_F(Toolkit, CenteredTextStartColumnsByLength) {
    const std::pair<int, int> cases[] = {{1, 39}, {2, 39}, {10, 35}, {11, 34}, {78, 1}};
    for (const auto& [len, col] : cases) {
        reset();
        centertxt(7, 30, repeat(len, 'c').c_str());
        EXPECT_TRUE(cells_are(col, 7, repeat(len, 'c'), 30)) << len;
        if (col > 1) {
            EXPECT_TRUE(blank(1, 7, col - 1, 7)) << len;  // nothing before the text
        }
    }
    reset();
    centertxt(7, 26, "");
    EXPECT_TRUE(cursor_is(40, 7, 26));
    EXPECT_TRUE(blank(1, 7, 80, 7));
    // Start columns 0 and -1 are off the screen: the text follows the previous output.
    for (int len : {79, 80, 81, 82}) {
        reset();
        puttxt(5, 3, 7, "ab");
        centertxt(10, 31, repeat(len, 'z').c_str());
        EXPECT_TRUE(cells_are(7, 3, repeat(74, 'z'), 31)) << len;
        EXPECT_TRUE(cells_are(1, 4, repeat(len - 74, 'z'), 31)) << len;
        EXPECT_TRUE(blank(1, 10, 80, 7)) << len;
    }
}

// Unfixed, the stamps show the system's clock in the local zone. (Before the next test fixes the
// clock for the rest of its process.)
TEST_F(Toolkit, TheStampsShowTheSystemsClock) {
    auto today = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        return "Date: " + std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
               std::to_string(tm.tm_year + 1900);
    };
    const std::time_t before = std::time(nullptr);
    date_stamp(2, 2, 30);
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(cells_are(2, 2, today(before), 30) || cells_are(2, 2, today(after), 30));
}

TEST_F(Toolkit, DateAndTimeStamps) {
    struct row {
        date d;
        console::time t;
        const char* date_text;
        const char* time_text;
    };
    const row cases[] = {
        {{1992, 5, 3}, {21, 6, 0, 50}, "Date: 3/5/1992", "Time: 06:21:50"},
        {{1992, 31, 12}, {0, 0, 99, 5}, "Date: 12/31/1992", "Time: 00:00:05"},
        {{2026, 22, 12}, {59, 23, 0, 59}, "Date: 12/22/2026", "Time: 23:59:59"},
    };
    for (const row& c : cases) {
        reset();
        set_clock(c.d, c.t);
        date_stamp(2, 2, 30);
        EXPECT_TRUE(cells_are(2, 2, c.date_text, 30));
        EXPECT_TRUE(cursor_is(2 + int(std::string(c.date_text).size()), 2, 30));
        time_stamp(60, 3, 31);
        EXPECT_TRUE(cells_are(60, 3, c.time_text, 31));
        EXPECT_TRUE(cursor_is(74, 3, 31));
        EXPECT_EQ(my::today.da_year, c.d.da_year);
        EXPECT_EQ(my::now.ti_sec, c.t.ti_sec);
    }
}

// fancy_box's figure: every cell of the frame, its inside and its surroundings.
void expect_fancy_box(int x1, int y1, int x2, int y2) {
    const int num = x2 - x1;
    const std::string top = cp437_text(U"┌") + repeat(num, U'─');
    EXPECT_TRUE(cells_are(x1, y1, top, 16));
    EXPECT_TRUE(cells_are(x2 + 1, y1, cp437_text(U"┐"), 25));
    for (int r = y1 + 1; r < y2; ++r) {
        EXPECT_TRUE(cells_are(x1, r, cp437_text(U"│"), 16));
        EXPECT_TRUE(blank(x1 + 1, r, x2, 16));
        EXPECT_TRUE(cells_are(x2 + 1, r, cp437_text(U"│"), 25));
    }
    EXPECT_TRUE(cells_are(x1, y2, cp437_text(U"└"), 16));
    EXPECT_TRUE(cells_are(x1 + 1, y2, repeat(num, U'─') + cp437_text(U"┘"), 25));
}

TEST_F(Toolkit, FancyBoxesOfTheStatisticsScreen) {
    textattr(0x8F);  // a blinking attribute before makes no difference
    fancy_box(2, 2, 77, 16);
    expect_fancy_box(2, 2, 77, 16);
    EXPECT_TRUE(cursor_is(79, 16, 25));
    fancy_box(2, 17, 24, 25);
    fancy_box(26, 17, 77, 25);
    expect_fancy_box(2, 17, 24, 25);
    expect_fancy_box(26, 17, 77, 25);
    EXPECT_TRUE(cursor_is(79, 25, 25));
    for (int y = 2; y <= 25; ++y) {
        EXPECT_TRUE(blank(1, y, 1, 7)) << y;
        EXPECT_TRUE(blank(79, y, 80, 7)) << y;
    }
    EXPECT_TRUE(blank(1, 1, 80, 7));  // nothing scrolled
}

TEST_F(Toolkit, DegenerateFancyBoxes) {
    fancy_box(10, 3, 10, 6);  // two columns wide: corners and sides
    EXPECT_TRUE(cells_are(10, 3, cp437_text(U"┌"), 16));
    EXPECT_TRUE(cells_are(11, 3, cp437_text(U"┐"), 25));
    EXPECT_TRUE(cells_are(10, 4, cp437_text(U"│"), 16));
    EXPECT_TRUE(cells_are(11, 4, cp437_text(U"│"), 25));
    EXPECT_TRUE(cells_are(10, 6, cp437_text(U"└"), 16));
    EXPECT_TRUE(cells_are(11, 6, cp437_text(U"┘"), 25));
    reset();
    fancy_box(10, 3, 8, 4);  // x2 < x1: the same as x2 = x1, no side rows
    EXPECT_EQ(text_at(10, 3, 11), cp437_text(U"┌┐"));
    EXPECT_EQ(text_at(10, 4, 11), cp437_text(U"└┘"));
    EXPECT_TRUE(blank(12, 3, 80, 7));
    reset();
    fancy_box(5, 8, 9, 8);  // one row: the bottom drawn over the top
    EXPECT_TRUE(cells_are(5, 8, cp437_text(U"└"), 16));
    EXPECT_TRUE(cells_are(6, 8, repeat(4, U'─') + cp437_text(U"┘"), 25));
    reset();
    fancy_box(5, 8, 9, 6);  // y2 < y1: the bottom row above the top one
    EXPECT_TRUE(cells_are(5, 8, cp437_text(U"┌") + repeat(4, U'─'), 16));
    EXPECT_TRUE(cells_are(5, 6, cp437_text(U"└"), 16));
    EXPECT_TRUE(blank(1, 7, 80, 7));
}

TEST_F(Toolkit, MboxPlacesTitlesByTheRemainder) {
    struct row {
        const char* title;
        const char* edge;  // columns 1 to 11 of the top row, after the corner codes below
    };
    // 213 = '{' 205 = '=' 184 = '}' in these pictures.
    const row cases[] = {
        {"abc", "{===abc===}"},   // odd remainder: centred exactly
        {"abcd", "{===abcd==}"},  // even: the corner takes the last piece on the right
        {"", "{=========}"},      // an empty title: an unbroken double line
        {"123456789", "{123456789}"},   // fills the edge exactly
        {"1234567890", "{123456789}"},  // the corner replaces its last character
        {"123456789012", "{123456789}"},
    };
    for (const row& c : cases) {
        reset();
        mbox(1, 1, 11, 5, c.title, "", 0x1B, 0x1E, 0x1F);
        std::string want;
        for (const char* p = c.edge; *p; ++p)
            want += *p == '{' ? cp437_text(U"╒") : *p == '=' ? cp437_text(U"═") : *p == '}' ? cp437_text(U"╕") : std::string(1, *p);
        EXPECT_EQ(text_at(1, 1, 11), want) << c.title;
        const std::size_t len = std::string(c.title).size();
        if (len > 11) {  // the rest stays visible right of the box, in the title's colour
            EXPECT_TRUE(cells_are(12, 1, std::string(c.title).substr(10), 0x1E));
        }
        EXPECT_EQ(at(11, 1).attr, 0x1B);
        EXPECT_EQ(text_at(1, 5, 11), cp437_text(U"╘") + repeat(9, U'═') + cp437_text(U"╛"));
    }
}

TEST_F(Toolkit, MboxColoursAndInside) {
    puttxt(3, 3, 0x4F, "keep");
    mbox(1, 1, 11, 5, "Top", "End", 0x1B, 0x1E, 0x2F);
    EXPECT_TRUE(cells_are(1, 1, cp437_text(U"╒═══"), 0x1B));
    EXPECT_TRUE(cells_are(5, 1, "Top", 0x1E));
    EXPECT_TRUE(cells_are(8, 1, cp437_text(U"═══╕"), 0x1B));
    for (int r = 2; r <= 4; ++r) {
        EXPECT_TRUE(cells_are(1, r, cp437_text(U"│"), 0x1B));
        EXPECT_TRUE(cells_are(11, r, cp437_text(U"│"), 0x1B));
    }
    EXPECT_TRUE(cells_are(3, 3, "keep", 0x4F));  // the inside is left as it was
    EXPECT_TRUE(blank(2, 2, 10, 7));
    EXPECT_TRUE(cells_are(1, 5, cp437_text(U"╘═══"), 0x1B));
    EXPECT_TRUE(cells_are(5, 5, "End", 0x2F));
    EXPECT_TRUE(cells_are(8, 5, cp437_text(U"═══╛"), 0x1B));
    EXPECT_TRUE(cursor_is(12, 5, 0x1B));
}

TEST_F(Toolkit, DegenerateMboxes) {
    mbox(3, 2, 9, 2, "T", "B", 16, 17, 18);  // one row: the bottom edge over the top
    EXPECT_EQ(at(3, 2).ch, 212);
    EXPECT_EQ(at(9, 2).ch, 190);
    EXPECT_TRUE(cells_are(6, 2, "B", 18));
    reset();
    mbox(3, 2, 9, 3, "", "", 16, 16, 16);  // two rows: no sides
    EXPECT_EQ(text_at(3, 2, 9), cp437_text(U"╒") + repeat(5, U'═') + cp437_text(U"╕"));
    EXPECT_EQ(text_at(3, 3, 9), cp437_text(U"╘") + repeat(5, U'═') + cp437_text(U"╛"));
    reset();
    mbox(3, 6, 9, 4, "", "", 16, 16, 16);  // y2 < y1: the bottom edge above the top one
    EXPECT_EQ(at(3, 4).ch, 212);
    EXPECT_EQ(at(3, 6).ch, 213);
    EXPECT_TRUE(blank(1, 5, 80, 7));
    reset();
    mbox(5, 1, 5, 4, "ab", "c", 16, 30, 31);  // x2 = x1: right corners over the left ones
    EXPECT_EQ(at(5, 1).ch, 184);
    EXPECT_EQ(at(5, 2).ch, 179);
    EXPECT_EQ(at(5, 4).ch, 190);
    EXPECT_TRUE(cells_are(6, 1, "ab", 30));
    EXPECT_TRUE(cells_are(6, 4, "c", 31));
}

}  // namespace
