// The two lower frames: three system totals, and the first five callers of LASTON.DAT.
#pragma once

#include <cstdint>

#include "records/renegade_data.h"

// Fills both lower frames from status and the last-callers file open as fd, and closes fd.
void callers_panel(int16_t fd, const renegade_data& status);
