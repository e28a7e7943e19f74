#include "stats/history_panel.h"

#include <iterator>

#include "records/hist_data.h"
#include "records/host_files.h"
#include "screen/boxes.h"
#include "screen/my.h"
#include "screen/palette.h"
#include "stats/strtp2c.h"

namespace {

// The table's figure columns, left to right; every row of figures follows this order. Each
// column says where its head and its figures start and what a day's figure is: a count shown as
// a signed 16-bit figure, or kilobytes as a signed 32-bit one.
struct column {
    const char* head;
    int16_t head_x;
    int16_t figure_x;
    week_counter counter;
    bool kilobytes;
    int32_t (*of_day)(const hist_data&);
};
constexpr column columns[] = {
    {"Calls", 15, 16, week_counter::calls, false, [](const hist_data& d) { return int32_t(d.calls); }},
    {"NEW", 22, 23, week_counter::newusers, false, [](const hist_data& d) { return int32_t(d.newusers); }},
    {"Email", 28, 29, week_counter::email, false,
     [](const hist_data& d) { return int32_t(d.email) + int32_t(d.feedback); }},
    {"Posts", 36, 37, week_counter::posts, false, [](const hist_data& d) { return int32_t(d.posts); }},
    {"# UL", 44, 45, week_counter::uploads, false, [](const hist_data& d) { return int32_t(d.uploads); }},
    {"Kb's", 49, 50, week_counter::uk, true, [](const hist_data& d) { return int32_t(d.uk); }},
    {"# DL", 57, 58, week_counter::downloads, false, [](const hist_data& d) { return int32_t(d.downloads); }},
    {"Kb's", 62, 63, week_counter::dk, true, [](const hist_data& d) { return int32_t(d.dk); }},
    {"Errors", 68, 70, week_counter::errors, false, [](const hist_data& d) { return int32_t(d.errors); }},
};
static_assert(std::size(columns) == week_counter_count);

constexpr int16_t date_x = 4;
constexpr int16_t head_row = 3, today_row = 5, first_day_row = 6, total_row = 14, avg_row = 15;
constexpr int days = history_days;  // rows of days, and the divisor of the averages

hist_data zlog;
char date[9];

// A figure in its column's width: counts are the host's 16-bit words shown signed, and wrap.
int32_t in_width(const column& c, int32_t v) { return shown_figure(v, c.kilobytes); }

void put_day(int16_t y, int16_t colour, const hist_data& d, int32_t (&shown)[week_counter_count]) {
    for (const column& c : columns) {
        const int32_t figure = in_width(c, c.of_day(d));
        putnum(c.figure_x, y, colour, figure);
        shown[int(c.counter)] = figure;
    }
}

void count_day(week_counters& week, const hist_data& d) {
    for (const column& c : columns) {
        // The kilobyte sums wrap in 32 bits, the counts in 16.
        const int32_t sum = int32_t(uint32_t(week[c.counter]) + uint32_t(c.of_day(d)));
        week[c.counter] = in_width(c, sum);
    }
}

void put_week(const week_counters& week, int16_t y, int divisor,
              int32_t (&shown)[week_counter_count]) {
    for (const column& c : columns) {
        const int32_t figure = week[c.counter] / divisor;
        putnum(c.figure_x, y, figure_white_on_blue, figure);
        shown[int(c.counter)] = figure;
    }
}

}  // namespace

int64_t history_records(int16_t fd) {
    const int64_t size = host_seek(fd, 0, SEEK_END);  // the new offset is the size
    return size > 0 ? size / int64_t(sizeof(hist_data)) : 0;
}

int history_read(int16_t fd, int64_t first, int count, hist_data* out) {
    host_seek(fd, first * int64_t(sizeof(hist_data)), SEEK_SET);
    const int32_t got = host_read(fd, out, count * int32_t(sizeof(hist_data)));
    return got > 0 ? int(got / int32_t(sizeof(hist_data))) : 0;
}

void history_panel(int16_t fd, const renegade_data& status, week_counters& week,
                   shown_history& shown) {
    shown = {};
    puttxt(date_x, today_row, today_light_green_on_blue, "Today's");
    puttxt(date_x, head_row, label_yellow_on_blue, "Date");
    for (const column& c : columns) puttxt(c.head_x, head_row, label_yellow_on_blue, c.head);
    h_line(3, head_row + 1, 75, rule_black_on_blue, single_horizontal);
    put_day(today_row, today_light_green_on_blue, status.todayhist, shown.today);

    // Records are counted back from the end of the last whole one. Only the eight newest are ever
    // read, and a read that delivers less than a record (the file shrank meanwhile) finds no
    // record there.
    const int64_t records = history_records(fd);
    for (int16_t loop = 0; loop <= days && loop < records; ++loop) {
        const int16_t y = int16_t(first_day_row + loop);
        if (history_read(fd, records - 1 - loop, 1, &zlog) < 1) break;
        copy_text(date, strtp2c(zlog.date));
        // A day's figures stand beside the date of the next older record.
        if (loop > 0) {
            puttxt(date_x, int16_t(y - 1), figure_white_on_blue, date);
            shown_day& beside = shown.day[loop - 1];
            beside.dated = true;
            copy_text(beside.date, date);
        }
        if (loop < days) {
            count_day(week, zlog);
            put_day(y, figure_white_on_blue, zlog, shown.day[loop].figure);
            copy_text(shown.day[loop].own_date, date);
            shown.days = loop + 1;
        }
    }
    host_close(fd);

    h_line(3, total_row - 1, 75, rule_black_on_blue, single_horizontal);
    puttxt(date_x, total_row, label_yellow_on_blue, "Week Total");
    put_week(week, total_row, 1, shown.total);
    puttxt(date_x, avg_row, label_yellow_on_blue, "Week Avg.");
    put_week(week, avg_row, days, shown.average);
}
