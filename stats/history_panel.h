// The upper frame: today's activity and the seven newest days of HISTORY.DAT, with their week
// totals and week averages.
#pragma once

#include <cstdint>

#include "records/renegade_data.h"

// Sums over the seven days shown, in the host's widths: the 16-bit ones wrap.
struct week_counters {
    int16_t calls, posts, email, newusers, uploads, downloads, errors;
    int32_t uk, dk;
};
extern week_counters week;

// Fills the upper frame from status.todayhist and the history file open as fd, and closes fd.
void history_panel(int16_t fd, const renegade_data& status);
