// The upper frame: today's activity and the seven newest days of HISTORY.DAT, with their week
// totals and week averages.
#pragma once

#include <cstdint>

#include "records/renegade_data.h"

// The week counters, one for each figure column: sums over the seven days shown, in the host's
// widths. uk and dk are 32-bit; the others are 16-bit counts that wrap (held here already
// wrapped to -32768..32767).
enum class week_counter { calls, newusers, email, posts, uploads, uk, downloads, dk, errors };
inline constexpr int week_counter_count = 9;
struct week_counters {
    int32_t sum[week_counter_count];
    int32_t& operator[](week_counter c) { return sum[int(c)]; }
    int32_t operator[](week_counter c) const { return sum[int(c)]; }
};

// The table's figures as the panel drew them, for an export that gives figures rather than cells:
// each row's in the order of the week counters, in the widths they are shown in.
inline constexpr int history_days = 7;
struct shown_day {
    int32_t figure[week_counter_count];
    bool dated;    // whether a date stands beside the figures (the next older record's)
    char date[9];  // that date, as shown: code page 437, no colour codes
};
struct shown_history {
    int32_t today[week_counter_count];
    int days;  // rows of days that hold figures, newest first: 0 to 7
    shown_day day[history_days];
    int32_t total[week_counter_count];
    int32_t average[week_counter_count];
};

// Fills the upper frame from status.todayhist and the history file open as fd, and closes fd;
// the week counters (set to zero by the caller) count the days shown, and shown holds the
// figures drawn.
void history_panel(int16_t fd, const renegade_data& status, week_counters& week,
                   shown_history& shown);
