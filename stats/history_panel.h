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
    bool dated;        // whether a date stands beside the figures (the next older record's)
    char date[9];      // that date, as shown: code page 437, no colour codes
    char own_date[9];  // the date of the record the figures are, in the same form
};
struct shown_history {
    int32_t today[week_counter_count];
    int days;  // rows of days that hold figures, newest first: 0 to 7
    shown_day day[history_days];
    int32_t total[week_counter_count];
    int32_t average[week_counter_count];
};

// HISTORY.DAT as the panel reads it: whole records only, from the start of the file to the end of
// the last whole one (a partial record left at the end by an interrupted append is none), each
// run of records found by a seek and read whole. The export reads the history the same way.
//
// The whole records the history open as fd holds: its size, by a seek to its end, in records.
int64_t history_records(int16_t fd);
// Reads up to count records from record first on (0: the file's first, its oldest) into out,
// with one seek and one read; answers how many arrived whole (fewer where the file shrank).
int history_read(int16_t fd, int64_t first, int count, hist_data* out);

// A figure of a day as the screen shows it: kilobytes as the signed 32-bit figure they are, any
// other count as the host's 16-bit word shown signed (40000 calls show as -25536).
constexpr int32_t shown_figure(int32_t v, bool kilobytes) { return kilobytes ? v : int16_t(v); }

// Fills the upper frame from status.todayhist and the history file open as fd, and closes fd;
// the week counters (set to zero by the caller) count the days shown, and shown holds the
// figures drawn.
void history_panel(int16_t fd, const renegade_data& status, week_counters& week,
                   shown_history& shown);
