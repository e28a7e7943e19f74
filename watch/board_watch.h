// What tells the watch that the board changed: the kernel's notifications (inotify) on the
// board's directory and on its data directory, so that a file written in place, truncated,
// appended to, replaced by a rename, removed or appearing later is seen; and, where those can't
// be had (no inotify, a directory that doesn't exist yet, a network file system whose other
// writers the kernel doesn't see), a look at the files' size and times every 2 seconds. On
// Windows the same, with the directories' change notifications (watch/board_watch_win.cpp).
#pragma once

#include "console/backend.h"
#include "stats/statscreen.h"

// How often the files are looked at where notifications can't be had.
inline constexpr int poll_interval_ms = 2000;

// Starts: notifications if the system gives them.
void watch_begin();

// After each drawing: follows the data directory the drawing used (it may have moved with a
// new data path) and notes the files as they are now.
void watch_follow_board(const board_run& run);

// What to wait on for notifications (a descriptor here, an event on Windows), or no_handle
// without them.
wait_handle watch_fd();

// Reads the notifications that came; answers whether any concerns the board's files.
bool watch_read();

// Whether the files must be looked at every poll_interval_ms.
bool watch_polls();

// Looks at the files; answers whether any changed since the last drawing.
bool watch_look();
