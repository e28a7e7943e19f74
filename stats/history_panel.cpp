#include "stats/history_panel.h"

#include "records/hist_data.h"
#include "records/host_files.h"
#include "screen/my.h"
#include "stats/strtp2c.h"

week_counters week;

namespace {

// The table's columns, left to right; the figures of every row follow this order.
struct column {
    const char* head;
    int16_t head_x;
    int16_t figure_x;
};
constexpr column columns[] = {
    {"Date", 4, 4},    {"Calls", 15, 16}, {"NEW", 22, 23},  {"Email", 28, 29},
    {"Posts", 36, 37}, {"# UL", 44, 45},  {"Kb's", 49, 50}, {"# DL", 57, 58},
    {"Kb's", 62, 63},  {"Errors", 68, 70},
};
constexpr int figures = 9;  // every column but the date

constexpr int16_t head_row = 3, today_row = 5, first_day_row = 6, total_row = 14, avg_row = 15;
constexpr int16_t heads = 30, rules = 16, today_colour = 26, figure_colour = 31;
constexpr int days = 7;  // rows of days, and the divisor of the averages

hist_data zlog;
char date[9];

// The host's 16-bit counts are shown as signed 16-bit figures; the kilobytes as 32-bit ones.
struct row_figures {
    int32_t v[figures];
};

row_figures day_figures(const hist_data& d) {
    return {{int16_t(d.calls), int16_t(d.newusers), int16_t(d.email + d.feedback),
             int16_t(d.posts), int16_t(d.uploads), int32_t(d.uk), int16_t(d.downloads),
             int32_t(d.dk), int16_t(d.errors)}};
}

row_figures week_figures(int divisor) {
    return {{week.calls / divisor, week.newusers / divisor, week.email / divisor,
             week.posts / divisor, week.uploads / divisor, week.uk / divisor,
             week.downloads / divisor, week.dk / divisor, week.errors / divisor}};
}

void put_figures(int16_t y, int16_t colour, const row_figures& f) {
    for (int i = 0; i < figures; ++i) putnum(columns[i + 1].figure_x, y, colour, f.v[i]);
}

int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

void count_day(const hist_data& d) {
    week.calls = int16_t(week.calls + d.calls);
    week.email = int16_t(week.email + d.email + d.feedback);
    week.posts = int16_t(week.posts + d.posts);
    week.uk = add32(week.uk, d.uk);
    week.dk = add32(week.dk, d.dk);
    week.newusers = int16_t(week.newusers + d.newusers);
    week.uploads = int16_t(week.uploads + d.uploads);
    week.downloads = int16_t(week.downloads + d.downloads);
    week.errors = int16_t(week.errors + d.errors);
}

}  // namespace

void history_panel(int16_t fd, const renegade_data& status) {
    puttxt(4, today_row, today_colour, "Today's");
    for (const column& c : columns) puttxt(c.head_x, head_row, heads, c.head);
    h_line(3, head_row + 1, 75, rules, 196);
    put_figures(today_row, today_colour, day_figures(status.todayhist));

    // Records are counted back from the end of the last whole one: a partial record left at the
    // end by an interrupted append is not one. Only the eight newest are ever read.
    host_seek(fd, 0, 2);
    const int64_t size = host_tell(fd);
    const int64_t records = size > 0 ? size / int64_t(sizeof zlog) : 0;
    int64_t loc = records * int64_t(sizeof zlog);
    for (int16_t loop = 0; loop <= days && loop < records; ++loop) {
        const int16_t y = int16_t(first_day_row + loop);
        loc -= int64_t(sizeof zlog);
        host_seek(fd, loc, 0);
        host_read(fd, &zlog, sizeof zlog);
        copy_text(date, strtp2c(zlog.date));
        // A day's figures stand beside the date of the next older record.
        if (loop > 0) puttxt(4, int16_t(y - 1), figure_colour, date);
        if (loop < days) {
            count_day(zlog);
            put_figures(y, figure_colour, day_figures(zlog));
        }
    }
    host_close(fd);

    h_line(3, total_row - 1, 75, rules, 196);
    puttxt(4, total_row, heads, "Week Total");
    put_figures(total_row, figure_colour, week_figures(1));
    puttxt(4, avg_row, heads, "Week Avg.");
    put_figures(avg_row, figure_colour, week_figures(days));
}
