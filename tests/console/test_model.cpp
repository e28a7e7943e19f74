// The console model's output rules: where text goes, what control bytes do, and the colours.
#include <gtest/gtest.h>

#include <cstdio>

#include "console/console.h"
#include "testing/support.h"

using namespace console;

namespace {

// Checks the console model by calling its output functions and then reading back the cells, the
// cursor and the current attribute. The model is global state shared by all the tests, so SetUp
// resets it before each one, and the tests that loop over a table of texts reset it again for each
// row. Columns and rows count from 1, on a screen of 80 by 25. A typical test places the cursor,
// writes, and then compares both what was stored and where the cursor ended.
class Model : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

TEST_F(Model, StartsBlankInLightGreyAndClearsInTheCurrentAttribute) {
    EXPECT_TRUE(cursor_is(1, 1, 7));
    EXPECT_TRUE(blank(1, 25, 80, 7));
    textattr(0x1E);
    gotoxy(10, 10);
    cputs("x");
    // The attribute set above must survive the clear: it fills the cells, and it is still current
    // once the cursor is home.
    clrscr();
    EXPECT_TRUE(cursor_is(1, 1, 0x1E));
    for (int y = 1; y <= 25; ++y) EXPECT_TRUE(blank(1, y, 80, 0x1E));
}

TEST_F(Model, TextWrapsAfterColumn80AndScrollsBelowRow25) {
    gotoxy(80, 24);
    textattr(31);
    // Filling column 80 of row 24 wraps at once to column 1 of row 25, without scrolling yet.
    cputs("A");
    EXPECT_TRUE(cursor_is(1, 25, 31));
    gotoxy(1, 1);
    cputs("top");
    gotoxy(1, 2);
    cputs("second");
    gotoxy(80, 25);
    textattr(0x47);
    cputs("Z");  // the bottom-right cell: the whole screen moves up one row
    // "second" was on row 2, so finding it on row 1 shows a move of exactly one row, with "top"
    // gone. The new bottom row takes the attribute current at the scroll, 0x47, not the one of the
    // rows above.
    EXPECT_TRUE(cells_are(1, 1, "second", 31));
    EXPECT_TRUE(cells_are(80, 24, "Z", 0x47));
    EXPECT_TRUE(blank(1, 25, 80, 0x47));
    EXPECT_TRUE(cursor_is(1, 25, 0x47));
}

TEST_F(Model, ControlBytesMoveTheCursorAndFillNoCell) {
    struct row {
        const char* text;
        int x, y;
        const char* shown;  // row 5 from column 1
    };
    // The bell literal is split because a hex escape takes every hex digit that follows, so
    // "\x07c" would be one character. Backspace moves without erasing: after "ab" the cursor goes
    // from column 3 to 2, and c then replaces b.
    const row cases[] = {
        {"ab\x07" "c", 4, 5, "abc "},     // bell
        {"ab\x08" "c", 3, 5, "ac  "},     // back one column
        {"\x08\x08x", 2, 5, "x   "},      // not past column 1
        {"ab\rc", 2, 5, "cb  "},          // to column 1
        {"ab\nc", 4, 6, "ab  "},          // one row down, same column
    };
    for (const row& c : cases) {
        reset();
        gotoxy(1, 5);
        cputs(c.text);
        EXPECT_TRUE(cursor_is(c.x, c.y, 7)) << c.text;
        EXPECT_EQ(text_at(1, 5, 4), c.shown) << c.text;
    }
    reset();
    gotoxy(7, 25);
    cputs("\n");  // a line feed on row 25 scrolls
    EXPECT_TRUE(cursor_is(7, 25, 7));
}

TEST_F(Model, GotoxyOutsideTheScreenIsIgnored) {
    // One step past each edge, then both coordinates wrong at once.
    const int bad[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}};
    gotoxy(10, 3);
    cputs("ab");
    for (const auto& p : bad) {
        gotoxy(p[0], p[1]);
        EXPECT_TRUE(cursor_is(12, 3, 7)) << p[0] << "," << p[1];
    }
    cputs("c");
    // The last argument of text_at is a column, not a length: 10 to 12 is three cells.
    EXPECT_EQ(text_at(10, 3, 12), "abc");
}

TEST_F(Model, ColourCallsChangeOnlyTheirBits) {
    textattr(0xFF);
    textcolor(0);
    textbackground(1);
    // textcolor(0) takes 0xFF to 0x70, clearing bit 7 along with bits 0-3; textbackground(1) then
    // makes it 0x10.
    EXPECT_EQ(con.attr, 16);  // whatever came before
    textattr(0x80 | 0x40 | 0x05);
    textcolor(0x8A);
    // The colour's own bit 7 is kept and the background's 0x40 stays: 0xC5 becomes 0xCA.
    EXPECT_EQ(con.attr, 0x8A | 0x40);
    textbackground(0xFB);  // only bits 0-2 count
    EXPECT_EQ(con.attr, 0x8A | 0x30);
    textattr(0x1FF);  // low 8 bits
    EXPECT_EQ(con.attr, 0xFF);
}

TEST_F(Model, CprintfFormatsAndWritesACodeZeroCell) {
    gotoxy(1, 1);
    // %c keeps the low 8 bits: 321 - 256 = 65, the letter A.
    cprintf("%d|%02d|%c", -42, 5, 321);
    EXPECT_EQ(text_at(1, 1, 8), "-42|05|A");
    // A zero byte must fill a cell and advance the cursor, not end the text.
    cprintf("%c", 0);
    EXPECT_EQ(at(9, 1).ch, 0);
    EXPECT_TRUE(cursor_is(10, 1, 7));
}

// cprintf writes what the C library's formatting writes, for the formats the toolkit uses and
// for others it passes on.
TEST_F(Model, CprintfWritesWhatPrintfWrites) {
    struct row {
        const char* format;
        long a, b, c;
    };
    const row cases[] = {
        {"%d", 0, 0, 0},           {"%d", -1, 0, 0},          {"%d", 2147483647, 0, 0},
        {"%d", INT32_MIN, 0, 0},   {"%02d", 5, 0, 0},         {"%02d", -5, 0, 0},
        {"%03d", -5, 0, 0},        {"%02d", 123, 0, 0},       {"%5d", -42, 0, 0},
        {"%c", 'x', 0, 0},         {"%3c", 'y', 0, 0},        {"%c%c", 196, 321, 0},
        {"Date: %d/%d/%d", 3, 5, 1992},                        {"Time: %02d:%02d:%02d", 6, 21, 50},
        {"100%% of %d", 7, 0, 0},  {" ", 0, 0, 0},            {"plain text", 0, 0, 0},
        {"%-4d|", 12, 0, 0},       {"%+d", 3, 0, 0},          {"%x", 255, 0, 0},
        {"%ld", -2147483648L, 0, 0}, {"%05d", -42, 0, 0},       {"%i|%3i", -7, 8, 0},
        {"%012d", INT32_MIN, 0, 0}, {"%1d%%", 10, 0, 0},        {"%d%c%d", 1, '%', 2},
        {"%08c|", 'z', 0, 0},
    };
    for (const row& c : cases) {
        reset();
        gotoxy(1, 3);
        char want[64];
        int n;
        const std::string f = c.format;
        // %ld needs a long argument, while the other formats read int, so it has a call of its
        // own.
        if (f == "%ld") {
            cprintf("%ld", c.a);
            n = std::snprintf(want, sizeof want, "%ld", c.a);
        } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
            // All three values are passed whatever the format uses; surplus arguments are ignored.
            cprintf(c.format, int(c.a), int(c.b), int(c.c));
            n = std::snprintf(want, sizeof want, c.format, int(c.a), int(c.b), int(c.c));
#pragma GCC diagnostic pop
        }
        // n leaves out the terminating zero. It is the full length even if want were too small, so
        // a new row must format to fewer than 64 characters. The cast matters where char is
        // signed: 196 would compare as -60.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(at(1 + i, 3).ch, uint8_t(want[i])) << c.format << " at " << i;
        // Catches characters written beyond the expected text, which the loop doesn't look at.
        EXPECT_TRUE(cursor_is(1 + n, 3, 7)) << c.format;
    }
}

}  // namespace
