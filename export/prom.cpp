/*
 * Turns one complete run into metrics text, appended front to back in the caller's buffer. The
 * board's name is escaped once, up front, and every sample reuses it; a gauge_writer carries the
 * output position from gauge to gauge, so the order of calls is the order in the output. The
 * buffer must have prom_buffer_size bytes, because only a count is kept here, no limit.
 */
#include "export/prom.h"

#include "console/bytes.h"
#include "export/history.h"
#include "stats/strtp2c.h"
#include "text/cp437.h"

namespace {

constexpr const char* prefix = "statscreen_";

// The label's value: the glyphs in UTF-8, with the escapes of the format.
std::size_t put_label_value(char* out, const char* cp437_text) {
    std::size_t n = 0;
    for (const char* p = cp437_text; *p; ++p) {
        const auto code = uint8_t(*p);
        // The backslash goes out before the glyph it escapes, so the name A"B takes four bytes: A,
        // \, ", B.
        if (code == '\\' || code == '"') out[n++] = '\\';
        n += cp437_utf8(code, out + n);
    }
    return n;
}

// One gauge: its HELP and TYPE lines, then its sample unless it has none.
struct gauge_writer {
    char* out;
    const char* board;  // the label's value, escaped
    // Bytes written so far, and so the offset of the next one: each put must add its size here, or
    // the next would overwrite it.
    std::size_t n = 0;

    void name(const char* part, const char* rest) {
        n += put(out + n, prefix);
        n += put(out + n, part);
        n += put(out + n, rest);
    }
    void gauge(const char* part, const char* rest, const char* help, const char* help_rest,
               bool has_sample, long long value) {
        n += put(out + n, "# HELP ");
        name(part, rest);
        out[n++] = ' ';
        n += put(out + n, help);
        n += put(out + n, help_rest);
        n += put(out + n, "\n# TYPE ");
        name(part, rest);
        n += put(out + n, " gauge\n");
        if (!has_sample) return;
        name(part, rest);
        n += put(out + n, "{board=\"");
        n += put(out + n, board);
        n += put(out + n, "\"} ");
        n += put_number(out + n, value);
        out[n++] = '\n';
    }
};

}  // namespace

std::size_t encode_prom(const board_run& run, char* out) {
    char board[64 * 4];
    // The size returned is the index of the terminator, which gauge needs since it puts the label
    // as a C string.
    board[put_label_value(board, strtp2c(run.status.bbsname))] = '\0';
    gauge_writer g{out, board};
    const shown_history& h = run.history;
    const shown_callers& c = run.callers;
    char help[128];
    // Each figure of today, and of the week's rows Week Total and Week Avg.
    struct row {
        const char* part;
        const char* help_start;
        const char* help_end;
        const int32_t* figures;
    };
    const row rows[] = {
        {"today_", "Today's ", ", as the screen shows them (row Today's).", h.today},
        {"week_", "The sum of ", " over the seven newest days of the history (row Week Total).",
         h.total},
        {"week_average_", "The mean a day of ",
         " over the seven newest days of the history, truncated (row Week Avg.).", h.average},
    };
    for (const row& r : rows)
        for (int i = 0; i < week_counter_count; ++i) {
            // help is built anew for each gauge; gauge copies it out before returning, so one
            // buffer serves them all.
            std::size_t k = put(help, r.help_start);
            k += put(help + k, figure_columns[i].words);
            help[k] = '\0';
            g.gauge(r.part, figure_columns[i].name, help, r.help_end, true, r.figures[i]);
        }
    g.gauge("users", "", "The board's users, as the screen shows them (Total Users).", "", true,
            c.total_users);
    g.gauge("days_online", "", "The days the board has been online (Days Online).", "", true,
            c.days_online);
    g.gauge("total_calls", "", "The calls the board has had (Total Calls).", "", true,
            c.total_calls);
    calendar_date newest;
    // The count is tested first, so day[0] is read only when there is a day; newest is used below
    // only if dated is true.
    const bool dated = h.days > 0 && read_date(h.day[0].own_date, newest);
    // For example, 1 January 2000 is day 10957, giving 946684800.
    g.gauge("newest_day_timestamp_seconds", "",
            "The date of the newest record of HISTORY.DAT, as the Unix time of 00:00 UTC that day.",
            "", dated, dated ? days_since_epoch(newest) * 86400 : 0);
    return g.n;
}
