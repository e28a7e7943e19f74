/*
 * Builds the JSON document by hand, front to back, in the caller's buffer. Each helper writes at
 * the pointer it is given and returns the bytes it wrote, so the running sum n is both the size so
 * far and the next write position. No helper is told how much room is left, so the buffer has to
 * hold the whole document. The helpers differ in whether they leave a trailing comma, and
 * encode_json orders its calls to suit.
 */
#include "export/json.h"

#include "console/bytes.h"
#include "export/history.h"
#include "stats/strtp2c.h"
#include "text/cp437.h"

namespace {

std::size_t put_text(char* out, const char* cp437_text) {
    std::size_t n = put(out, "\"");
    for (const char* p = cp437_text; *p; ++p) {
        // Unsigned, since a plain char may be signed and codes from 128 up would turn negative.
        const auto code = uint8_t(*p);
        // The backslash goes in ahead of the character itself: A"B takes 6 bytes with its quotes.
        if (code == '"' || code == '\\') out[n++] = '\\';
        n += cp437_utf8(code, out + n);
    }
    return n + put(out + n, "\"");
}

std::size_t put_figures(char* out, const int32_t (&figures)[week_counter_count]) {
    std::size_t n = 0;
    for (int i = 0; i < week_counter_count; ++i) {
        // The comma comes before every figure but the first, so the caller can close the object
        // right after.
        n += put(out + n, i == 0 ? "\"" : ", \"");
        n += put(out + n, figure_columns[i].name);
        n += put(out + n, "\": ");
        n += put_number(out + n, figures[i]);
    }
    return n;
}

// The name is written unescaped, so it must hold no quote or backslash. Unless last is set, a
// comma follows and another member must come next.
std::size_t put_field(char* out, const char* name, int32_t value, bool last = false) {
    std::size_t n = put(out, "\"");
    n += put(out + n, name);
    n += put(out + n, "\": ");
    n += put_number(out + n, value);
    return n + put(out + n, last ? "" : ", ");
}

// A record's own date: as it holds it, and in ISO 8601 (null where it can't be read).
std::size_t put_record_date(char* out, const char* cp437_date) {
    std::size_t n = put(out, "\"record_date\": ");
    n += put_text(out + n, cp437_date);
    n += put(out + n, ", \"iso_date\": ");
    calendar_date d;
    // Both ways out end in a comma, so a member has to follow; here the figures do. null stands
    // without quotes.
    if (!read_date(cp437_date, d)) return n + put(out + n, "null, ");
    out[n++] = '"';
    n += put_iso_date(out + n, d);
    return n + put(out + n, "\", ");
}

}  // namespace

std::size_t encode_json(const board_run& run, const char* made, char* out) {
    char board_name[64];
    copy_text(board_name, strtp2c(run.status.bbsname));
    const shown_history& h = run.history;
    const shown_callers& c = run.callers;

    std::size_t n = put(out, "{\n  \"format\": \"statscreen-1\",\n  \"board\": ");
    n += put_text(out + n, board_name);
    n += put(out + n, ",\n  \"sysop\": ");
    n += put_text(out + n, strtp2c(run.status.sysopname));
    n += put(out + n, ",\n  \"made\": \"");
    // Written as it is, without put_text's escaping: made must hold no quote or backslash.
    n += put(out + n, made);
    n += put(out + n, "\",\n  \"today\": {");
    n += put_record_date(out + n, strtp2c(run.status.todayhist.date));
    n += put_figures(out + n, h.today);
    n += put(out + n, "},\n  \"days\": [");
    for (int d = 0; d < h.days; ++d) {
        n += put(out + n, d == 0 ? "\n    {\"date\": " : ",\n    {\"date\": ");
        // A day without a date gets a bare null, so the member is present in each entry.
        n += h.day[d].dated ? put_text(out + n, h.day[d].date) : put(out + n, "null");
        n += put(out + n, ", ");
        n += put_record_date(out + n, h.day[d].own_date);
        n += put_figures(out + n, h.day[d].figure);
        n += put(out + n, "}");
    }
    // With no days the bracket closes at once, giving [] rather than a blank line inside it.
    n += put(out + n, h.days > 0 ? "\n  ],\n  \"week_total\": {" : "],\n  \"week_total\": {");
    n += put_figures(out + n, h.total);
    n += put(out + n, "},\n  \"week_average\": {");
    n += put_figures(out + n, h.average);
    n += put(out + n, "},\n  \"totals\": {");
    n += put_field(out + n, "users", c.total_users);
    n += put_field(out + n, "days_online", c.days_online);
    // Last member, so no comma before the closing brace.
    n += put_field(out + n, "calls", c.total_calls, true);
    n += put(out + n, "},\n  \"callers\": [");
    for (int k = 0; k < c.count; ++k) {
        const shown_caller& s = c.caller[k];
        n += put(out + n, k == 0 ? "\n    {" : ",\n    {");
        n += put_field(out + n, "number", s.number);
        n += put(out + n, "\"name\": ");
        n += put_text(out + n, s.name);
        n += put(out + n, ", \"from\": ");
        n += put_text(out + n, s.where);
        n += put(out + n, ", \"baud\": ");
        n += put_text(out + n, s.baud);
        n += put(out + n, ", \"timeon\": ");
        n += put_text(out + n, s.timeon);
        // Closes the caller's object too; the comma between callers is written by the next pass.
        n += put(out + n, s.wasnew ? ", \"wasnew\": true}" : ", \"wasnew\": false}");
    }
    return n + put(out + n, c.count > 0 ? "\n  ]\n}\n" : "]\n}\n");
}
