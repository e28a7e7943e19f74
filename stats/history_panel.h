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
extern week_counters week;

// Fills the upper frame from status.todayhist and the history file open as fd, and closes fd.
void history_panel(int16_t fd, const renegade_data& status);
