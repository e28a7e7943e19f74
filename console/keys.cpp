#include "console/keys.h"

#include "text/cp437.h"
#include "text/utf8.h"

namespace {

// Keys that end an escape sequence with a letter: ESC [ A, ESC O A, ESC [ 1 ; 5 A, ...
// Columns: the final letter, the key's scan code.
struct letter_key {
    char final;
    scan_code scan;
};
constexpr letter_key letter_keys[] = {
    {'A', scan_up},   {'B', scan_down}, {'C', scan_right}, {'D', scan_left},
    {'H', scan_home}, {'F', scan_end},
    {'P', scan_f1},   {'Q', scan_f2},   {'R', scan_f3},    {'S', scan_f4},
    {'Z', scan_shift_tab},
};

// Keys of the form ESC [ n ~. Columns: the number n, the key's scan code.
struct tilde_key {
    int number;
    scan_code scan;
};
constexpr tilde_key tilde_keys[] = {
    {1, scan_home},      {2, scan_insert}, {3, scan_delete}, {4, scan_end},
    {5, scan_page_up},   {6, scan_page_down},
    {7, scan_home},      {8, scan_end},  // rxvt's home and end
    {11, scan_f1},  {12, scan_f2},  {13, scan_f3},  {14, scan_f4},  {15, scan_f5},
    {17, scan_f6},  {18, scan_f7},  {19, scan_f8},  {20, scan_f9},  {21, scan_f10},
    {23, scan_f11}, {24, scan_f12},
};

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr scan_code linux_fkey_scan[5] = {scan_f1, scan_f2, scan_f3, scan_f4, scan_f5};

key_result plain_key(int consumed, int code) { return {consumed, 1, {code, 0}, false}; }
key_result extended_key(int consumed, int code) { return {consumed, 2, {0, code}, false}; }
key_result unknown_key(int consumed) { return {consumed, 1, {27, 0}, true}; }
constexpr key_result need_more = {0, 0, {0, 0}, false};

bool parameter_byte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

key_result escape(const unsigned char* b, int n, bool settled) {
    if (n == 1) return settled ? plain_key(1, 27) : need_more;
    if (b[1] == 'O') {  // SS3: one final byte
        if (n < 3) return settled ? unknown_key(n) : need_more;
        for (const auto& k : letter_keys)
            if (k.final == b[2]) return extended_key(3, k.scan);
        return unknown_key(3);
    }
    if (b[1] != '[') return plain_key(1, 27);  // Esc, then what came after it as keys of their own
    if (n >= 4 && b[2] == '[') {
        if (b[3] >= 'A' && b[3] <= 'E') return extended_key(4, linux_fkey_scan[b[3] - 'A']);
        return unknown_key(4);
    }
    if (n == 3 && b[2] == '[') return settled ? unknown_key(3) : need_more;
    // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
    int i = 2, first = 0;
    bool in_first = true;
    for (; i < n && parameter_byte(b[i]); ++i) {
        if (b[i] >= '0' && b[i] <= '9' && in_first) {
            if (first < 1000) first = first * 10 + (b[i] - '0');
        } else {
            in_first = false;
        }
    }
    if (i == n) return settled ? unknown_key(n) : need_more;
    const int len = i + 1;
    if (!final_byte(b[i])) return unknown_key(i);  // broken off: drop what came so far
    if (b[i] == '~') {
        for (const auto& k : tilde_keys)
            if (k.number == first) return extended_key(len, k.scan);
    } else {
        for (const auto& k : letter_keys)
            if (k.final == b[i]) return extended_key(len, k.scan);
    }
    return unknown_key(len);  // a key the tables don't know: consumed whole
}

key_result utf8(const unsigned char* b, int n, bool settled) {
    const utf8_char c = utf8_decode(b, n);
    if (c.state == utf8_char::partial) return settled ? plain_key(c.length, '?') : need_more;
    if (c.state == utf8_char::broken) return plain_key(c.length, '?');
    const int code = cp437_code(c.code);
    return plain_key(c.length, code > 0 ? code : '?');
}

}  // namespace

key_result decode_key(const unsigned char* b, int n, bool settled) {
    const unsigned char c = b[0];
    if (c == 0x1B) return escape(b, n, settled);
    if (c == 0) return extended_key(1, scan_ctrl_at);
    if (c == 127) return plain_key(1, 8);
    if (c < 0x80) return plain_key(1, c);
    return utf8(b, n, settled);
}

bool open_control_sequence(const unsigned char* b, int n) {
    if (n < 2 || b[0] != 0x1B || b[1] != '[') return false;
    for (int i = 2; i < n; ++i)
        if (!parameter_byte(b[i])) return false;
    return true;
}

terminal_report report_of(const unsigned char* b, int n) {
    const terminal_report none{terminal_report::none, 0, 0};
    if (n < 4 || b[0] != 0x1B || b[1] != '[') return none;
    // Two numbers and the final byte, ESC [ 200 ~ and ESC [ 201 ~ aside: a mode's report, with
    // the DEC private mark or without it (as some terminals answer).
    int i = 2, numbers[2] = {0, 0}, count = 0;
    const bool dec = b[i] == '?';
    if (dec) ++i;
    for (; count < 2; ++count) {
        const int start = i;
        for (; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
            if (numbers[count] < 100000) numbers[count] = numbers[count] * 10 + (b[i] - '0');
        if (i == start || i == n) return none;
        if (b[i] != ';') break;
        ++i;
    }
    if (count == 0 && !dec && i == n - 1 && b[i] == '~') {
        if (numbers[0] == 200) return {terminal_report::paste_begins, 0, 0};
        if (numbers[0] == 201) return {terminal_report::paste_ends, 0, 0};
        return none;
    }
    if (count == 1 && i == n - 2 && b[i] == '$' && b[i + 1] == 'y')
        return {terminal_report::mode_report, numbers[0], numbers[1]};
    return none;
}

int control_sequence_tail(const unsigned char* b, int n, bool& done) {
    done = false;
    for (int i = 0; i < n; ++i) {
        if (parameter_byte(b[i])) continue;
        done = true;
        return final_byte(b[i]) ? i + 1 : i;  // a byte that breaks it off is a key of its own
    }
    return n;
}
