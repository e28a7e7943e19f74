#include "console/keys.h"

#include "console/cp437.h"

namespace {

// Keys that end an escape sequence with a letter: ESC [ A, ESC O A, ESC [ 1 ; 5 A, ...
struct letter_key {
    char final;
    int scan;
};
constexpr letter_key letter_keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},  // up, down, right, left
    {'H', 71}, {'F', 79},                        // home, end
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},  // F1 to F4
    {'Z', 15},                                   // shift+tab
};

// Keys of the form ESC [ n ~.
struct tilde_key {
    int number;
    int scan;
};
constexpr tilde_key tilde_keys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},  {6, 81},  {7, 71},  {8, 79},
    {11, 59}, {12, 60}, {13, 61}, {14, 62}, {15, 63}, {17, 64}, {18, 65}, {19, 66},
    {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr int linux_fkey_scan[5] = {59, 60, 61, 62, 63};

key_result one(int consumed, int code) { return {consumed, 1, {code, 0}}; }
key_result scan(int consumed, int code) { return {consumed, 2, {0, code}}; }
constexpr key_result more = {0, 0, {0, 0}};

key_result escape(const unsigned char* b, int n, bool settled) {
    if (n == 1) return settled ? one(1, 27) : more;
    if (b[1] == 'O') {  // SS3: one final byte
        if (n < 3) return settled ? one(n, 27) : more;
        for (const auto& k : letter_keys)
            if (k.final == b[2]) return scan(3, k.scan);
        return one(3, 27);
    }
    if (b[1] != '[') return one(1, 27);  // Esc, then whatever came after it as keys of their own
    if (n >= 4 && b[2] == '[') {
        if (b[3] >= 'A' && b[3] <= 'E') return scan(4, linux_fkey_scan[b[3] - 'A']);
        return one(4, 27);
    }
    if (n == 3 && b[2] == '[') return settled ? one(3, 27) : more;
    // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
    int i = 2, first = 0;
    bool in_first = true;
    for (; i < n && b[i] >= 0x20 && b[i] <= 0x3F; ++i) {
        if (b[i] >= '0' && b[i] <= '9' && in_first) {
            if (first < 1000) first = first * 10 + (b[i] - '0');
        } else {
            in_first = false;
        }
    }
    if (i == n) return settled ? one(n, 27) : more;
    const int len = i + 1;
    if (b[i] < 0x40 || b[i] > 0x7E) return one(i, 27);  // broken off: drop what came so far
    if (b[i] == '~') {
        for (const auto& k : tilde_keys)
            if (k.number == first) return scan(len, k.scan);
    } else {
        for (const auto& k : letter_keys)
            if (k.final == b[i]) return scan(len, k.scan);
    }
    return one(len, 27);  // a key this table doesn't know: consumed whole, as Esc
}

key_result utf8(const unsigned char* b, int n, bool settled) {
    const unsigned char lead = b[0];
    int need;
    char32_t u;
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
        return one(1, '?');
    }
    for (int i = 1; i < need; ++i) {
        if (i >= n) return settled ? one(i, '?') : more;
        if ((b[i] & 0xC0) != 0x80) return one(i, '?');
        u = (u << 6) | (b[i] & 0x3F);
    }
    const int code = cp437_code(u);
    return one(need, code > 0 ? code : '?');
}

}  // namespace

key_result decode_key(const unsigned char* b, int n, bool settled) {
    const unsigned char c = b[0];
    if (c == 0x1B) return escape(b, n, settled);
    if (c == 0) return scan(1, 3);  // Ctrl+@, as DOS gives it
    if (c == 127) return one(1, 8);
    if (c < 0x80) return one(1, c);
    return utf8(b, n, settled);
}
