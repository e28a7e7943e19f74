// The two lower frames: three system totals, and the first five callers of LASTON.DAT.
#pragma once

#include <cstdint>
#include <span>

#include "records/renegade_data.h"

// Who the list of callers leaves out: every entry whose name as shown (without colour codes) is
// one of names, or the board's sysopname, without regard to case for ASCII and the code page 437
// letters. Leaving nobody out is statscreen's own list.
struct hidden_callers {
    std::span<const char* const> names{};  // code page 437; colour codes in them don't count
    bool sysop = false;
};

// Leaving callers out, the panel reads no further into LASTON.DAT than this many records.
inline constexpr int most_laston_reads = 200;

// The lower frames' figures and callers as the panel drew them, for an export that gives figures
// rather than cells. Texts are code page 437 without colour codes, whole as the record holds
// them (on the screen a later column may cover the end of one).
inline constexpr int callers_shown_most = 5;
struct shown_caller {
    int32_t number;
    char name[37];
    char where[31];
    char baud[6];
    char timeon[9];  // not on the screen: the time of the call as the record holds it
    bool wasnew;     // not on the screen: whether it was a new user's first call
};
struct shown_callers {
    int32_t total_users, days_online, total_calls;
    int count;  // 0 to 5, in the order of the rows
    shown_caller caller[callers_shown_most];
};

// Fills both lower frames from status and the last-callers file open as fd, and closes fd; shown
// then holds what they show.
void callers_panel(int16_t fd, const renegade_data& status, shown_callers& shown,
                   const hidden_callers& hidden = {});
