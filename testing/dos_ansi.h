// A small reader of DOS ANSI text as a caller's terminal shows it, written apart from the
// program's encoders: code page 437 bytes in 80 x 25 cells, colours set by ESC [ ... m (30-37,
// 40-47, 1 bright, 5 blink, 0 reset), ESC [ 2 J, cursor moves by ESC [ r ; c H, CR and LF. It
// wraps either at once after column 80, as ANSI.SYS does, or deferred to the next character, as
// VT100 terminals do, and counts the times it had to scroll.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/colours.h"
#include "console/console.h"

class dos_ansi {
public:
    explicit dos_ansi(bool wraps_at_once) : at_once_(wraps_at_once) { clear(); }

    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto b = uint8_t(bytes[i]);
            if (b == 26) return;  // the end of the file: a SAUCE record may follow
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                int params[16] = {}, n = 0;
                bool any = false;
                for (i += 2; i < bytes.size(); ++i) {
                    const char c = bytes[i];
                    if (c >= '0' && c <= '9') {
                        params[n] = params[n] * 10 + (c - '0');
                        any = true;
                    } else if (c == ';') {
                        n = n < 15 ? n + 1 : n;
                    } else {
                        control(c, params, any || n > 0 ? n + 1 : 0);
                        break;
                    }
                }
                continue;
            }
            if (b == '\r') {
                x_ = 1;
                pending_ = false;
            } else if (b == '\n') {
                pending_ = false;
                line_feed();
            } else {
                put(b);
            }
        }
    }

    const console::cell& cell(int x, int y) const { return cells_[y - 1][x - 1]; }
    int scrolls() const { return scrolls_; }
    int cursor_x() const { return x_; }
    int cursor_y() const { return y_; }

private:
    static int dos(int ansi) { return ansi_colour[ansi & 7]; }

    void clear() {
        for (auto& row : cells_)
            for (auto& c : row) c = {' ', uint8_t(attr_ & 0x7F)};
        x_ = y_ = 1;
        pending_ = false;
    }

    void control(char final, const int* p, int n) {
        if (final == 'm') {
            if (n == 0) attr_ = 7;
            for (int i = 0; i < n; ++i) {
                const int v = p[i];
                if (v == 0) attr_ = 7;
                else if (v == 1) attr_ |= 8;
                else if (v == 5) attr_ |= 0x80;
                else if (v >= 30 && v <= 37) attr_ = uint8_t((attr_ & ~7) | dos(v - 30));
                else if (v >= 40 && v <= 47) attr_ = uint8_t((attr_ & 0x8F) | dos(v - 40) << 4);
            }
        } else if (final == 'J' && n == 1 && p[0] == 2) {
            clear();
        } else if (final == 'H' || final == 'f') {
            y_ = n >= 1 && p[0] > 0 ? p[0] : 1;
            x_ = n >= 2 && p[1] > 0 ? p[1] : 1;
            pending_ = false;
        }
    }

    void line_feed() {
        if (y_ < console::rows) {
            ++y_;
            return;
        }
        ++scrolls_;
        for (int r = 1; r < console::rows; ++r)
            for (int c = 0; c < console::cols; ++c) cells_[r - 1][c] = cells_[r][c];
        for (auto& c : cells_[console::rows - 1]) c = {' ', uint8_t(attr_ & 0x7F)};
    }

    void put(uint8_t b) {
        if (pending_) {
            pending_ = false;
            x_ = 1;
            line_feed();
        }
        cells_[y_ - 1][x_ - 1] = {b, attr_};
        if (x_ < console::cols) {
            ++x_;
        } else if (at_once_) {
            x_ = 1;
            line_feed();
        } else {
            pending_ = true;
        }
    }

    bool at_once_;
    console::cell cells_[console::rows][console::cols];
    uint8_t attr_ = 7;
    int x_ = 1, y_ = 1;
    bool pending_ = false;
    int scrolls_ = 0;
};
