// Fuzz target: the board's history as the table (csv) and as the chart (svg), from any bytes of
// HISTORY.DAT, any --days and any board name.
//
// Input: --days (2 bytes, little-endian; 0: all the records), the board's name (up to 40 bytes,
// to a NUL byte), then the bytes of HISTORY.DAT.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "export/csv.h"
#include "export/svg.h"
#include "fuzz/fuzz_support.h"
#include "records/host_files.h"
#include "records/host_files_memory.h"

namespace {

[[noreturn]] void fault(std::string_view why) { fuzz::fault("history", why); }

// The table, handed on in small pieces so that a row often ends a piece, gathered here.
char pieces[512];
char table[1 << 20];
std::size_t table_size;
bool gather(void*, const char* bytes, std::size_t n) {
    if (table_size + n > sizeof table) fault("the table outgrew the test's room");
    std::memcpy(table + table_size, bytes, n);
    table_size += n;
    return true;
}

history_chart chart;
char svg[svg_buffer_size];

bool digits(std::string_view s, bool sign) {
    if (sign && !s.empty() && s[0] == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// One row of RFC 4180 from at: its fields, quoted ones read back. Answers the row's end (after
// its CR LF).
std::size_t read_row(std::string_view t, std::size_t at, std::string_view (&fields)[12], int& count) {
    count = 0;
    for (;;) {
        std::size_t end;
        if (at < t.size() && t[at] == '"') {
            end = at + 1;
            for (;; ++end) {
                if (end >= t.size()) fault("a quote left open");
                if (t[end] != '"') continue;
                if (end + 1 < t.size() && t[end + 1] == '"') {
                    ++end;
                    continue;
                }
                break;
            }
            if (count < 12) fields[count] = t.substr(at + 1, end - at - 1);
            ++end;
        } else {
            end = at;
            while (end < t.size() && t[end] != ',' && t[end] != '\r' && t[end] != '\n') {
                if (t[end] == '"') fault("a quote inside a field not quoted");
                ++end;
            }
            if (count < 12) fields[count] = t.substr(at, end - at);
        }
        ++count;
        if (end < t.size() && t[end] == ',') {
            at = end + 1;
            continue;
        }
        if (end + 1 >= t.size() || t[end] != '\r' || t[end + 1] != '\n') fault("a row not ended by CR LF");
        return end + 2;
    }
}

void check_table(std::string_view t, int64_t rows) {
    std::size_t at;
    if (!fuzz::clean_utf8(t, &at)) fault("the table is no clean UTF-8");
    for (char c : t)
        if (uint8_t(c) < 32 && c != '\r' && c != '\n') fault("a control byte in the table");
    constexpr std::string_view header =
        "iso_date,record_date,calls,new_users,email,feedback,posts,uploads,upload_kb,downloads,"
        "download_kb,errors\r\n";
    if (t.substr(0, header.size()) != header) fault("no header");
    at = header.size();
    int64_t n = 0;
    while (at < t.size()) {
        std::string_view f[12];
        int count;
        at = read_row(t, at, f, count);
        if (count != 12) fault("a row of another number of fields");
        if (!f[0].empty()) {
            if (f[0].size() != 10 || f[0][4] != '-' || f[0][7] != '-' || !digits(f[0].substr(0, 4), false) ||
                !digits(f[0].substr(5, 2), false) || !digits(f[0].substr(8, 2), false))
                fault("an ISO date that is none");
            if (f[0].substr(0, 4) < "1980" || f[0].substr(0, 4) > "2079") fault("a year out of the century's rule");
        }
        for (int i = 2; i < 12; ++i)
            if (!digits(f[i], true)) fault("a figure that is no number");
        ++n;
    }
    if (n != rows) fault("another number of rows than records asked for");
}

// The chart's markup is only its own: each '<' opens or closes one of its elements, each '&' is
// an entity, and no byte is a control but the line ends.
void check_chart(std::string_view s) {
    std::size_t at;
    if (!fuzz::clean_utf8(s, &at)) fault("the chart is no clean UTF-8");
    constexpr std::string_view own[] = {"<?xml ", "<svg ", "</svg>", "<title>", "</title>", "<rect ",
                                        "<text ", "</text>", "<path ", "<polyline "};
    constexpr std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (uint8_t(s[i]) < 32 && s[i] != '\n') fault("a control byte in the chart");
        bool known = s[i] != '<' && s[i] != '&';
        for (std::string_view e : own) known = known || (s[i] == '<' && s.substr(i, e.size()) == e);
        for (std::string_view e : entities) known = known || (s[i] == '&' && s.substr(i, e.size()) == e);
        if (!known) fault("markup or an entity that isn't the chart's own");
    }
    if (s.substr(s.size() - 7) != "</svg>\n") fault("the chart does not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::input in{data, size};
    long long days = in.byte();
    days |= (long long)(in.byte()) << 8;
    char name[41];
    in.text(name);
    const memory_file files[] = {{"HISTORY.DAT", {in.data, in.left}}};
    host_memory_board(files);
    const int64_t records = int64_t(in.left / 45);
    const int64_t rows = days > 0 && days < records ? days : records;

    int16_t fd = host_open("HISTORY.DAT");
    if (fd == -1) fault("the history could not be opened");
    table_size = 0;
    piece_writer w{pieces, sizeof pieces, gather, nullptr};
    if (!encode_csv(fd, days, w)) fault("a piece not taken");
    host_close(fd);
    check_table({table, table_size}, rows);

    fd = host_open("HISTORY.DAT");
    chart_history(fd, days, chart);
    host_close(fd);
    if (chart.days != rows) fault("the chart holds another number of days");
    if (chart.bars > chart_bars_most || chart.bars > rows) fault("more bars than days or columns");
    // Each bar holds a run of days, the runs as even as they can be.
    int64_t held = 0;
    for (int i = 0; i < chart.bars; ++i) {
        const int64_t d = chart.bar[i].days;
        if (d != rows / chart.bars && d != (rows + chart.bars - 1) / chart.bars) fault("bars of uneven runs");
        held += d;
    }
    if (held != rows) fault("the bars hold another number of days");
    for (const bool in_page : {false, true}) {
        const std::size_t n = encode_svg(chart, name, in_page, svg);
        if (n > svg_buffer_size) fault("chart overflow");
        check_chart({svg, n});
    }
    return 0;
}
