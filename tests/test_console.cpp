// The console model's output rules, the terminal encoder read back through an independent
// emulator, and the decoding of keys.
#include <gtest/gtest.h>

#include <cstring>

#include "console/console.h"
#include "console/encoder.h"
#include "console/keys.h"
#include "testing/own_sequences.h"
#include "support.h"
#include "testing/vt.h"

using namespace console;

namespace {

// The console is one global model, so each test starts by resetting it; otherwise cells, cursor
// and attribute would carry over from the test before.
class Model : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

// clrscr fills with the attribute in force, not with the default 7, and sends the cursor home
// without changing that attribute.
TEST_F(Model, StartsBlankInLightGreyAndClearsInTheCurrentAttribute) {
    EXPECT_TRUE(cursor_is(1, 1, 7));
    EXPECT_TRUE(blank(1, 25, 80, 7));
    textattr(0x1E);
    gotoxy(10, 10);
    cputs("x");
    clrscr();
    EXPECT_TRUE(cursor_is(1, 1, 0x1E));
    for (int y = 1; y <= 25; ++y) EXPECT_TRUE(blank(1, y, 80, 0x1E));
}

// Wrapping happens as soon as column 80 is filled, not when the next character arrives. From row
// 24 it just moves to row 25; from row 25 it scrolls.
TEST_F(Model, TextWrapsAfterColumn80AndScrollsBelowRow25) {
    gotoxy(80, 24);
    textattr(31);
    cputs("A");
    EXPECT_TRUE(cursor_is(1, 25, 31));
    gotoxy(1, 1);
    cputs("top");
    gotoxy(1, 2);
    cputs("second");
    gotoxy(80, 25);
    textattr(0x47);
    cputs("Z");  // the bottom-right cell: the whole screen moves up one row
    // Row 2 has become row 1 and "top" is gone. The new bottom row takes the attribute of the text
    // that caused the scroll, 0x47, while moved cells keep theirs.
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
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x07c" would be one character, not a bell and a c.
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
    // A line feed moves down without returning to column 1, so the column is still 7 after the
    // scroll.
    gotoxy(7, 25);
    cputs("\n");  // a line feed on row 25 scrolls
    EXPECT_TRUE(cursor_is(7, 25, 7));
}

// One bad coordinate voids the whole call, with no clamping: the cursor stays at column 12 behind
// "ab", and the "c" written afterwards lands there.
TEST_F(Model, GotoxyOutsideTheScreenIsIgnored) {
    const int bad[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}};
    gotoxy(10, 3);
    cputs("ab");
    for (const auto& p : bad) {
        gotoxy(p[0], p[1]);
        EXPECT_TRUE(cursor_is(12, 3, 7)) << p[0] << "," << p[1];
    }
    cputs("c");
    EXPECT_EQ(text_at(10, 3, 12), "abc");
}

// textcolor sets bits 0 to 3 and the blink bit 7; textbackground sets bits 4 to 6. From 0xFF,
// textcolor(0) leaves 0x70 and textbackground(1) then gives 0x10, which is 16.
TEST_F(Model, ColourCallsChangeOnlyTheirBits) {
    textattr(0xFF);
    textcolor(0);
    textbackground(1);
    EXPECT_EQ(con.attr, 16);  // whatever came before
    textattr(0x80 | 0x40 | 0x05);
    textcolor(0x8A);
    EXPECT_EQ(con.attr, 0x8A | 0x40);
    // 0xFB & 7 is 3, so the background becomes 0x30 and the blink bit set by textcolor survives.
    textbackground(0xFB);  // only bits 0-2 count
    EXPECT_EQ(con.attr, 0x8A | 0x30);
    textattr(0x1FF);  // low 8 bits
    EXPECT_EQ(con.attr, 0xFF);
}

TEST_F(Model, CprintfFormatsAndWritesACodeZeroCell) {
    gotoxy(1, 1);
    // %c keeps the low byte: 321 - 256 = 65, the letter A.
    cprintf("%d|%02d|%c", -42, 5, 321);
    EXPECT_EQ(text_at(1, 1, 8), "-42|05|A");
    // The zero byte has to be written as a cell, so the output's length must come from the
    // formatting and not from a search for the terminating NUL.
    cprintf("%c", 0);
    EXPECT_EQ(at(9, 1).ch, 0);
    EXPECT_TRUE(cursor_is(10, 1, 7));
}

// A model with every code and a spread of attributes, painted and read back by the emulator.
void fill_pattern() {
    // Cells are set directly, since cputs would act on codes such as 7 or 10 instead of storing
    // them. The cursor is left mid-screen, away from where painting ends, so the encoder has to
    // position it.
    reset();
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= cols; ++x) {
            // The 2000 cells run through all 256 codes at least seven times. The first cell of row
            // 2 has i = 80, hence code 80 and attribute (560 + 2) % 256 = 50.
            const int i = (y - 1) * cols + (x - 1);
            con.cells[y - 1][x - 1] = {uint8_t(i % 256), uint8_t((i * 7 + y) % 256)};
        }
    con.x = 33;
    con.y = 12;
}

TEST(Encoder, EveryCellArrivesAsItsGlyphInItsColours) {
    fill_pattern();
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 25, 80, out);
    // Checked before the output is read, because a larger count would make the string_view reach
    // past the buffer.
    ASSERT_LE(n, paint_buffer_size);
    vt term(25, 80);
    term.feed(std::string_view(out, n));
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            const vt_cell c = term.cell(x, y);
            ASSERT_EQ(c.ch, glyph(at(x, y).ch)) << x << "," << y;
            ASSERT_EQ(c.attr, at(x, y).attr) << x << "," << y;
            // Bright foregrounds have to arrive as colours of their own, not as bold, which a
            // terminal may show as a heavier font.
            ASSERT_FALSE(c.bold) << x << "," << y;
        }
    EXPECT_EQ(term.cursor_x(), 33);
    EXPECT_EQ(term.cursor_y(), 12);
    EXPECT_TRUE(term.cursor_visible());
}

TEST(Encoder, NoControlByteOutsideItsOwnSequences) {
    fill_pattern();
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 25, 80, out);
    std::string why;
    EXPECT_TRUE(only_own_sequences(std::string_view(out, n), &why)) << why;
}

// Each row is compared with the same row of the model, so a single scroll or a wrap at column 60
// would shift the text and fail. The cursor at (80, 25) has to be held to (60, 24).
TEST(Encoder, ASmallTerminalShowsWhatFitsWithoutScrolling) {
    fill_pattern();
    con.x = 80;
    con.y = 25;
    static char out[paint_buffer_size];
    const std::size_t n = encode_screen(con, 24, 60, out);
    vt term(24, 60);
    term.feed(std::string_view(out, n));
    for (int y = 1; y <= 24; ++y)
        ASSERT_EQ(term.text(1, y, 60), [&] {
            std::u32string s;
            for (int x = 1; x <= 60; ++x) s += glyph(at(x, y).ch);
            return s;
        }()) << "row " << y;
    EXPECT_EQ(term.cursor_x(), 60);  // kept within the terminal
    EXPECT_EQ(term.cursor_y(), 24);
}

TEST(Encoder, ColourChangesAreTheShortest) {
    struct row {
        int from;
        uint8_t to;
        const char* bytes;
    };
    // From -1, meaning no known colours, both are sent in full. DOS and ANSI number colours
    // differently: background 4 is red, sent as 41, and foreground 3 is cyan, sent as 36.
    const row cases[] = {
        {-1, 0x07, "\x1b[37;40m"}, {0x07, 0x07, ""},        {0x17, 0x1F, "\x1b[97m"},
        {0x1F, 0x10, "\x1b[30m"},  {0x10, 0x19, "\x1b[94m"}, {0x1E, 0x4E, "\x1b[41m"},
        {0x1E, 0x9E, "\x1b[5m"},   {0x9E, 0x1E, "\x1b[25m"}, {-1, 0x9C, "\x1b[91;44;5m"},
        {0x07, 0x63, "\x1b[36;43m"},
    };
    for (const row& c : cases) {
        char out[32];
        const std::size_t n = encode_colour(c.from, c.to, out);
        EXPECT_EQ(std::string(out, n), c.bytes) << c.from << " -> " << int(c.to);
    }
}

// Two codes mean an extended key, 0 and then its scan code. An unknown but complete sequence is
// consumed whole as one Escape, so its tail is not taken for typing; after "\x1bx" or a broken
// UTF-8 pair just one byte goes, and the next is decoded on its own.
TEST(Keys, SequencesBecomeDosCodes) {
    struct row {
        const char* bytes;
        int consumed, count, first, second;
    };
    const row cases[] = {
        {"a", 1, 1, 'a', 0},           {"\r", 1, 1, 13, 0},
        {"\x03", 1, 1, 3, 0},          {"\x7f", 1, 1, 8, 0},
        {"\x1b[A", 3, 2, 0, 72},       {"\x1b[B", 3, 2, 0, 80},
        {"\x1b[C", 3, 2, 0, 77},       {"\x1b[D", 3, 2, 0, 75},
        {"\x1bOA", 3, 2, 0, 72},       {"\x1b[1;5A", 6, 2, 0, 72},
        {"\x1b[H", 3, 2, 0, 71},       {"\x1b[4~", 4, 2, 0, 79},
        {"\x1b[5~", 4, 2, 0, 73},      {"\x1b[6~", 4, 2, 0, 81},
        {"\x1b[2~", 4, 2, 0, 82},      {"\x1b[3~", 4, 2, 0, 83},
        {"\x1bOP", 3, 2, 0, 59},       {"\x1b[15~", 5, 2, 0, 63},
        {"\x1b[24~", 5, 2, 0, 134},    {"\x1b[[A", 4, 2, 0, 59},
        {"\x1b[99~", 5, 1, 27, 0},     {"\x1b[?1;2c", 7, 1, 27, 0},
        {"\x1bx", 1, 1, 27, 0},        {"\xc3\xa9", 2, 1, 130, 0},  // é
        {"\xe2\x94\x80", 3, 1, 196, 0},  {"\xe2\x82\xac", 3, 1, '?', 0},  // euro: none
        {"\xff", 1, 1, '?', 0},        {"\xc3" "a", 1, 1, '?', 0},
    };
    for (const row& c : cases) {
        const std::string b = c.bytes;
        const key_result k =
            decode_key(reinterpret_cast<const unsigned char*>(b.data()), int(b.size()), false);
        EXPECT_EQ(k.consumed, c.consumed) << "bytes of case " << &c - cases;
        EXPECT_EQ(k.count, c.count) << "case " << &c - cases;
        EXPECT_EQ(k.code[0], c.first) << "case " << &c - cases;
        if (c.count == 2) {
            EXPECT_EQ(k.code[1], c.second) << "case " << &c - cases;
        }
    }
}

TEST(Keys, ACutShortSequenceWaitsUnlessSettled) {
    const char* partial[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xe2\x94"};
    for (const char* p : partial) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        const int n = int(std::strlen(p));
        // Consuming nothing tells the caller to keep the bytes and try again with more.
        EXPECT_EQ(decode_key(b, n, false).consumed, 0) << n;
        // Once settled, the fragment is used up as a single key, so a lone Escape press gets
        // through as 27 and no bytes are left waiting.
        const key_result k = decode_key(b, n, true);
        EXPECT_EQ(k.consumed, n);
        EXPECT_EQ(k.count, 1);
    }
    EXPECT_EQ(decode_key(reinterpret_cast<const unsigned char*>("\x1b"), 1, true).code[0], 27);
}

}  // namespace
