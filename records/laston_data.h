// One entry of LASTON.DAT, the host's list of recent callers.
#pragma once

#include <cstddef>

#include "records/host_types.h"

struct laston_data {
    s32le callernum;             //  0
    host_string<36> name;        //  4
    u16le number;                // 41, never read
    host_string<30> citystate;   // 43
    host_string<5> baud;         // 74
    host_string<8> timeon;       // 80, not on the screen (the export's JSON gives it)
    u16le daynum;                // 89, never read
    uint8_t wasnew;              // 91, not on the screen (the export's JSON gives it)
};

static_assert(sizeof(laston_data) == 92);
static_assert(offsetof(laston_data, callernum) == 0);
static_assert(offsetof(laston_data, name) == 4);
static_assert(offsetof(laston_data, number) == 41);
static_assert(offsetof(laston_data, citystate) == 43);
static_assert(offsetof(laston_data, baud) == 74);
static_assert(offsetof(laston_data, timeon) == 80);
static_assert(offsetof(laston_data, daynum) == 89);
static_assert(offsetof(laston_data, wasnew) == 91);
