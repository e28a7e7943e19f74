// Turns the bytes a terminal sends for a key into DOS key codes. Pure: no I/O.
//
// An ordinary character is its code page 437 code (a UTF-8 character is consumed whole; one that
// code page 437 lacks is '?'). A key without a character (cursor, function and editing keys) is
// 0 followed by its DOS scan code. Backspace (127) is 8, as on DOS; Ctrl+C is 3, like any key.
#pragma once

struct key_result {
    int consumed;  // bytes used; 0 when the bytes so far may be the start of a longer sequence
    int count;     // codes in code: 1, or 2 for 0 and a scan code
    int code[2];
};

// Decodes the first key of bytes[0..n), n > 0. With settled set no more bytes are coming soon,
// so a sequence cut short counts as it stands: a lone Esc is the key 27.
key_result decode_key(const unsigned char* bytes, int n, bool settled);
