// One day of the host's activity: a record of HISTORY.DAT, and the layout of today's figures
// inside the configuration record.
#pragma once

#include <cstddef>

#include "records/host_types.h"

struct hist_data {
    host_string<8> date;  //  0
    u16le userbaud[5];    //  9, never read
    u16le active;         // 19, never read
    u16le calls;          // 21
    u16le newusers;       // 23
    u16le posts;          // 25
    u16le email;          // 27
    u16le feedback;       // 29
    u16le errors;         // 31
    u16le uploads;        // 33
    u16le downloads;      // 35
    s32le uk;             // 37, kilobytes uploaded
    s32le dk;             // 41, kilobytes downloaded
};

static_assert(sizeof(hist_data) == 45);
static_assert(offsetof(hist_data, date) == 0);
static_assert(offsetof(hist_data, userbaud) == 9);
static_assert(offsetof(hist_data, active) == 19);
static_assert(offsetof(hist_data, calls) == 21);
static_assert(offsetof(hist_data, newusers) == 23);
static_assert(offsetof(hist_data, posts) == 25);
static_assert(offsetof(hist_data, email) == 27);
static_assert(offsetof(hist_data, feedback) == 29);
static_assert(offsetof(hist_data, errors) == 31);
static_assert(offsetof(hist_data, uploads) == 33);
static_assert(offsetof(hist_data, downloads) == 35);
static_assert(offsetof(hist_data, uk) == 37);
static_assert(offsetof(hist_data, dk) == 41);
