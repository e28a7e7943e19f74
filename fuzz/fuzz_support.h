// What the fuzz targets share: reading an input byte by byte, screens made from those bytes, the
// checks of what an encoder writes, and how a target reports a fault.
//
// A screen is a short program of drawing steps rather than 4,000 raw bytes, so that one mutation
// changes a cell, a run of cells or a block of rows, as a board's changes do, and the screens
// a repaint compares can share most of their cells. A step is one byte, its kind that byte
// modulo 5, then its operands (bytes past the end of the input read as 0):
//   0 cells  n (1 byte: 1 to 256 cells), then n pairs of code and attribute, written from the
//            pen onward in reading order, the last cell followed by the first
//   1 run    n (1 to 256), a code and an attribute: n copies of that cell from the pen onward
//   2 place  2 bytes, little-endian: the pen to that cell (0 to 1999, modulo 2000)
//   3 rows   from, to, count (each modulo 25): count rows from row `from` copied to row `to`, the
//            way a scroll moves them; what would land below the last row is dropped
//   4 end    the cursor's column and row (modulo 80 and 25, counted from 1) and the current
//            attribute; the screen is done
// A screen starts as the console's own start: spaces in light grey on black, cursor home.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "console/console.h"
#include "records/host_files_memory.h"
#include "stats/board_files.h"

namespace fuzz {

[[noreturn]] inline void fault(std::string_view target, std::string_view why) {
    std::fprintf(stderr, "%.*s_fuzz: %.*s\n", int(target.size()), target.data(), int(why.size()),
                 why.data());
    std::abort();
}

struct input {
    const uint8_t* data;
    std::size_t left;

    uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *data++;
    }
    // Up to n - 1 bytes up to a NUL byte (taken) or the end, as a NUL-terminated text.
    template <std::size_t N>
    void text(char (&out)[N]) {
        std::size_t n = 0;
        while (left > 0 && n + 1 < N) {
            const uint8_t b = byte();
            if (b == 0) break;
            out[n++] = char(b);
        }
        out[n] = '\0';
    }
};

// A board held in memory for the driver, from the input: which files are missing (1 byte: bit f
// for board_file f), the lengths of RENEGADE.DAT and HISTORY.DAT (2 bytes each, little-endian),
// then their bytes, and the rest is LASTON.DAT; a length past the input's end takes what is
// there. The files are the input's own bytes.
struct held_board {
    int missing;                      // a bit for each file left out
    std::span<const uint8_t> config;  // RENEGADE.DAT's bytes, held or left out
};
inline held_board hold_board(input& in) {
    const int missing = in.byte();
    std::size_t length[board_file_count];
    length[0] = in.byte();
    length[0] |= std::size_t(in.byte()) << 8;
    length[1] = in.byte();
    length[1] |= std::size_t(in.byte()) << 8;
    length[2] = in.left;
    static memory_file files[board_file_count];
    int present = 0;
    const uint8_t* at = in.data;
    const uint8_t* const end = in.data + in.left;
    for (int f = 0; f < board_file_count; ++f) {
        const std::size_t left = std::size_t(end - at);
        if (length[f] > left) length[f] = left;
        if (!(missing & 1 << f)) files[present++] = {board_file_name[f], {at, length[f]}};
        at += length[f];
    }
    host_memory_board({files, std::size_t(present)});
    return {missing, {in.data, length[0]}};
}

enum step : uint8_t { step_cells, step_run, step_place, step_rows, step_end, step_kinds };

inline constexpr int places = console::rows * console::cols;

inline console::screen start_screen() {
    console::screen s{};
    for (auto& row : s.cells)
        for (auto& c : row) c = {' ', console::start_attr};
    s.x = s.y = 1;
    s.attr = console::start_attr;
    return s;
}

// Draws the steps of in onto s, up to the end step or the end of the input.
inline void read_screen(input& in, console::screen& s) {
    int pen = 0;
    auto put = [&](console::cell c) {
        s.cells[pen / console::cols][pen % console::cols] = c;
        pen = (pen + 1) % places;
    };
    while (in.left > 0) {
        switch (in.byte() % step_kinds) {
        case step_cells:
            for (int n = in.byte() + 1; n > 0; --n) {
                const uint8_t code = in.byte();
                put({code, in.byte()});
            }
            break;
        case step_run: {
            const int n = in.byte() + 1;
            const uint8_t code = in.byte();
            const console::cell c{code, in.byte()};
            for (int i = 0; i < n; ++i) put(c);
            break;
        }
        case step_place: {
            const int low = in.byte();
            pen = (low | in.byte() << 8) % places;
            break;
        }
        case step_rows: {
            const int from = in.byte() % console::rows;
            const int to = in.byte() % console::rows;
            int count = in.byte() % console::rows;
            if (count > console::rows - from) count = console::rows - from;
            if (count > console::rows - to) count = console::rows - to;
            std::memmove(s.cells[to], s.cells[from], sizeof s.cells[0] * std::size_t(count));
            break;
        }
        case step_end:
            s.x = 1 + in.byte() % console::cols;
            s.y = 1 + in.byte() % console::rows;
            s.attr = in.byte();
            return;
        }
    }
}

// Whether out is valid UTF-8 (shortest forms, no surrogates) without a C1 control (U+0080 to
// U+009F): a terminal that is not in UTF-8 would take such a byte as the start of a sequence.
inline bool clean_utf8(std::string_view out, std::size_t* at) {
    for (std::size_t i = 0; i < out.size();) {
        const auto b = uint8_t(out[i]);
        *at = i;
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || i + std::size_t(len) > out.size()) return false;
        char32_t u = b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto c = uint8_t(out[i + std::size_t(k)]);
            if ((c & 0xC0) != 0x80) return false;
            u = u << 6 | (c & 0x3F);
        }
        const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (u < least[len] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) || u <= 0x9F)
            return false;
        i += std::size_t(len);
    }
    return true;
}

// A terminal's size from two bytes: 1 to 40 rows, 1 to 120 columns, around the screen's own.
struct terminal_size {
    int rows, cols;
};
inline terminal_size read_size(input& in) {
    const int r = 1 + in.byte() % 40;
    return {r, 1 + in.byte() % 120};
}

}  // namespace fuzz
