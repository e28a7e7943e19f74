#include "console/keys_win.h"

#include "text/cp437.h"

namespace {

// The console's virtual key codes of the keys named here.
enum virtual_key : uint16_t {
    vk_tab = 0x09, vk_menu = 0x12, vk_page_up = 0x21, vk_page_down = 0x22, vk_end = 0x23,
    vk_home = 0x24, vk_left = 0x25, vk_up = 0x26, vk_right = 0x27, vk_down = 0x28,
    vk_insert = 0x2D, vk_delete = 0x2E, vk_2 = 0x32,
    vk_f1 = 0x70, vk_f2, vk_f3, vk_f4, vk_f5, vk_f6, vk_f7, vk_f8, vk_f9, vk_f10, vk_f11, vk_f12,
};

// Keys that DOS gives as 0 and a scan code. Columns: the key, then its code alone, with Shift,
// with Ctrl and with Alt; 0 where DOS gives the key's character instead (Tab alone is 9).
struct extended_key {
    virtual_key key;
    uint8_t plain, shift, ctrl, alt;
};
constexpr extended_key extended_keys[] = {
    {vk_f1, scan_f1, 84, 94, 104},        {vk_f2, scan_f2, 85, 95, 105},
    {vk_f3, scan_f3, 86, 96, 106},        {vk_f4, scan_f4, 87, 97, 107},
    {vk_f5, scan_f5, 88, 98, 108},        {vk_f6, scan_f6, 89, 99, 109},
    {vk_f7, scan_f7, 90, 100, 110},       {vk_f8, scan_f8, 91, 101, 111},
    {vk_f9, scan_f9, 92, 102, 112},       {vk_f10, scan_f10, 93, 103, 113},
    {vk_f11, scan_f11, 135, 137, 139},    {vk_f12, scan_f12, 136, 138, 140},
    {vk_home, scan_home, scan_home, 119, 151},
    {vk_up, scan_up, scan_up, 141, 152},
    {vk_page_up, scan_page_up, scan_page_up, 132, 153},
    {vk_left, scan_left, scan_left, 115, 155},
    {vk_right, scan_right, scan_right, 116, 157},
    {vk_end, scan_end, scan_end, 117, 159},
    {vk_down, scan_down, scan_down, 145, 154},
    {vk_page_down, scan_page_down, scan_page_down, 118, 161},
    {vk_insert, scan_insert, scan_insert, 146, 162},
    {vk_delete, scan_delete, scan_delete, 147, 163},
    {vk_tab, 0, scan_shift_tab, 148, 165},
};

// Alt with a key of the main block: DOS gives the key's own scan code, except on the row of
// digits (Alt+1 to Alt+=, scan codes 2 to 13), which it numbers from 120.
int alt_code(uint16_t scan) {
    if (scan >= 2 && scan <= 13) return scan + 118;
    const bool main_block = scan == 1 || scan == 14 || (scan >= 16 && scan <= 28) ||
                            (scan >= 30 && scan <= 41) || (scan >= 43 && scan <= 53);
    return main_block ? scan : 0;
}

key_result none() { return {0, 0, {0, 0}, false}; }
key_result plain(int code) { return {1, 1, {code, 0}, false}; }
key_result extended(int code) { return {1, 2, {0, code}, false}; }

// A character as code page 437: ASCII (the control codes among it) as itself.
key_result character(char16_t ch) {
    if (ch >= 0xD800 && ch <= 0xDBFF) return none();  // the first half of a pair: its second is the key
    if (ch >= 0xDC00 && ch <= 0xDFFF) return plain('?');
    if (ch < 0x80) return plain(ch);
    const int code = cp437_code(ch);
    return plain(code > 0 ? code : '?');
}

}  // namespace

key_result decode_console_key(const console_key& k) {
    if (!k.down) return k.virtual_key == vk_menu && k.ch != 0 ? character(k.ch) : none();
    const bool alt = k.control & (key_left_alt | key_right_alt);
    const bool ctrl = k.control & (key_left_ctrl | key_right_ctrl);
    const bool shift = k.control & key_shift;
    if (alt && ctrl && k.ch != 0) return character(k.ch);  // AltGr
    for (const extended_key& e : extended_keys) {
        if (e.key != k.virtual_key) continue;
        const int code = alt ? e.alt : ctrl ? e.ctrl : shift ? e.shift : e.plain;
        if (code != 0) return extended(code);
    }
    if (alt && !ctrl) {
        if (const int code = alt_code(k.scan)) return extended(code);
    }
    if (k.ch != 0) return character(k.ch);
    if (ctrl && k.virtual_key == vk_2) return extended(scan_ctrl_at);  // Ctrl+@, the byte 0
    return none();  // a shift key alone, Caps Lock, a key no DOS code stands for
}
