// What the follower (watch/follower.cpp) asks of the system, and all that differs between the
// platforms: a look at the board's directory and at a file the lookup opened, the board's
// directory entered and left, the clock that stamps the files, and notifications of changes in
// what a look found. watch/board_watch_linux.cpp (inotify), or watch/board_watch_win.cpp (change
// notifications); the build links one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/wait_handle.h"
#include "records/host_files.h"
#include "watch/board_look.h"

// A file or directory as a look saw it: whether it was there, which it was, its size, and when
// it was last written and last changed in any way (contents, mode, owner, links), in ticks of
// the platform's clock.
struct seen {
    bool exists;
    file_identity id;
    uint64_t size;
    int64_t written, changed;
    friend bool operator==(const seen&, const seen&) = default;
};
using board_state = board_look<seen>;

// Remembers the path that names the board's directory (dir, from the current directory when it
// is relative; the current directory when dir is nullptr) and takes notifications if the system
// gives them.
void platform_begin(const char* dir);
// Enters the directory the board's path names now (on Windows, takes it as the board's folder,
// records/wide_path_win.h); false where it names none, errno saying why.
bool platform_enter_board();
// The board's path as messages name it (UTF-8), or "" where none is known (the current directory).
void platform_board_path(char* out, std::size_t size);
// Where the process stands between looks (Windows: not in the board's folder, which no one could
// rename while it is a process's current one).
void platform_leave_board();

// The board's directory as its path names it now; here says whether the board could be entered
// for the lookup (the process is then in it).
seen platform_board(bool& here);
// A file the lookup found and opened: fd, found at where.
seen platform_seen(int16_t fd, const host_found& where);

// Watches everything a look found (and the data directory last known, where none was found),
// giving up the watches no longer needed. Answers how many watches began that weren't there
// before: what changed there before they began is seen only by another look.
int platform_watch(const board_state& s, const char* known_data_dir);
// Whether the board must be looked at every poll_interval_ms: no notifications, or not for all
// of it.
bool platform_polls();
// What a wait takes the notifications on, or no_handle.
wait_handle platform_handle();

// What the notifications that came say: a board file's contents, and (or) where the paths lead.
inline constexpr int files_changed = 1, paths_changed = 2;
int platform_read();

// The clock that stamps the files: read when a drawing begins (the coarse clock where the system
// stamps with its ticks) and afterwards; a change stamped up to slack ticks before the first
// reading may have been made after it.
int64_t platform_clock_began();
int64_t platform_clock_now();
extern const int64_t platform_clock_slack;
