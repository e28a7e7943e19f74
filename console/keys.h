// Turns the bytes a terminal sends for a key into DOS key codes. Pure: no I/O.
//
// An ordinary character is its code page 437 code (a UTF-8 character is consumed whole; one that
// code page 437 lacks is '?'). A key without a character (cursor, function and editing keys) is
// 0 followed by its DOS scan code. Backspace (127) is 8, as on DOS; Ctrl+C is 3, like any key.
// An escape sequence this decoder doesn't know is consumed whole and given as Esc (27), marked
// unknown so that a program can tell it from the Esc key itself.
#pragma once

// The DOS scan codes of the keys without a character that a terminal can send.
enum scan_code : int {
    scan_shift_tab = 15,
    scan_f1 = 59, scan_f2 = 60, scan_f3 = 61, scan_f4 = 62, scan_f5 = 63,
    scan_f6 = 64, scan_f7 = 65, scan_f8 = 66, scan_f9 = 67, scan_f10 = 68,
    scan_home = 71, scan_up = 72, scan_page_up = 73, scan_left = 75, scan_right = 77,
    scan_end = 79, scan_down = 80, scan_page_down = 81, scan_insert = 82, scan_delete = 83,
    scan_f11 = 133, scan_f12 = 134,
    scan_ctrl_at = 3,  // Ctrl+@ (the byte 0), as DOS gives it
};

struct key_result {
    int consumed;   // bytes used; 0 when the bytes so far may be the start of a longer sequence
    int count;      // codes in code: 1, or 2 for 0 and a scan code
    int code[2];
    bool unknown;   // an escape sequence consumed whole that no key of the tables sends
};

// Decodes the first key of bytes[0..n), n > 0. With settled set no more bytes are coming soon,
// so a sequence cut short counts as it stands: a lone Esc is the key 27.
key_result decode_key(const unsigned char* bytes, int n, bool settled);

// Whether bytes[0..n) is the start of a control sequence (ESC [ and parameters) still open: what
// a reader must keep skipping when a sequence is longer than it can hold.
bool open_control_sequence(const unsigned char* bytes, int n);

// How many of bytes[0..n) still belong to the tail of a control sequence whose start was
// skipped: parameter and intermediate bytes and the final byte. done tells whether the final
// byte (or a byte that breaks the sequence off) was reached.
int control_sequence_tail(const unsigned char* bytes, int n, bool& done);

// What a terminal says among the keys, beside them, in a key's bytes as decode_key consumed them:
// where a paste begins and ends, when it marks pastes (bracketed paste: ESC [ 2 0 0 ~ and
// ESC [ 2 0 1 ~), and its answer to a question about one of its modes (DECRPM: ESC [ ? mode ;
// value $ y, value 1 or 3 for a mode set, 2 or 4 for one reset, 0 for one it doesn't know).
struct terminal_report {
    enum kind { none, paste_begins, paste_ends, mode_report } what;
    int mode, value;  // of a mode's report
};
terminal_report report_of(const unsigned char* bytes, int n);
