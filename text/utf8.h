// UTF-8, one character at a time: read from the keys a terminal sends and the names a file
// system holds, and written for every text the programs send. Pure.
#pragma once

#include <cstddef>

// Writes the UTF-8 form of u (at most U+10FFFF) to out, room for 4 bytes; answers its length.
constexpr std::size_t utf8_encode(char32_t u, char* out) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        out[0] = char(0xE0 | (u >> 12));
        out[1] = char(0x80 | ((u >> 6) & 0x3F));
        out[2] = char(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (u >> 18));
    out[1] = char(0x80 | ((u >> 12) & 0x3F));
    out[2] = char(0x80 | ((u >> 6) & 0x3F));
    out[3] = char(0x80 | (u & 0x3F));
    return 4;
}

// One character at the start of some bytes.
struct utf8_char {
    enum { valid, partial, broken } state;
    int length;     // valid: the character's bytes; partial: those there so far; broken: the bytes
                    // that belong to no character (a bad lead byte, or a lead and its
                    // continuation bytes before one that is not)
    char32_t code;  // valid: the character
};

// The character at b[0..n), n > 0. Lead bytes C0, C1 and F5 to FF start no character; nor do
// overlong forms (E0 83 A9 for U+00E9, which a filter of the short form would let by), the
// surrogates and what lies past U+10FFFF: each is broken, all its bytes.
constexpr utf8_char utf8_decode(const unsigned char* b, int n) {
    const unsigned char lead = b[0];
    if (lead < 0x80) return {utf8_char::valid, 1, lead};
    int need = 0;
    char32_t u = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        u = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        u = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        u = lead & 0x07;
    } else {
        return {utf8_char::broken, 1, 0};
    }
    for (int i = 1; i < need; ++i) {
        if (i >= n) return {utf8_char::partial, i, 0};
        if ((b[i] & 0xC0) != 0x80) return {utf8_char::broken, i, 0};
        u = (u << 6) | (b[i] & 0x3F);
    }
    constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < least[need] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
        return {utf8_char::broken, need, 0};
    return {utf8_char::valid, need, u};
}

namespace utf8_checks {
constexpr unsigned char e_acute[] = {0xC3, 0xA9}, rule[] = {0xE2, 0x94, 0x80}, broken[] = {0xC3, '('};
static_assert(utf8_decode(e_acute, 2).code == 0xE9 && utf8_decode(rule, 3).code == 0x2500);
static_assert(utf8_decode(rule, 2).state == utf8_char::partial && utf8_decode(rule, 2).length == 2);
static_assert(utf8_decode(broken, 2).state == utf8_char::broken && utf8_decode(broken, 2).length == 1);
constexpr unsigned char overlong[] = {0xE0, 0x83, 0xA9}, surrogate[] = {0xED, 0xA0, 0x80},
                        beyond[] = {0xF4, 0x90, 0x80, 0x80}, last[] = {0xF4, 0x8F, 0xBF, 0xBF},
                        first_of_three[] = {0xE0, 0xA0, 0x80};
static_assert(utf8_decode(overlong, 3).state == utf8_char::broken && utf8_decode(overlong, 3).length == 3);
static_assert(utf8_decode(surrogate, 3).state == utf8_char::broken);
static_assert(utf8_decode(beyond, 4).state == utf8_char::broken && utf8_decode(last, 4).code == 0x10FFFF);
static_assert(utf8_decode(first_of_three, 3).code == 0x800);
}  // namespace utf8_checks
