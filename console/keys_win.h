// Turns a key event of the Windows console into DOS key codes, as getch gives them. Pure: no
// I/O and no Windows headers, so it is checked on every platform.
//
// A key with a character is that character as code page 437 (one the code page lacks is '?').
// A key without one is 0 and then its scan code as the DOS keyboard BIOS numbers it: Up 72,
// F1 59, F11 133, Shift+F1 84, Ctrl+Left 115, Alt+X 45. Alt with a key that has a character is
// such a key too, as on DOS; AltGr (which the console reports as Ctrl and right Alt) types the
// character it shows. Key releases give nothing, except the release of Alt that ends a number
// typed on the keypad: the console puts the character so typed there.
#pragma once

#include <cstdint>

#include "console/keys.h"

// What a console key event says, in the console's own numbers (KEY_EVENT_RECORD's fields).
struct console_key {
    bool down;
    uint16_t virtual_key;  // VK_ code
    uint16_t scan;         // the keyboard's scan code (set 1)
    char16_t ch;           // UTF-16 unit, 0 for none
    uint32_t control;      // dwControlKeyState
};

// The dwControlKeyState bits this reads, with the console's values.
inline constexpr uint32_t key_right_alt = 0x0001, key_left_alt = 0x0002, key_right_ctrl = 0x0004,
                          key_left_ctrl = 0x0008, key_shift = 0x0010;

// The DOS codes of one key event: consumed is 1 for a key and 0 for an event that is none.
key_result decode_console_key(const console_key& k);
