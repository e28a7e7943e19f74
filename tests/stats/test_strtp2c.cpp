// Host strings into screen text: colour codes removed, lengths and capacities respected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stats/strtp2c.h"

namespace {

// A host string of capacity N holding the given length byte and characters; the bytes after it
// in memory are 'X', so reading past the field would show.
template <std::size_t N>
struct field_then_more {
    host_string<N> s;
    uint8_t after[200];
};

template <std::size_t N>
std::string convert(uint8_t len, std::string chars) {
    field_then_more<N> f;
    std::memset(&f, 'X', sizeof f);
    f.s.len = len;
    std::memcpy(f.s.ch, chars.data(), chars.size() < N ? chars.size() : N);
    return strtp2c(f.s);
}

TEST(Strtp2c, ColourCodesAndLengths) {
    struct row {
        uint8_t len;
        std::string chars;
        std::string text;
    };
    const row cases[] = {
        {0, "ignored", ""},
        {200, "ignored", ""},            // 128 to 255: the empty text
        {128, "ignored", ""},
        {5, "^\x03Hi!", "Hi!"},          // caret and the 3 after it, then the text
        {4, "a^^b", "ab"},               // the first caret removes itself and the second
        {4, "A\x03" "1B", "AB"},
        {3, "ab^", "ab"},                // a caret in the last place drops only itself
        {3, "abcdef", "abc"},            // bytes past the length never count
        {3, std::string("a\0c", 3), "a"},  // a NUL is copied and ends the text
        {10, "0123456789", "0123456789"},
    };
    for (const row& c : cases) EXPECT_EQ(convert<10>(c.len, c.chars), c.text) << int(c.len);
}

TEST(Strtp2c, ALengthAboveTheCapacityIsCutThere) {
    EXPECT_EQ(convert<5>(127, "abcde"), "abcde");
    EXPECT_EQ(convert<5>(6, "abcd^"), "abcd");  // a caret at the capacity reads no further
    EXPECT_EQ(convert<40>(41, std::string(40, 'p')), std::string(40, 'p'));
}

TEST(Strtp2c, EachCallOverwritesTheLastOne) {
    host_string<8> a{3, {'o', 'n', 'e'}}, b{3, {'t', 'w', 'o'}};
    const char* first = strtp2c(a);
    const char* second = strtp2c(b);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "two");
}

TEST(CopyText, CutsToItsBuffer) {
    char small[4];
    copy_text(small, "abcdef");
    EXPECT_STREQ(small, "abc");
    copy_text(small, "");
    EXPECT_STREQ(small, "");
}

}  // namespace
