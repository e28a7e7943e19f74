// The console's keyboard, clock, messages and exit, over the terminal backend.
#include <cstdlib>
#include <ctime>

#include "console/console.h"
#include "console/backend.h"

namespace console {

namespace {

int second_code = -1;  // the scan code still owed after a 0
bool clock_fixed = false;
date fixed_date;
time fixed_time;

// Code 26 (Ctrl+Z, the DOS end of input) ends a wait that no key can end.
constexpr int no_more_keys = 26;

void read_clock(std::tm& out, long& nsec) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, &out);
    nsec = ts.tv_nsec;
}

}  // namespace

int getch() {
    if (second_code >= 0) {
        const int c = second_code;
        second_code = -1;
        return c;
    }
    if (!term_take()) return no_more_keys;
    key_result key;  // the wait paints what is new first
    if (term_wait(no_handle, -1, key) != term_wake::key) return no_more_keys;
    if (key.count == 2) second_code = key.code[1];
    return key.code[0];
}

void set_clock(const date& d, const time& t) {
    fixed_date = d;
    fixed_time = t;
    clock_fixed = true;
}

void getdate(date* d) {
    if (clock_fixed) {
        *d = fixed_date;
        return;
    }
    std::tm tm{};
    long ns;
    read_clock(tm, ns);
    d->da_year = int16_t(tm.tm_year + 1900);
    d->da_mon = uint8_t(tm.tm_mon + 1);
    d->da_day = uint8_t(tm.tm_mday);
}

void gettime(time* t) {
    if (clock_fixed) {
        *t = fixed_time;
        return;
    }
    std::tm tm{};
    long ns;
    read_clock(tm, ns);
    t->ti_hour = uint8_t(tm.tm_hour);
    t->ti_min = uint8_t(tm.tm_min);
    t->ti_sec = uint8_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second shows as :59
    t->ti_hund = uint8_t(ns / 10000000L);
}

void puts(const char* s) {
    // Painted and given back first, so the message starts on the line below the drawing.
    if (term_take()) term_give_back();
    term_message_line(s);
}

void exit(int status) {
    term_give_back_at_exit();
    term_hold_failure(status);
    std::exit(status);
}

}  // namespace console
