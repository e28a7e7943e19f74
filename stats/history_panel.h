// The upper frame: today's activity and the seven newest days of HISTORY.DAT, with their week
// totals and week averages.
#pragma once

#include <cstdint>

#include "records/renegade_data.h"

// The week counters, one for each figure column: sums over the seven days shown, in the host's
// widths. uk and dk are 32-bit; the others are 16-bit counts that wrap (held here already
// wrapped to -32768..32767).
enum week_counter { calls, newusers, email, posts, uploads, uk, downloads, dk, errors, week_counter_count };
struct week_counters {
    int32_t sum[week_counter_count];
};
extern week_counters week;

// Fills the upper frame from status.todayhist and the history file open as fd, and closes fd.
void history_panel(int16_t fd, const renegade_data& status);
