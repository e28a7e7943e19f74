// Code page 437: each code's glyph, held to the C library's own code page and to the pictures of
// the control codes.
#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <string>

#include "testing/vt.h"

namespace {

// The code page's glyphs checked against the C library's own code page 437 (for 32 to 126 and
// 128 to 254) and against the well-known pictures of the control codes, written out once here.
TEST(CodePage, EveryGlyphIsTheCodePagesOwn) {
    const std::u32string pictures = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
    ASSERT_EQ(pictures.size(), 32u);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(glyph(uint8_t(c)), pictures[std::size_t(c)]) << c;
    EXPECT_EQ(glyph(127), U'⌂');
    EXPECT_EQ(glyph(255), U'\u00A0');  // no-break space, shown blank
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    ASSERT_NE(cd, iconv_t(-1)) << "the C library has no CP437";
    for (int c = 32; c < 255; ++c) {
        if (c == 127) continue;
        char in = char(c), out[8];
        char* ip = &in;
        char* op = out;
        std::size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), std::size_t(-1)) << c;
        char32_t u;
        std::memcpy(&u, out, 4);
        EXPECT_EQ(glyph(uint8_t(c)), u) << "code " << c;
    }
    iconv_close(cd);
}


}  // namespace
