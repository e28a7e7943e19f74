// The screen's figures as one JSON document (format "statscreen-1"), from what the driver's
// panels drew: nothing is read again and no cell is parsed. Pure: no I/O.
//
//   {
//     "format": "statscreen-1",
//     "board": "The Rusty Modem BBS",
//     "sysop": "Ada Pointer",
//     "made": "2026-12-22T14:03:07+01:00",
//     "today": {"record_date": "12/22/26", "iso_date": "2026-12-22", "calls": 31, ...},
//     "days": [{"date": "12/20/26", "record_date": "12/21/26", "iso_date": "2026-12-21",
//               "calls": 58, ...}, ...],
//     "week_total": {...}, "week_average": {...},
//     "totals": {"users": 213, "days_online": 1093, "calls": 51907},
//     "callers": [{"number": 51875, "name": "Zed Beeblecode", "from": "Tampere, Finland",
//                  "baud": "33600", "timeon": "21:12", "wasnew": false}, ...]
//   }
//
// A day's "date" is the date the screen shows beside its figures, the next older record's, as
// the screen has always paired them; "record_date" is the day's own, and "iso_date" that date in
// ISO 8601 (export/history.h gives the century), or null where it can't be read. The JSON Schema
// of the format is docs/statscreen-1.schema.json.
//
// Texts are the code page 437 glyphs in UTF-8, the codes 1 to 31 and 127 as their pictures too,
// so no text holds a control character; only '"' and '\' are escaped.
#pragma once

#include <cstddef>

#include "stats/statscreen.h"

// Enough for any run: the texts at most 3 bytes a code (4 for an escaped one), the figures at
// most 11 characters.
inline constexpr std::size_t json_buffer_size = 16384;

// Writes the document of a complete run to out; made is the time of the drawing, ISO 8601 with
// its offset. Answers its size.
std::size_t encode_json(const board_run& run, const char* made, char* out);
