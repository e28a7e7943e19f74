/*
 * Checks and converts the records' dates and walks the records themselves a block at a time. A
 * date text goes through read_date first; the other date functions take its calendar_date without
 * checking it again. history_begin must run before history_next on the same reader, since it sets
 * the range and marks the block as used up.
 */
#include "export/history.h"

namespace {

bool two_digits(const char* s, int& v) {
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
    v = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

bool read_date(const char* text, calendar_date& d) {
    int month, day, yy;
    // Runs first so that the fixed positions read below, up to text[8], lie inside the string even
    // when it is short.
    for (int i = 0; i < 8; ++i)
        if (text[i] == '\0') return false;
    if (text[8] != '\0' || text[2] != '/' || text[5] != '/') return false;
    if (!two_digits(text, month) || !two_digits(text + 3, day) || !two_digits(text + 6, yy))
        return false;
    // first_year % 100 is 80, so "80" gives 1980 and "79" gives 2079.
    const int year = yy >= first_year % 100 ? 1900 + yy : 2000 + yy;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    d = {year, month, day};
    return true;
}

std::size_t put_iso_date(char* out, const calendar_date& d) {
    const int parts[3][2] = {{d.year, 4}, {d.month, 2}, {d.day, 2}};
    std::size_t n = 0;
    for (const auto& [value, width] : parts) {
        if (n > 0) out[n++] = '-';
        // Filled from the right, so short values get leading zeros: month 3 gives "03".
        for (int i = width - 1, v = value; i >= 0; --i, v /= 10) out[n + std::size_t(i)] = char('0' + v % 10);
        n += std::size_t(width);
    }
    return n;
}

int64_t days_since_epoch(const calendar_date& d) {
    // The proleptic Gregorian calendar counted in eras of 400 years, from 1 March so that a leap
    // day falls last in its year.
    const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t year_of_era = y - era * 400;
    // With March as month 0 the division gives the days before a month: 31 for April, 61 for May.
    const int64_t day_of_year = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int64_t history_begin(history_reader& r, int16_t fd, long long days) {
    const int64_t records = history_records(fd);
    r.fd = fd;
    r.end = records;
    // With 100 records, 7 days start at record 93.
    r.next = days > 0 && days < records ? records - days : 0;
    r.at = r.held = 0;
    return r.end - r.next;
}

const hist_data* history_next(history_reader& r) {
    if (r.at == r.held) {
        if (r.next >= r.end) return nullptr;
        const int64_t left = r.end - r.next;
        const int want = left < history_block ? int(left) : history_block;
        r.held = history_read(r.fd, r.next, want, r.block);
        r.at = 0;
        // A block that arrived short: the file shrank, and ends there.
        r.next = r.held < want ? r.end : r.next + r.held;
        if (r.held == 0) return nullptr;
    }
    // Points into the reader's block, so it holds only until a later call refills that block.
    return &r.block[r.at++];
}
