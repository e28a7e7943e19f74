// The board's whole history as the exports read it: the records of HISTORY.DAT in the file's
// order, read as the screen's history panel reads them (stats/history_panel.h), their figures
// as the screen shows figures, and their dates in ISO 8601.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/hist_data.h"
#include "stats/history_panel.h"

// The figures a record holds that the screen shows, email and feedback apart, in the order the
// exports give them; each is shown as the screen shows a figure (shown_figure).
struct history_field {
    const char* name;
    bool kilobytes;
    int32_t (*of)(const hist_data&);
};
inline constexpr history_field history_fields[] = {
    {"calls", false, [](const hist_data& d) { return int32_t(d.calls); }},
    {"new_users", false, [](const hist_data& d) { return int32_t(d.newusers); }},
    {"email", false, [](const hist_data& d) { return int32_t(d.email); }},
    {"feedback", false, [](const hist_data& d) { return int32_t(d.feedback); }},
    {"posts", false, [](const hist_data& d) { return int32_t(d.posts); }},
    {"uploads", false, [](const hist_data& d) { return int32_t(d.uploads); }},
    {"upload_kb", true, [](const hist_data& d) { return int32_t(d.uk); }},
    {"downloads", false, [](const hist_data& d) { return int32_t(d.downloads); }},
    {"download_kb", true, [](const hist_data& d) { return int32_t(d.dk); }},
    {"errors", false, [](const hist_data& d) { return int32_t(d.errors); }},
};
inline constexpr int history_field_count = int(sizeof history_fields / sizeof history_fields[0]);

inline int32_t shown_field(const history_field& f, const hist_data& d) {
    return shown_figure(f.of(d), f.kilobytes);
}

// The screen's figure columns (email and feedback together), in the order of the week counters:
// the names the exports give them, and what each counts, in words.
struct figure_column {
    const char* name;
    const char* words;
};
inline constexpr figure_column figure_columns[week_counter_count] = {
    {"calls", "calls"},
    {"new_users", "new users"},
    {"email", "e-mail and feedback"},
    {"posts", "posts"},
    {"uploads", "uploads"},
    {"upload_kb", "kilobytes uploaded"},
    {"downloads", "downloads"},
    {"download_kb", "kilobytes downloaded"},
    {"errors", "errors"},
};

// A date as the board writes it, MM/DD/YY. Every export reads the year's century so: 80 to 99
// are 1980 to 1999 (no board kept a history before), 00 to 79 are 2000 to 2079.
inline constexpr int first_year = 1980;
struct calendar_date {
    int year, month, day;
};
// Reads a record's date text (code page 437, as strtp2c gives it): exactly MM/DD/YY, a day that
// the month has. Answers false for anything else.
bool read_date(const char* text, calendar_date& d);
// YYYY-MM-DD, 10 bytes.
inline constexpr std::size_t iso_date_size = 10;
std::size_t put_iso_date(char* out, const calendar_date& d);
// Days since 1970-01-01.
int64_t days_since_epoch(const calendar_date& d);

// The newest `days` records of the history open as fd, or all of them where days is 0, read in
// the file's order a block at a time: only those records are read, each once.
inline constexpr int history_block = 256;
struct history_reader {
    int16_t fd;
    int64_t next, end;  // the record read next, and the end of those asked for
    int at, held;       // the block's record given next, and the records it holds
    hist_data block[history_block];
};
// The records that will be given: the newest `days` (all where days is 0) of those the file
// holds now.
int64_t history_begin(history_reader& r, int16_t fd, long long days);
// The next record, or nullptr after the last (or where the file ends sooner).
const hist_data* history_next(history_reader& r);
