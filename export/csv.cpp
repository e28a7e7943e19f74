#include "export/csv.h"

#include "console/bytes.h"
#include "export/history.h"
#include "stats/strtp2c.h"
#include "text/cp437.h"

namespace {

// The longest row: a date of 8 codes, each 3 bytes or a doubled quote, in quotes; ten figures of
// at most 11 characters with their commas; the ISO date and the line end.
constexpr std::size_t longest_row = iso_date_size + 1 + (2 + 8 * 3) + 1 + 10 * 12 + 2;

history_reader reader;

// A text field, in quotes where it holds a quote or a comma: the codes of line ends are written
// as their glyphs, so a field never holds a line end.
std::size_t put_text_field(char* out, const char* cp437_text) {
    bool quoted = false;
    for (const char* p = cp437_text; *p; ++p)
        if (*p == '"' || *p == ',') quoted = true;
    std::size_t n = 0;
    if (quoted) out[n++] = '"';
    for (const char* p = cp437_text; *p; ++p) {
        if (*p == '"') out[n++] = '"';
        n += cp437_utf8(uint8_t(*p), out + n);
    }
    if (quoted) out[n++] = '"';
    return n;
}

std::size_t put_row(char* out, const hist_data& d) {
    const char* text = strtp2c(d.date);
    calendar_date date;
    std::size_t n = read_date(text, date) ? put_iso_date(out, date) : 0;
    out[n++] = ',';
    n += put_text_field(out + n, text);
    for (const history_field& f : history_fields) {
        out[n++] = ',';
        n += put_number(out + n, shown_field(f, d));
    }
    return n + put(out + n, "\r\n");
}

}  // namespace

bool encode_csv(int16_t fd, long long days, piece_writer& w) {
    char* head = w.room(256);
    std::size_t n = put(head, "iso_date,record_date");
    for (const history_field& f : history_fields) {
        head[n++] = ',';
        n += put(head + n, f.name);
    }
    w.wrote(n + put(head + n, "\r\n"));
    history_begin(reader, fd, days);
    for (const hist_data* d; (d = history_next(reader)) != nullptr && w.ok;)
        w.wrote(put_row(w.room(longest_row), *d));
    return w.flush();
}
