// The screen's figures as one JSON document (format "statscreen-1"), from what the driver's
// panels drew: nothing is read again and no cell is parsed. Pure: no I/O.
//
//   {
//     "format": "statscreen-1",
//     "board": "The Rusty Modem BBS",
//     "made": "2026-12-22T14:03:07+01:00",
//     "today": {"calls": 31, "new_users": 2, "email": 7, ...},
//     "days": [{"date": "12/20/26", "calls": 58, ...}, ...],
//     "week_total": {...}, "week_average": {...},
//     "totals": {"users": 213, "days_online": 1093, "calls": 51907},
//     "callers": [{"number": 51875, "name": "Zed Beeblecode", "from": "Tampere, Finland",
//                  "baud": "33600"}, ...]
//   }
//
// Texts are the code page 437 glyphs in UTF-8, the codes 1 to 31 and 127 as their pictures too,
// so no text holds a control character; only '"' and '\' are escaped.
#pragma once

#include <cstddef>

#include "stats/statscreen.h"

// Enough for any run: the texts at most 3 bytes a code, the figures at most 11 characters.
inline constexpr std::size_t json_buffer_size = 16384;

// Writes the document of a complete run to out; made is the time of the drawing, ISO 8601 with
// its offset. Answers its size.
std::size_t encode_json(const board_run& run, const char* made, char* out);
