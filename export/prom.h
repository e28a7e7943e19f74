// The screen's figures as metrics for Prometheus, in its text format, for node_exporter's
// textfile collector: gauges for today's counters, the seven newest days' totals and averages,
// the three totals and the date of the newest record, each with its HELP and TYPE lines and a
// label `board` holding the board's name. Pure: no I/O.
//
//   # HELP statscreen_today_calls Today's calls, as the screen shows them (row Today's).
//   # TYPE statscreen_today_calls gauge
//   statscreen_today_calls{board="The Rusty Modem BBS"} 31
//
// The board's name is the glyphs of its code page 437 bytes in UTF-8 (no control character),
// with '\' and '"' escaped as the format asks. The newest record's date is the Unix time of
// 00:00 UTC on that day; where the history holds no day, or its date can't be read, that gauge
// has no sample.
#pragma once

#include <cstddef>

#include "stats/statscreen.h"

// Enough for any run: 31 gauges, each with its lines and a board's name of at most 40 codes.
inline constexpr std::size_t prom_buffer_size = 32768;

// Writes the metrics of a complete run to out. Answers their size.
std::size_t encode_prom(const board_run& run, char* out);
