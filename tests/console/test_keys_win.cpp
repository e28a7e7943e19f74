// The Windows console's key events as DOS key codes: built and run on every platform.
#include <gtest/gtest.h>

#include <string>

#include "console/keys_win.h"
#include "text/cp437.h"

namespace {

// Virtual key codes and scan codes as the console reports them (US layout).
constexpr uint16_t vk_back = 0x08, vk_tab = 0x09, vk_return = 0x0D, vk_shift = 0x10,
                   vk_control = 0x11, vk_menu = 0x12, vk_capital = 0x14, vk_escape = 0x1B,
                   vk_prior = 0x21, vk_end = 0x23, vk_home = 0x24, vk_left = 0x25, vk_up = 0x26,
                   vk_right = 0x27, vk_down = 0x28, vk_delete = 0x2E, vk_numpad1 = 0x61,
                   vk_f1 = 0x70, vk_f10 = 0x79, vk_f11 = 0x7A, vk_f12 = 0x7B;
// AltGr arrives from Windows as right Alt and left Ctrl held together, so altgr carries both bits.
// The table keeps it apart from right Alt alone: with Q (scan code 16), altgr gives the typed
// character, 64, and key_right_alt gives 0,16.
constexpr uint32_t shift = key_shift, ctrl = key_left_ctrl, alt = key_left_alt,
                   altgr = key_right_alt | key_left_ctrl;

// Puts the number of codes and their values into one string, so a single comparison checks both:
// "none", "13" or "0,72". consumed is tested first, so an event that yields no key never has its
// codes read; any count but 1 is printed as two.
std::string codes(const key_result& k) {
    if (k.consumed == 0) return "none";
    if (k.count == 1) return std::to_string(k.code[0]);
    return std::to_string(k.code[0]) + "," + std::to_string(k.code[1]);
}

// Two kinds of row break the simple pattern. The halves of a surrogate pair arrive as two events
// but must give one question mark (63), so the first half gives nothing. A released key gives
// nothing either, except Alt when its release carries the character composed on the keypad.
TEST(WindowsKeys, EachEventGivesTheCodesDosGives) {
    struct row {
        const char* name;
        // The rows fill this in order: pressed or released, virtual key code, scan code,
        // character, modifier bits.
        console_key key;
        const char* codes;
    };
    // The second code of a pair is often not the scan code. F1 (scan code 59) gives 59 alone, 84
    // with Shift, 94 with Ctrl and 104 with Alt; F11 (87) gives 133. Alt+1 and Alt+= both lie 118
    // above their scan codes: 2 gives 120, 13 gives 131.
    const row cases[] = {
        {"a letter", {true, 'X', 45, u'x', 0}, "120"},
        {"a capital", {true, 'X', 45, u'X', shift}, "88"},
        {"Enter", {true, vk_return, 28, u'\r', 0}, "13"},
        {"Esc", {true, vk_escape, 1, 27, 0}, "27"},
        {"Backspace", {true, vk_back, 14, 8, 0}, "8"},
        {"Tab", {true, vk_tab, 15, u'\t', 0}, "9"},
        {"Shift+Tab", {true, vk_tab, 15, u'\t', shift}, "0,15"},
        {"Ctrl+C, processed input off", {true, 'C', 46, 3, ctrl}, "3"},
        {"Ctrl+A", {true, 'A', 30, 1, ctrl}, "1"},
        {"Ctrl+@", {true, '2', 3, 0, ctrl}, "0,3"},
        {"e acute", {true, 0, 0, u'\u00e9', 0}, "130"},
        {"a box line", {true, 0, 0, u'\u2500', 0}, "196"},
        {"a pound sign", {true, 0, 0, u'\u00a3', 0}, "156"},
        {"a character code page 437 lacks", {true, 0, 0, u'\u20ac', 0}, "63"},
        {"the first half of a pair", {true, 0, 0, char16_t(0xD83D), 0}, "none"},
        {"its second half", {true, 0, 0, char16_t(0xDE00), 0}, "63"},
        {"Up", {true, vk_up, 72, 0, 0}, "0,72"},
        {"Down", {true, vk_down, 80, 0, 0}, "0,80"},
        {"Left", {true, vk_left, 75, 0, 0}, "0,75"},
        {"Right", {true, vk_right, 77, 0, 0}, "0,77"},
        {"Home", {true, vk_home, 71, 0, 0}, "0,71"},
        {"End", {true, vk_end, 79, 0, 0}, "0,79"},
        {"Page Up", {true, vk_prior, 73, 0, 0}, "0,73"},
        {"Delete", {true, vk_delete, 83, 0, 0}, "0,83"},
        {"Shift+Up is Up", {true, vk_up, 72, 0, shift}, "0,72"},
        {"Ctrl+Left", {true, vk_left, 75, 0, ctrl}, "0,115"},
        {"Ctrl+Home", {true, vk_home, 71, 0, ctrl}, "0,119"},
        {"Alt+Up", {true, vk_up, 72, 0, alt}, "0,152"},
        {"F1", {true, vk_f1, 59, 0, 0}, "0,59"},
        {"F10", {true, vk_f10, 68, 0, 0}, "0,68"},
        {"F11, scan code 87 on the keyboard", {true, vk_f11, 87, 0, 0}, "0,133"},
        {"F12", {true, vk_f12, 88, 0, 0}, "0,134"},
        {"Shift+F1", {true, vk_f1, 59, 0, shift}, "0,84"},
        {"Ctrl+F1", {true, vk_f1, 59, 0, ctrl}, "0,94"},
        {"Alt+F1", {true, vk_f1, 59, 0, alt}, "0,104"},
        {"Shift+F11", {true, vk_f11, 87, 0, shift}, "0,135"},
        {"Alt+F12", {true, vk_f12, 88, 0, alt}, "0,140"},
        {"Alt+X", {true, 'X', 45, u'x', alt}, "0,45"},
        {"right Alt+Q", {true, 'Q', 16, u'q', key_right_alt}, "0,16"},
        {"Alt+1", {true, '1', 2, u'1', alt}, "0,120"},
        {"Alt+=", {true, 0xBB, 13, u'=', alt}, "0,131"},
        {"Alt+Enter", {true, vk_return, 28, u'\r', alt}, "0,28"},
        {"AltGr+Q types @ (German layout)", {true, 'Q', 16, u'@', altgr}, "64"},
        {"Alt+Tab", {true, vk_tab, 15, u'\t', alt}, "0,165"},
        {"a key up", {false, 'X', 45, u'x', 0}, "none"},
        {"Shift alone", {true, vk_shift, 42, 0, shift}, "none"},
        {"Ctrl alone", {true, vk_control, 29, 0, ctrl}, "none"},
        {"Alt alone", {true, vk_menu, 56, 0, alt}, "none"},
        {"Caps Lock", {true, vk_capital, 58, 0, 0x80}, "none"},
        {"a keypad digit while Alt is held", {true, vk_numpad1, 79, 0, alt}, "none"},
        {"Alt let go after Alt+1,3,0 on the keypad", {false, vk_menu, 56, u'\u00e9', 0}, "130"},
    };
    // codes returns a std::string, so this compares text, not pointers.
    for (const row& c : cases) EXPECT_EQ(codes(decode_console_key(c.key)), c.codes) << c.name;
}

// Every code page 437 character typed is that code; the control codes are themselves.
TEST(WindowsKeys, EveryCharacterOfTheCodePageIsItsCode) {
    // A round trip through the table: cp437[130] is U+00E9, which must decode to 130 again. Two
    // equal entries in this half would fail, since one character can't give two codes.
    for (int code = 128; code < 256; ++code) {
        const char32_t u = cp437[code];
        // Virtual key and scan code are 0, so only the character can decide the result.
        const key_result k = decode_console_key({true, 0, 0, char16_t(u), 0});
        EXPECT_EQ(codes(k), std::to_string(code)) << code;
    }
    // Zero is left out because it stands for no character: the Ctrl+@ row has it and gives a pair,
    // 0,3.
    for (int code = 1; code < 32; ++code)
        EXPECT_EQ(codes(decode_console_key({true, 0, 0, char16_t(code), ctrl})), std::to_string(code));
}

}  // namespace
