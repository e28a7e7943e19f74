// The fewest bytes of colour changes that any paint of a sequence of cells can make with the
// terminal encoder's own colour sequences (ESC [ ... m with 30-37, 90-97, 40-47, 5 and 25),
// found by trying every colour state before every cell: an exhaustive dynamic programme, written
// apart from the encoder so that it can judge it.
//
// A cell that is not blank must be written in exactly its colours; a blank cell (codes 0, 32 and
// 255) shows only its background, so any foreground and blink will do for it. The paint starts
// from the terminal's default colours, which no sequence of this vocabulary gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "console/console.h"

namespace bound_detail {

// A colour state: foreground -1 (default) or 0-15, background -1 or 0-7, blink 0 or 1.
constexpr int fgs = 17, bgs = 9, states = fgs * bgs * 2;
inline int state_of(int fg, int bg, int blink) { return ((fg + 1) * bgs + (bg + 1)) * 2 + blink; }
inline int fg_of(int s) { return s / 2 / bgs - 1; }
inline int bg_of(int s) { return s / 2 % bgs - 1; }
inline int blink_of(int s) { return s % 2; }

constexpr long never = std::numeric_limits<long>::max() / 4;

// Bytes of one sequence from state a to state b that sets exactly what differs.
inline long change_cost(int a, int b) {
    if (a == b) return 0;
    long params = 0, n = 0;
    if (fg_of(a) != fg_of(b)) {
        if (fg_of(b) < 0) return never;
        params += 2;
        ++n;
    }
    if (bg_of(a) != bg_of(b)) {
        if (bg_of(b) < 0) return never;
        params += 2;
        ++n;
    }
    if (blink_of(a) != blink_of(b)) {
        params += blink_of(b) ? 1 : 2;  // 5 or 25
        ++n;
    }
    return 3 + params + (n - 1);  // ESC [ ... m, with ';' between
}

}  // namespace bound_detail

inline long colour_bound(const std::vector<console::cell>& cells) {
    using namespace bound_detail;
    std::vector<long> best(states, never), next(states);
    best[state_of(-1, -1, 0)] = 0;
    for (const console::cell& c : cells) {
        const bool blank = c.ch == 0 || c.ch == ' ' || c.ch == 255;
        const int fg = c.attr & 15, bg = (c.attr >> 4) & 7, blink = c.attr >> 7;
        std::fill(next.begin(), next.end(), never);
        for (int to = 0; to < states; ++to) {
            if (bg_of(to) != bg) continue;
            if (!blank && (fg_of(to) != fg || blink_of(to) != blink)) continue;
            for (int from = 0; from < states; ++from) {
                if (best[from] >= never) continue;
                const long cost = change_cost(from, to);
                if (cost < never && best[from] + cost < next[to]) next[to] = best[from] + cost;
            }
        }
        best.swap(next);
    }
    long least = never;
    for (long b : best) least = b < least ? b : least;
    return least;
}
