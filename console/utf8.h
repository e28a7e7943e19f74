// UTF-8, one character at a time: the one decoder of the keys a terminal sends and of the names
// a file system holds. Pure.
#pragma once

// One character at the start of some bytes.
struct utf8_char {
    enum { valid, partial, broken } state;
    int length;     // valid: the character's bytes; partial: those there so far; broken: the bytes
                    // that belong to no character (a bad lead byte, or a lead and its
                    // continuation bytes before one that is not)
    char32_t code;  // valid: the character
};

// The character at b[0..n), n > 0. Lead bytes C0, C1 and F5 to FF start no character.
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
    return {utf8_char::valid, need, u};
}

namespace utf8_checks {
constexpr unsigned char e_acute[] = {0xC3, 0xA9}, rule[] = {0xE2, 0x94, 0x80}, broken[] = {0xC3, '('};
static_assert(utf8_decode(e_acute, 2).code == 0xE9 && utf8_decode(rule, 3).code == 0x2500);
static_assert(utf8_decode(rule, 2).state == utf8_char::partial && utf8_decode(rule, 2).length == 2);
static_assert(utf8_decode(broken, 2).state == utf8_char::broken && utf8_decode(broken, 2).length == 1);
}  // namespace utf8_checks
